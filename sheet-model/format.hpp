// The formatting a cell carries beside its value: the cell format record and
// the small value types it is built from (colours, borders, alignment, script
// position, number formats), plus rich-text runs, which share the font
// attributes of a format.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sheet_model::format {

// An opaque colour, exchanged as six upper-case hex digits, red first.
struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;

    // "0563C1": two upper-case digits per component.
    [[nodiscard]] std::string to_hex() const;
    // Six hex digits after any leading "#"s; eight digits carry an alpha pair
    // first, which is dropped. Anything else gives nothing.
    [[nodiscard]] static std::optional<Rgb> from_hex(std::string_view text);
};

// The first six are the styles every renderer draws; the others are kept as
// a workbook file states them and drawn as the nearest of the six.
enum class BorderStyle : uint8_t {
    Thin,
    Medium,
    Thick,
    Double,
    Dashed,
    Dotted,
    Hair,
    MediumDashed,
    DashDot,
    MediumDashDot,
    DashDotDot,
    MediumDashDotDot,
    SlantDashDot,
};

// Maps a border style name of the workbook file; "" and "none" are no line,
// unknown names are thin.
[[nodiscard]] std::optional<BorderStyle> border_style_from_ooxml(std::string_view name);
// The name of a style in the workbook file ("thin", "mediumDashDot", ...).
[[nodiscard]] std::string_view border_style_to_ooxml(BorderStyle style);

// How a renderer that draws only the first six styles draws a line: the
// nearest of them, and whether it keeps the medium weight (a medium dashed
// line is drawn dashed, as thick as a medium one).
struct DrawnBorder {
    BorderStyle style = BorderStyle::Thin;
    bool medium = false;
};
[[nodiscard]] DrawnBorder drawn_border(BorderStyle style);

// One edge: its line style and colour. An edge without a colour is
// automatic: it is kept and saved without one, so that other programs draw
// it in their own automatic colour.
using Edge = std::optional<std::pair<BorderStyle, std::optional<Rgb>>>;

// The colour every renderer draws an automatic edge in: the grey the grid
// draws its borders in.
inline constexpr Rgb AUTOMATIC_BORDER{0x44, 0x4A, 0x55};
[[nodiscard]] constexpr Rgb drawn_colour(const std::optional<Rgb>& edge_colour) {
    return edge_colour.value_or(AUTOMATIC_BORDER);
}

struct Borders {
    Edge top;
    Edge right;
    Edge bottom;
    Edge left;
    // The diagonal line and the corners it joins (bottom left to top right
    // when up, top left to bottom right when down): kept from a file, not
    // drawn.
    Edge diagonal{};
    bool diagonal_up = false;
    bool diagonal_down = false;

    friend bool operator==(const Borders&, const Borders&) = default;
    [[nodiscard]] bool is_none() const {
        return !top && !right && !bottom && !left && !diagonal && !diagonal_up && !diagonal_down;
    }
};

// Fill, Justify and Distributed are kept as a file states them and drawn as
// general alignment.
enum class HAlign : uint8_t { Left, Center, Right, CenterContinuous, Fill, Justify, Distributed };
// Bottom is the default and has no value of its own: a format that states it
// and one that does not are the same format.
enum class VAlign : uint8_t { Top, Center, Justify, Distributed };
enum class ScriptPos : uint8_t { Baseline, Superscript, Subscript };
// The kind of an underline, which a cell draws as a single line.
enum class UnderlineKind : uint8_t { Single, Double, SingleAccounting, DoubleAccounting };

// The patterns of a fill other than none and solid.
enum class Pattern : uint8_t {
    Gray125,
    Gray0625,
    DarkGray,
    MediumGray,
    LightGray,
    DarkHorizontal,
    DarkVertical,
    DarkDown,
    DarkUp,
    DarkGrid,
    DarkTrellis,
    LightHorizontal,
    LightVertical,
    LightDown,
    LightUp,
    LightGrid,
    LightTrellis,
};
// The pattern a workbook file's patternType names; none for "none", "solid"
// and names it does not have.
[[nodiscard]] std::optional<Pattern> pattern_from_ooxml(std::string_view name);
[[nodiscard]] std::string_view pattern_to_ooxml(Pattern pattern);

