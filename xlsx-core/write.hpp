// Writing a workbook as an .xlsx package. Each part of the package has one
// writer here, a pure function that returns the part's complete text; the
// per-save tables (shared strings, styles) are built once from the workbook
// and handed to the writers that refer to them. Only `write_package` touches
// the file system: it assembles the parts into a zip archive in a fixed
// entry order and moves the finished archive over the target.
//
// Every part is one fixed text form: the XML declaration, one line feed, then
// the elements with no white space between them, attributes in a fixed
// order, and every model text through `escape_xml`, so whatever the model
// holds the part is well-formed XML and saving twice gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sheet-model/format.hpp"
#include "sheet-model/sheet_model.hpp"
#include "sheet-model/style.hpp"
#include "xlsx-core/error.hpp"

namespace xlsx_core::write {

using error::XlsxError;

// ---- part texts ----

// A part's text in pieces, each written on demand: write(k, out) appends
// piece k (0 <= k < count) to `out`. Pieces may be written on several
// threads at once; joined in order they are the part's text. A large part
// is never held whole: each piece is stored as soon as it is written.
struct PartText {
    size_t count = 0;
    std::function<void(size_t, std::string&)> write;

    // A part that is one text.
    [[nodiscard]] static PartText whole(std::string text);
    // The pieces joined.
    [[nodiscard]] std::string joined() const;
};

// ---- text form (skeleton.cpp) ----

// The five XML specials become entities (&amp; &lt; &gt; &quot; &apos;).
// Characters XML cannot carry (control characters other than tab, line feed
// and carriage return, U+FFFE, U+FFFF) are written "_xHHHH_", and the
// underscore of a literal "_xHHHH_" in the text becomes "_x005F_", so the
// reader's decoding of that form, which every text it reads goes through,
// gives the text back. A carriage return is written "&#13;", since XML
// readers turn a literal one into a line feed. Invalid UTF-8 bytes become
// U+FFFD. Everything else, line feeds and tabs included, is copied. For
// element content.
[[nodiscard]] std::string escape_xml(std::string_view text);
// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text);
// The same for attribute values, where a line feed or tab is also written
// as a character reference ("&#10;", "&#9;"): XML readers turn a literal one
// into a blank.
void append_escaped_attribute(std::string& out, std::string_view text);

// ---- package skeleton (skeleton.cpp) ----

// "[Content_Types].xml": `noted_sheets` are the 1-based positions of the
// sheets that have notes, in sheet order; tables are numbered 1..table_count.
[[nodiscard]] std::string content_types(size_t sheet_count, const std::vector<size_t>& noted_sheets,
                                        size_t table_count);
// "xl/_rels/workbook.xml.rels": worksheet n is rId{n}, then styles and shared
// strings.
[[nodiscard]] std::string workbook_rels(size_t sheet_count);
// "xl/worksheets/_rels/sheet{n}.xml.rels": with notes rId1 is the note
// drawing and rId2 the comments; the tables follow, numbered workbook-wide.
[[nodiscard]] std::string sheet_rels_xml(size_t sheet_pos, bool has_notes,
                                         const std::vector<size_t>& table_numbers);
// "xl/workbook.xml": the sheets, the active sheet (clamped to the last one)
// and the defined names whose sheet still exists.
[[nodiscard]] std::string workbook_xml(const sheet_model::Workbook& workbook);

// ---- shared strings (shared_strings.cpp) ----

// The shared-string table of one save: each distinct text with its runs is
// kept once, in order of first use, because text cells refer to it by index.
// Every run is written with the size and family it is drawn in, those of
// its cell for a run that names none, so runs are told apart as written:
// cells whose texts and runs are written alike share an entry whatever
// their formats. The table refers to the texts, runs and formats it was
// given without copying them: they must outlive it (a save's workbook
// does, unchanged).
class SharedStrings {
  public:
    using Runs = std::vector<sheet_model::format::TextRun>;
    using CellFormat = sheet_model::format::CellFormat;
    struct Entry {
        std::string_view text;
        const Runs* runs;  // empty: plain text
        // The format the runs' sizes and families are taken from where they
        // name none (that of the first cell of the entry); null for plain
        // text.
        const CellFormat* cell;
    };

    SharedStrings() = default;
    SharedStrings(SharedStrings&&) noexcept = default;
    SharedStrings& operator=(SharedStrings&&) noexcept = default;
    SharedStrings(const SharedStrings&) = delete;
    SharedStrings& operator=(const SharedStrings&) = delete;

