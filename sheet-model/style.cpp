/*
 * Supplies the built-in cell styles and applies a named style to a cell's format. Each style pairs
 * a format with five flags, one per attribute group: font, fill, border, number and alignment. The
 * flags are mostly derived from what the format sets, and stamping copies just the flagged groups,
 * so a cell keeps its own values elsewhere. The catalogue is built afresh on each call, while a
 * separate constant table sorts the same names into display groups. The two are linked by exact
 * name alone, so a rename must be made in both.
 */
#include "sheet-model/style.hpp"

namespace sheet_model::style {

using format::Borders;
using format::BorderStyle;
using format::CellFormat;
using format::NumberFormat;
using format::Rgb;

const std::array<BuiltinGroup, 5> BUILTIN_GROUPS = {{
    {"Good, Bad and Neutral", {"Normal", "Bad", "Good", "Neutral"}},
    {"Data and Model",
     {"Calculation", "Check Cell", "Explanatory Text", "Input", "Linked Cell", "Note", "Output",
      "Warning Text"}},
    {"Titles and Headings", {"Heading 1", "Heading 2", "Heading 3", "Heading 4", "Title", "Total"}},
    {"Themed Cell Styles",
     {"20% - Accent1", "20% - Accent2", "20% - Accent3", "20% - Accent4", "20% - Accent5",
      "20% - Accent6", "40% - Accent1", "40% - Accent2", "40% - Accent3", "40% - Accent4",
      "40% - Accent5", "40% - Accent6", "60% - Accent1", "60% - Accent2", "60% - Accent3",
      "60% - Accent4", "60% - Accent5", "60% - Accent6", "Accent1",       "Accent2",
      "Accent3",       "Accent4",       "Accent5",       "Accent6"}},
    {"Number Format", {"Comma", "Comma [0]", "Currency", "Currency [0]", "Percent"}},
}};

// Infers the flags from what the format sets. One attribute is enough to claim its whole group: a
// format with only bold set yields font = true, and stamping it then overwrites size, colour and
// typeface too.
StyleApplies StyleApplies::of(const CellFormat& f) {
    StyleApplies a;
    a.font = f.font || f.font_color || f.size || f.bold || f.italic || f.underline || f.strike ||
             f.script != format::ScriptPos::Baseline;
    a.fill = f.fill || f.pattern;
    a.border = !f.borders.is_none();
    a.number = !f.number_format.is_general();
    a.alignment = f.has_alignment();
    return a;
}

// Copies whole groups, including values the style leaves unset. Stamping "Explanatory Text", which
// sets just italic and a font colour, therefore also replaces the target's bold and size.
void CellStyle::stamp(CellFormat& t) const {
    const CellFormat& s = format;
    if (applies.font) {
        t.bold = s.bold;
        t.italic = s.italic;
        t.underline = s.underline;
        t.underline_kind = s.underline_kind;
        t.strike = s.strike;
        t.script = s.script;
        t.font_color = s.font_color;
        t.size = s.size;
        t.font = s.font;
    }
    if (applies.fill) {
        t.fill = s.fill;
        t.pattern = s.pattern;
    }
    // All four edges are replaced together, so "Total", which sets just top and bottom, also
    // overwrites the target's left and right edges.
    if (applies.border) t.borders = s.borders;
    if (applies.number) t.number_format = s.number_format;
    if (applies.alignment) {
        t.h_align = s.h_align;
        t.wrap = s.wrap;
        t.v_align = s.v_align;
        t.indent = s.indent;
        t.rotation = s.rotation;
        t.shrink = s.shrink;
    }
    // Normal is recorded as the absence of a style name, so code reading the cell must treat an
    // empty style as Normal.
    if (name == "Normal")
        t.style.reset();
    else
        t.style = name;
}

// The flags are computed in their own statement because the format is moved into the result before
// the flags' place in the initializer; reading it there would see a moved-from object.
CellStyle builtin(std::string_view name, uint32_t id, CellFormat f) {
    const StyleApplies applies = StyleApplies::of(f);
    return CellStyle{std::string(name), std::move(f), id, applies};
}

namespace {

// The parse result is dereferenced unchecked, so the argument must be a string that from_hex
// accepts; callers here pass fixed literals.
Rgb hex(const char* h) {
    return *Rgb::from_hex(h);
}

format::Edge edge(BorderStyle style, const char* color) {
    return std::pair{style, hex(color)};
}

Borders all_edges(BorderStyle style, const char* color) {
    return Borders{edge(style, color), edge(style, color), edge(style, color), edge(style, color)};
}

// A null argument leaves that colour unset, which keeps its group out of the derived flags. "Note"
// passes no font colour, so stamping it leaves the cell's font alone.
CellFormat colored(const char* font, const char* fill) {
    CellFormat f;
    if (font) f.font_color = hex(font);
    if (fill) f.fill = hex(fill);
    return f;
}

// Passing std::nullopt as the edge gives a heading without a bottom border; that is all that
// separates Heading 4 from Heading 3, both size 11.
CellFormat heading(uint8_t size, format::Edge bottom) {
    CellFormat f = colored("44546A", nullptr);
    f.bold = true;
    f.size = size;
    f.borders.bottom = bottom;
    return f;
}

CellFormat number_only(NumberFormat nf) {
    CellFormat f;
    f.number_format = std::move(nf);
    return f;
}

struct Accent {
    const char* color;
    const char* shade60;
    const char* shade40;
    const char* shade20;
};

constexpr Accent kAccents[6] = {
    {"4472C4", "8FAADC", "B4C7E7", "D9E2F3"}, {"ED7D31", "F4B183", "F8CBAD", "FBE5D6"},
    {"A5A5A5", "C9C9C9", "DBDBDB", "EDEDED"}, {"FFC000", "FFD966", "FFE699", "FFF2CC"},
    {"5B9BD5", "9DC3E6", "BDD7EE", "DEEBF7"}, {"70AD47", "A9D08E", "C5E0B4", "E2EFDA"},
};

}  // namespace

std::vector<CellStyle> builtin_styles() {
    std::vector<CellStyle> out;
    // Matches the pushes below: 18 individual styles, 18 accent tints, 6 solid accents and 5
    // number formats. Update it when adding a style.
    out.reserve(47);
    // Built directly with every flag on, because flags derived from a blank format would claim
    // nothing and stamping Normal could not reset a cell.
    out.push_back(CellStyle{"Normal", CellFormat{}, 0, StyleApplies{true, true, true, true, true}});
    out.push_back(builtin("Bad", 27, colored("9C0006", "FFC7CE")));
    out.push_back(builtin("Good", 26, colored("006100", "C6EFCE")));
    out.push_back(builtin("Neutral", 28, colored("9C6500", "FFEB9C")));

    CellFormat calculation = colored("FA7D00", "F2F2F2");
    calculation.bold = true;
    calculation.borders = all_edges(BorderStyle::Thin, "7F7F7F");
    out.push_back(builtin("Calculation", 22, calculation));
    CellFormat check = colored("FFFFFF", "A5A5A5");
    check.bold = true;
    check.borders = all_edges(BorderStyle::Double, "3F3F3F");
    out.push_back(builtin("Check Cell", 23, check));
    CellFormat explanatory = colored("7F7F7F", nullptr);
    explanatory.italic = true;
    out.push_back(builtin("Explanatory Text", 53, explanatory));
    CellFormat input = colored("3F3F76", "FFCC99");
    input.borders = all_edges(BorderStyle::Thin, "7F7F7F");
    out.push_back(builtin("Input", 20, input));
    CellFormat linked = colored("FA7D00", nullptr);
    linked.borders.bottom = edge(BorderStyle::Double, "FF8001");
    out.push_back(builtin("Linked Cell", 24, linked));
    CellFormat note = colored(nullptr, "FFFFCC");
    note.borders = all_edges(BorderStyle::Thin, "B2B2B2");
    out.push_back(builtin("Note", 10, note));
    CellFormat output = colored("3F3F3F", "F2F2F2");
    output.bold = true;
    output.borders = all_edges(BorderStyle::Thin, "3F3F3F");
    out.push_back(builtin("Output", 21, output));
    out.push_back(builtin("Warning Text", 11, colored("FF0000", nullptr)));

    out.push_back(builtin("Heading 1", 16, heading(15, edge(BorderStyle::Thick, "4472C4"))));
    out.push_back(builtin("Heading 2", 17, heading(13, edge(BorderStyle::Thick, "8FAADC"))));
    out.push_back(builtin("Heading 3", 18, heading(11, edge(BorderStyle::Medium, "B4C7E7"))));
    out.push_back(builtin("Heading 4", 19, heading(11, std::nullopt)));
    out.push_back(builtin("Title", 15, heading(18, std::nullopt)));
    CellFormat total;
    total.bold = true;
    total.borders.top = edge(BorderStyle::Thin, "4472C4");
    total.borders.bottom = edge(BorderStyle::Double, "4472C4");
    out.push_back(builtin("Total", 25, total));

    const StyleApplies fill_only{false, true, false, false, false};
    const struct {
        const char* percent;
        uint32_t first_id;
        // A pointer to member picks which colour column of the accent table this row reads, so one
        // loop serves all three tints.
        const char* Accent::*shade;
    } shades[3] = {
        {"20", 30, &Accent::shade20}, {"40", 31, &Accent::shade40}, {"60", 32, &Accent::shade60}};
    for (const auto& s : shades) {
        for (uint32_t i = 0; i < 6; ++i) {
            // Ids interleave by accent, four apart: the 40% tint of Accent3 has i = 2 and gets 31
            // + 4 * 2 = 39. The assembled name must match its entry in the group table character
            // for character.
            out.push_back(CellStyle{std::string(s.percent) + "% - Accent" + std::to_string(i + 1),
                                    colored(nullptr, kAccents[i].*s.shade), s.first_id + 4 * i,
                                    fill_only});
        }
    }
    for (uint32_t i = 0; i < 6; ++i) {
        // Solid accents take the first id of each block of four: Accent1 is 29, followed by its
        // tints at 30, 31 and 32, and Accent2 starts at 33.
        out.push_back(builtin("Accent" + std::to_string(i + 1), 29 + 4 * i,
                              colored("FFFFFF", kAccents[i].color)));
    }

    out.push_back(builtin(
        "Comma", 3,
        number_only(NumberFormat::Custom{"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"})));
    out.push_back(
        builtin("Comma [0]", 6,
                number_only(NumberFormat::Custom{"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"})));
    out.push_back(builtin("Currency", 4, number_only(NumberFormat::Accounting{2})));
    out.push_back(builtin("Currency [0]", 7, number_only(NumberFormat::Accounting{0})));
    out.push_back(builtin("Percent", 5, number_only(NumberFormat::Percent{0})));
    return out;
}

// Matching is exact and case-sensitive, and a name outside the table, such as a user's own style,
// gives nullopt. The returned view refers to the constant table, not to the argument.
std::optional<std::string_view> builtin_group_of(std::string_view name) {
    for (const auto& group : BUILTIN_GROUPS) {
        for (const auto member : group.members) {
            if (member == name) return group.name;
        }
    }
    return std::nullopt;
}

// Returns the base itself if free, otherwise the lowest free number from 2 up: with "Note" and
// "Note 2" taken the result is "Note 3". An existing suffix is not parsed, so a taken "Note 2" as
// base gives "Note 2 2". Nothing is reserved, so insert the result before asking for another.
std::string unique_name(const std::map<std::string, CellStyle>& styles, std::string_view base) {
    if (!styles.contains(std::string(base))) return std::string(base);
    for (uint64_t n = 2;; ++n) {
        std::string candidate = std::string(base) + " " + std::to_string(n);
        if (!styles.contains(candidate)) return candidate;
    }
}

}  // namespace sheet_model::style