// A patterned fill: the pattern drawn in the foreground colour over the
// background colour (absent: the file's automatic colours).
struct PatternFill {
    Pattern pattern = Pattern::Gray125;
    std::optional<Rgb> fg;
    std::optional<Rgb> bg;

    friend bool operator==(const PatternFill&, const PatternFill&) = default;
};

// A number format: General, one of the presets, or a custom code.
struct NumberFormat {
    struct General {};
    struct Number {
        bool thousands = false;
        uint8_t decimals = 0;
    };
    struct Currency {
        uint8_t decimals = 0;
    };
    struct Accounting {
        uint8_t decimals = 0;
    };
    struct Percent {
        uint8_t decimals = 0;
    };
    struct Scientific {
        uint8_t decimals = 0;
    };
    struct Fraction {
        uint8_t digits = 1;
    };
    struct ShortDate {};
    struct LongDate {};
    struct Time {};
    struct DateTime {};
    struct Text {};
    struct Custom {
        std::string code;
    };
    using Variant = std::variant<General, Number, Currency, Accounting, Percent, Scientific,
                                 Fraction, ShortDate, LongDate, Time, DateTime, Text, Custom>;

    Variant v;

    NumberFormat() = default;
    template <class T>
    requires std::is_constructible_v<Variant, T&&> NumberFormat(T&& alt)
        : v(std::forward<T>(alt)) {}

    [[nodiscard]] bool is_general() const { return std::holds_alternative<General>(v); }
    template <class T>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    [[nodiscard]] const T* get_if() const {
        return std::get_if<T>(&v);
    }

    // Recognises the code of a preset (after trimming white space); anything
    // else is Custom with the code untrimmed.
    [[nodiscard]] static NumberFormat parse_code(std::string_view code);
    // The format code: "General", "0.00", "m/d/yyyy", or the custom code.
    [[nodiscard]] std::string code() const;
    // Decimal places of the format, where it has any.
    [[nodiscard]] std::optional<uint8_t> decimals() const;
    // Decimal places a cell with this format and value shows now.
    [[nodiscard]] std::optional<uint8_t> decimals_shown(std::optional<double> value) const;
    // The same format with another count of decimal places (capped at 30), or
    // nothing when it has none to change.
    [[nodiscard]] std::optional<NumberFormat> with_decimals(uint8_t count) const;

    friend bool operator==(const NumberFormat& a, const NumberFormat& b);
};