    // Every text cell of every sheet, in sheet order and coordinate order;
    // also keeps each text cell's index (see `cell_indices`).
    [[nodiscard]] static SharedStrings build(const std::vector<sheet_model::Sheet>& sheets);
    // "xl/sharedStrings.xml", in pieces of many entries each; the table must
    // outlive the part.
    [[nodiscard]] PartText to_part() const;
    [[nodiscard]] std::string to_xml() const;
    // The index of a text cell's entry, from its text, runs and format.
    // Runs count only when they join to exactly the text (otherwise the
    // plain text is written); nothing when the entry was never interned.
    [[nodiscard]] std::optional<size_t> find(std::string_view text, const Runs& runs,
                                             const CellFormat& cell) const;
    // Adds the text cell's entry unless it is there (runs already checked
    // against the text); text, runs and format must outlive the table.
    void intern(std::string_view text, const Runs& runs, const CellFormat& cell);

    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

    // The entry index of every text cell of `sheet` in coordinate order,
    // what `find` gives for each, when `build` took the sheet in; null for
    // a sheet it was not given. Spares a lookup per cell while writing.
    [[nodiscard]] const std::vector<uint32_t>* cell_indices(const sheet_model::Sheet& sheet) const;

  private:
    // `cell` is looked at only for runs, and may be null without them.
    [[nodiscard]] static uint64_t hash(std::string_view text, const Runs& runs,
                                       const CellFormat* cell);
    // The slot holding the entry, or the empty slot where it would go.
    [[nodiscard]] size_t slot_of(std::string_view text, const Runs& runs, const CellFormat* cell,
                                 uint64_t h) const;
    void grow();
    // The entry's index, added unless it is there; NOT_INTERNED once the
    // table is full.
    uint32_t add(std::string_view text, const Runs& runs, const CellFormat* cell, uint64_t h);

    std::vector<Entry> entries_;
    std::vector<std::pair<const sheet_model::Sheet*, std::vector<uint32_t>>> cell_indices_;
    // Open addressing: each slot holds the high half of an entry's hash and
    // its index plus one; zero is an empty slot. At most half are in use.
    std::vector<uint64_t> slots_;
};

// ---- styles (styles.cpp) ----

// The font part of a cell format.
struct FontKey {
    std::optional<std::string> name;
    std::optional<sheet_model::format::Rgb> color;
    std::optional<uint8_t> size;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    uint8_t script = 0;  // 0 none, 1 superscript, 2 subscript
    // The kind of the underline; Single without one.
    sheet_model::format::UnderlineKind underline_kind = sheet_model::format::UnderlineKind::Single;

    [[nodiscard]] static FontKey of(const sheet_model::format::CellFormat& f);
    friend bool operator==(const FontKey&, const FontKey&) = default;
};

// A fill: none and gray125 exist only as entries 0 and 1; added fills are
// solid, or a pattern other than a plain gray125.
struct FillKey {
    enum class Kind : uint8_t { None, Gray125, Solid, Pattern };
    Kind kind = Kind::None;
    sheet_model::format::Rgb color{};            // Solid
    sheet_model::format::PatternFill pattern{};  // Pattern
    // The fill of a format; none when it has neither a colour nor a pattern.
    [[nodiscard]] static FillKey of(const sheet_model::format::CellFormat& f);
    friend bool operator==(const FillKey&, const FillKey&) = default;
};

// The style table of one save: distinct fonts, fills, borders, number
// formats, cell formats and named styles, each in order of first use, so
// that every one of them has an index the styles part and the cells share.
struct Styles {
    std::vector<sheet_model::format::CellFormat> cell_formats;      // [0] is the default format
    std::vector<FontKey> fonts;                                     // [0] is the default font
    std::vector<FillKey> fills;                                     // [0] none, [1] gray125
    std::vector<sheet_model::format::Borders> borders;              // [0] has no edges
    std::vector<sheet_model::format::NumberFormat> number_formats;  // ids 164 + position
    std::vector<sheet_model::style::CellStyle> named_styles;        // [0] is Normal
    std::unordered_map<sheet_model::format::CellFormat, size_t> format_index;
    std::unordered_map<std::string, size_t> style_index;

    // Positions of the fonts, fills, borders and number formats, so that a
    // workbook with tens of thousands of distinct formats needs no scans of
    // long lists. Kept by `intern_parts`; an entry missing here is searched
    // for in its list.
    struct PartHash {
        size_t operator()(const FontKey& k) const;
        size_t operator()(const FillKey& k) const;
        size_t operator()(const sheet_model::format::Borders& b) const;
    };
    std::unordered_map<FontKey, size_t, PartHash> font_index;
    std::unordered_map<FillKey, size_t, PartHash> fill_index;
    std::unordered_map<sheet_model::format::Borders, size_t, PartHash> border_index;
    std::unordered_map<sheet_model::format::NumberFormat, size_t> number_format_index;

