// Writes PDF 1.4 documents: pages whose content streams the caller draws,
// wrapped in a catalog, a page tree, the four standard Helvetica faces (not
// embedded, WinAnsi encoded), a cross-reference table and a trailer.
// Nothing is compressed or embedded, so a file is plain text apart from the
// bytes of non-ASCII characters and can be checked byte for byte.
//
// Positions given to the drawing operations are in points from the page's
// top-left corner with y growing downwards, as a sheet is laid out; the
// entries convert them to PDF's bottom-up coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::pdf {

// 0xBBGGRR: red in the lowest byte; the top byte is ignored.
using Color = uint32_t;

// Style bits of a text: they select one of the four font faces
// (F1 regular, F2 bold, F3 italic, F4 bold italic).
inline constexpr uint8_t kBold = 1;
inline constexpr uint8_t kItalic = 2;

// One page: its size in points and its content stream, a sequence of
// complete lines written into the file as they are.
struct Page {
    std::string content;
    float width = 612.0f;
    float height = 792.0f;

    // Text whose line top lies at y, its baseline one font size lower. An
    // empty text appends nothing. Characters the WinAnsi encoding lacks, and
    // control characters other than line feed and carriage return, print
    // as "?".
    void text_styled(std::string_view text, Color color, uint8_t style, float x, float y,
                     float size);
    // A rectangle filled in the colour.
    void fill_rect(Color color, float x, float top, float width, float height);
    // A stroked straight line of the given width.
    void line(Color color, float line_width, float x1, float y1, float x2, float y2);
};

struct Pdf {
    std::vector<Page> pages;

    // The whole file. A document without pages still gets one empty Letter
    // page, since a PDF reader needs at least one.
    [[nodiscard]] std::string to_bytes() const;
};

// The WinAnsi byte of a character, or nothing when the encoding has none.
// Control characters (below 32, 127 and 128 to 159) have none: WinAnsi puts
// other glyphs at 128 to 159, so writing their codes would print characters
// the text does not hold.
[[nodiscard]] std::optional<uint8_t> win_ansi_byte(char32_t c);

}  // namespace app::pdf