// Folds hash `h` into `seed`, for hashes of several fields.
inline void hash_mix(size_t& seed, size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

[[nodiscard]] size_t hash_value(const NumberFormat& f);

// One lexical piece of a number-format code. Every reader of codes (the
// decimal-place queries and rewrites here, the engine's section split, tags,
// classification and renderers) walks a code through these tokens, so they
// all agree on what is quoted, escaped, bracketed or a live character.
struct CodeToken {
    enum class Kind : uint8_t {
        Char,       // one live character (a whole UTF-8 sequence)
        General,    // the word General in any letter case
        Quoted,     // "text", running to the end when unterminated
        Escaped,    // \c: c shown as itself
        Pad,        // _c: a blank as wide as c
        Fill,       // *c: c repeated across the cell
        Bracket,    // [content], running to the end when unterminated
        Separator,  // ";" between sections
    };
    Kind kind = Kind::Char;
    size_t pos = 0;         // byte offset of the token in the code
    std::string_view raw;   // the token as written
    std::string_view body;  // Quoted, Bracket: the content; Escaped, Pad,
                            // Fill: the character (empty at the end of the
                            // code); Char, General, Separator: as written

    // A Char token holding exactly `c`.
    [[nodiscard]] bool is(char c) const {
        return kind == Kind::Char && raw.size() == 1 && raw[0] == c;
    }
};

// The tokens of a code, or of one section of it, in order; their raw texts
// joined give the code back.
[[nodiscard]] std::vector<CodeToken> code_tokens(std::string_view code);

// The sections of a code, split at the ";" tokens (a ";" quoted, escaped or
// in brackets does not split). A code ending in ";" has an empty last
// section; the empty code is one empty section.
[[nodiscard]] std::vector<std::string_view> code_sections(std::string_view code);

// The live bytes of one code section as (byte index, byte): those of its
// Char, General and Separator tokens.
[[nodiscard]] std::vector<std::pair<size_t, char>> live_positions(std::string_view section);

// The cell format record. Fields are read and written directly.
struct CellFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    ScriptPos script = ScriptPos::Baseline;
    std::optional<HAlign> h_align;    // absent: general alignment
    std::optional<Rgb> font_color;    // absent: automatic
    std::optional<Rgb> fill;          // absent: no fill
    NumberFormat number_format;       // General by default
    std::optional<uint8_t> size;      // absent: 11 points
    std::optional<std::string> font;  // absent: the workbook's default font
    Borders borders;
    bool wrap = false;
    std::optional<std::string> style;  // named style last stamped; absent: Normal

    // Kept as a workbook file states them and written back; not drawn.
    // Font group: the kind of the underline, when `underline` is set (a
    // format without underline has Single).
    UnderlineKind underline_kind = UnderlineKind::Single;
    // Fill group: a fill with a pattern; only when `fill` (solid) is absent.
    std::optional<PatternFill> pattern;
    // Alignment group: vertical alignment (absent: bottom), indent in
    // steps, text rotation (0 to 90 degrees up, 91 to 180 for 1 to 90
    // down, 255 for letters stacked) and shrink to fit.
    std::optional<VAlign> v_align;
    uint8_t indent = 0;
    uint8_t rotation = 0;
    bool shrink = false;

    // Sets a solid fill (absent: none), which replaces a patterned one.
    void set_fill(std::optional<Rgb> colour) {
        fill = colour;
        pattern.reset();
    }
    // Sets or clears a single underline, leaving no other kind behind.
    void set_underline(bool on) {
        underline = on;
        underline_kind = UnderlineKind::Single;
    }
    // Whether an alignment attribute other than general is set.
    [[nodiscard]] bool has_alignment() const {
        return h_align || wrap || v_align || indent != 0 || rotation != 0 || shrink;
    }

    [[nodiscard]] bool is_default() const;
    friend bool operator==(const CellFormat&, const CellFormat&) = default;
};

[[nodiscard]] size_t hash_value(const CellFormat& f);

// The default format, shared so that callers can compare against it cheaply.
[[nodiscard]] const CellFormat& default_format();

// Next size on the ribbon's grow/shrink ladder 8..72.
[[nodiscard]] uint8_t step_font_size(uint8_t size, bool up);

// A run of rich text with its complete font attributes.
struct TextRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    ScriptPos script = ScriptPos::Baseline;
    std::optional<Rgb> color;
    std::optional<uint8_t> size;
    std::optional<std::string> font;

    friend bool operator==(const TextRun&, const TextRun&) = default;
    // Fields other than the text are equal.
    [[nodiscard]] bool same_formatting(const TextRun& other) const;
};

}  // namespace sheet_model::format

template <>
struct std::hash<sheet_model::format::NumberFormat> {
    size_t operator()(const sheet_model::format::NumberFormat& f) const {
        return sheet_model::format::hash_value(f);
    }
};
template <>
struct std::hash<sheet_model::format::CellFormat> {
    size_t operator()(const sheet_model::format::CellFormat& f) const {
        return sheet_model::format::hash_value(f);
    }
};