    // Normal first (made up when the workbook has none), the custom styles,
    // then every cell's format and the built-in style it names.
    [[nodiscard]] static Styles build(const sheet_model::Workbook& workbook);
    // "xl/styles.xml".
    [[nodiscard]] std::string to_xml() const;

    // Adds a named style and its parts unless a style of that name is there.
    void intern_style(const sheet_model::style::CellStyle& style);
    // Adds the format's font, fill, number format and borders where missing.
    void intern_parts(const sheet_model::format::CellFormat& format);
    // One `xf` element: with `xf_id` for a cell format's entry, with
    // `applies` for a named style's entry.
    [[nodiscard]] std::string xf_xml(
        const sheet_model::format::CellFormat& format, std::optional<size_t> xf_id,
        const std::optional<sheet_model::style::StyleApplies>& applies) const;
    // The cell-format index of a whole format; 0 for one the table lacks.
    [[nodiscard]] size_t cell_format_index(const sheet_model::format::CellFormat& format) const;
};

// ---- worksheet (worksheet.cpp) ----

// "xl/worksheets/sheet{n}.xml". Every text cell must be in `strings` (a
// missing one stops the program with "all text interned during build").
// A large sheet's pieces are bands of whole rows. The sheet and the tables
// must outlive the part.
[[nodiscard]] PartText worksheet_part(const sheet_model::Sheet& sheet, const SharedStrings& strings,
                                      const Styles& styles, bool has_notes, size_t table_parts);
[[nodiscard]] std::string worksheet_xml(const sheet_model::Sheet& sheet,
                                        const SharedStrings& strings, const Styles& styles,
                                        bool has_notes, size_t table_parts);

// ---- notes (notes.cpp) ----

// "xl/comments{n}.xml": authors in order of first use ("Ledgra" for a note
// without one) and every note's text.
[[nodiscard]] std::string comments_xml(const sheet_model::Sheet& sheet);
// "xl/drawings/vmlDrawing{n}.vml": one hidden note box per note.
[[nodiscard]] std::string vml_drawing_xml(const sheet_model::Sheet& sheet);
// The same two texts in pieces of a thousand or so notes, for a sheet of
// many notes; the sheet must outlive them.
[[nodiscard]] PartText comments_part(const sheet_model::Sheet& sheet);
[[nodiscard]] PartText vml_drawing_part(const sheet_model::Sheet& sheet);

// ---- tables (tables.cpp) ----

// "xl/tables/table{t}.xml": the table's range, column names from its header
// row, totals from its totals row and its filters turned into the values
// that stay visible.
[[nodiscard]] std::string table_xml(const sheet_model::Table& table, size_t number,
                                    const sheet_model::Sheet& sheet);

// ---- package (package.cpp) ----

// One entry of a package: its name and a writer producing its text on demand,
// so that only one part's text, or a few pieces of a large one, need to be
// in memory at a time.
struct PackageEntry {
    std::string name;
    std::function<PartText()> make;
    // The whole text.
    [[nodiscard]] std::string text() const;
};
// The entries of the package in their fixed order: the six fixed parts, then
// per sheet its worksheet, relationships, comments, note drawing and tables.
// The writers refer to the three arguments, which must outlive them.
[[nodiscard]] std::vector<PackageEntry> package_entries(const sheet_model::Workbook& workbook,
                                                        const SharedStrings& strings,
                                                        const Styles& styles);

// The fixed package relationships text ("_rels/.rels").
[[nodiscard]] std::string package_rels();

// Saves the workbook as an .xlsx package at `path`. The archive is written
// to a temporary file beside the target, flushed to disk and then renamed
// over it, so a failed save leaves any previous file as it was. The
// temporary file has no name while it is written where the file system
// allows; elsewhere it is ".ledgra-saving-{pid}-{n}", and a save removes
// such files of processes that are gone and left them untouched for ten
// minutes. Every entry
// is deflated with the time stamp 1980-01-01 00:00:00 and no Unix mode, so
// saving the same workbook twice gives identical bytes. Errors: the i/o
// error for the file system, the zip container error for the archive.
[[nodiscard]] std::expected<void, XlsxError> write_package(const sheet_model::Workbook& workbook,
                                                           const std::filesystem::path& path);

}  // namespace xlsx_core::write
