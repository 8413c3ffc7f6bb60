/*
 * Checks how Styles::build gathers the fonts, fills, borders, number formats and named styles of a
 * workbook, and how to_xml writes them as the styles part. A test usually puts formats on cells of
 * the first sheet, builds the table, then compares single entries from xf_xml or looks for
 * fragments in the whole text. Entries refer to one another by position, so the expected ids
 * depend on what is written ahead of them: font 0, border 0 and fills 0 and 1 are taken before a
 * cell's own parts are added. Tests that start from bare() see no named styles but their own,
 * while those that start from a plain Workbook also have the built-in ones.
 */
#include <gtest/gtest.h>

#include "xlsx-core/write.hpp"

namespace xlsx_core::write {
namespace {

using sheet_model::Workbook;
using sheet_model::format::AUTOMATIC_BORDER;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::style::CellStyle;
using sheet_model::value::CellValue;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string ROOT =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
// The Normal entry as it is written when the workbook holds no Normal style of its own. It sets
// all five apply flags and has an empty alignment element, unlike the entries of cells, which name
// only what differs from the default.
const std::string NORMAL_XF =
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\" "
    "applyFont=\"1\" "
    "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment/></xf>";

// Clears the built-in styles so that expected counts and positions depend only on what a test
// adds. The part still gets a Normal style, as the whole-part test below shows.
Workbook bare() {
    Workbook wb;
    wb.styles.clear();
    return wb;
}

// Gives each row a value as well as a format, always in the first column. Formats put at
// increasing rows are also met in that order, which the tests that count positions rely on.
void put(Workbook& wb, uint32_t row, CellFormat f) {
    wb.sheets[0].set_value({row, 0}, CellValue::number(row));
    wb.sheets[0].set_format({row, 0}, std::move(f));
}

TEST(StylesTable, DefaultWorkbookWholePart) {
    Workbook wb = bare();
    // The default format needs no entry beyond the first, so cellXfs has a count of 1. The two
    // fills are there although no cell is filled.
    put(wb, 0, CellFormat{});
    EXPECT_EQ(Styles::build(wb).to_xml(),
              DECL + ROOT +
                  "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                  "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                  "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                  "<borders "
                  "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                  "<cellStyleXfs count=\"1\">" +
                  NORMAL_XF +
                  "</cellStyleXfs>"
                  "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                  "borderId=\"0\" xfId=\"0\"/></cellXfs>"
                  "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
                  "builtinId=\"0\"/></cellStyles>"
                  "</styleSheet>");
}

TEST(StylesTable, CellFormatEntries) {
    CellFormat pct;
    pct.number_format = NumberFormat::Percent{2};
    CellFormat wrap;
    wrap.wrap = true;
    CellFormat font;
    // Italic stays off, so the font entry expected further down has b, strike and u but no i. Its
    // children also have a fixed order, in which the color comes after vertAlign.
    font.bold = font.underline = font.strike = true;
    font.font = "Arial";
    font.size = 14;
    font.font_color = Rgb{0x1F, 0x4E, 0x79};
    font.script = sheet_model::format::ScriptPos::Superscript;
    CellFormat fill;
    // The first fill of a cell's own gets id 2, because ids 0 and 1 belong to the none and gray125
    // patterns.
    fill.fill = Rgb{255, 255, 0};
    fill.h_align = HAlign::CenterContinuous;
    CellFormat border;
    // Edges are set top first, but the entry is written in the order left, right, top, bottom,
    // diagonal, with an empty element for an edge that is not set.
    border.borders.top = {{BorderStyle::Thick, Rgb{0, 0, 0}}};
    border.borders.left = {{BorderStyle::Dotted, Rgb{1, 2, 3}}};

    struct Case {
        CellFormat format;
        std::string xf;
    };
    // Each expected entry names only the parts in which the format differs from the default, with
    // one apply flag for each. An alignment element appears only where an alignment attribute is
    // set.
    const Case cases[] = {
        {pct,
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"},
        {wrap,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyAlignment=\"1\">"
         "<alignment wrapText=\"1\"/></xf>"},
        {font,
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyFont=\"1\"/>"},
        {fill,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\" "
         "applyAlignment=\"1\"><alignment horizontal=\"centerContinuous\"/></xf>"},
        {border,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
         "applyBorder=\"1\"/>"},
    };
    // A fresh workbook for each case keeps the ids independent of the other cases: whatever part
    // the format adds is the first of its kind.
    for (const auto& c : cases) {
        Workbook wb = bare();
        put(wb, 0, c.format);
        const Styles styles = Styles::build(wb);
        // Index 0 is the default format, so the only other format in the workbook has to be at 1.
        // The check is an assertion because the texts compared next mean little if the format was
        // not found.
        ASSERT_EQ(styles.cell_format_index(c.format), 1u);
        EXPECT_EQ(styles.xf_xml(c.format, 0, std::nullopt), c.xf);
        EXPECT_NE(styles.to_xml().find(c.xf), std::string::npos);
    }

    // All three formats in one workbook now, to check the shared lists they point into. Only the
    // percent format adds a number format, hence the count of 1.
    Workbook wb = bare();
    put(wb, 0, pct);
    put(wb, 1, font);
    put(wb, 2, border);
    const std::string xml = Styles::build(wb).to_xml();
    EXPECT_NE(
        xml.find("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00%\"/></numFmts>"),
        std::string::npos);
    // An Rgb is written as eight hex digits with FF in front, so {0x1F, 0x4E, 0x79} becomes
    // FF1F4E79.
    EXPECT_NE(xml.find("<font><sz val=\"14\"/><name val=\"Arial\"/><b/><strike/><u/><vertAlign "
                       "val=\"superscript\"/>"
                       "<color rgb=\"FF1F4E79\"/></font>"),
              std::string::npos);
    EXPECT_NE(
        xml.find(
            "<border><left style=\"dotted\"><color rgb=\"FF010203\"/></left><right/>"
            "<top style=\"thick\"><color rgb=\"FF000000\"/></top><bottom/><diagonal/></border>"),
        std::string::npos);
}

// What a file holds beyond the drawn attributes is written as the file
// format names it.
TEST(StylesTable, KeptAttributesWrittenAsTheFileNamesThem) {
    using namespace sheet_model::format;
    // Every alignment attribute at once, to fix their order in the text: horizontal, vertical,
    // textRotation, wrapText, indent, shrinkToFit. The rotation of 255 is written unchanged.
    CellFormat align;
    align.h_align = HAlign::Distributed;
    align.v_align = VAlign::Center;
    align.rotation = 255;
    align.indent = 3;
    align.shrink = true;
    align.wrap = true;
    CellFormat vertical_only;
    vertical_only.v_align = VAlign::Top;
    CellFormat patterned;
    // The first colour of the pattern is written as fgColor and the second as bgColor, so swapping
    // them would change the look of the cell.
    patterned.pattern = PatternFill{Pattern::DarkTrellis, Rgb{1, 2, 3}, Rgb{4, 5, 6}};
    CellFormat gray;
    // A pattern fill left at its defaults equals the gray125 entry already at index 1. It has to
    // be found there, leaving the count at 2, and it still gets applyFill because it is not fill
    // 0.
    gray.pattern = PatternFill{};
    CellFormat double_underline;
    double_underline.underline = true;
    // The kind only refines an underline that is switched on; the last check of this test covers a
    // kind without one.
    double_underline.underline_kind = UnderlineKind::DoubleAccounting;
    CellFormat diagonal;
    diagonal.borders.diagonal = {{BorderStyle::SlantDashDot, Rgb{0xFF, 0, 0}}};
    // Only the downward direction is set, so the border element carries diagonalDown and no
    // diagonalUp. The line style and colour go in the diagonal child, apart from the direction.
    diagonal.borders.diagonal_down = true;
    diagonal.borders.left = {{BorderStyle::Hair, Rgb{0, 0, 0}}};
    // Automatic edges have no colour to write; the grey they are drawn in,
    // set as a colour, is written as one.
    CellFormat automatic;
    // Left and bottom have a style but no colour and are written without a color child. The top
    // edge has its colour set to AUTOMATIC_BORDER, which comes out as FF444A55.
    automatic.borders.left = {{BorderStyle::Thin, std::nullopt}};
    automatic.borders.bottom = {{BorderStyle::Medium, std::nullopt}};
    automatic.borders.top = {{BorderStyle::Thin, AUTOMATIC_BORDER}};

    struct Case {
        CellFormat format;
        std::string xf;
        std::string part;  // the font, fill or border entry, when it has one
    };
    const Case cases[] = {
        {align,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyAlignment=\"1\"><alignment horizontal=\"distributed\" vertical=\"center\" "
         "textRotation=\"255\" wrapText=\"1\" indent=\"3\" shrinkToFit=\"1\"/></xf>",
         ""},
        {vertical_only,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyAlignment=\"1\"><alignment vertical=\"top\"/></xf>",
         ""},
        {patterned,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>",
         "<fill><patternFill patternType=\"darkTrellis\"><fgColor rgb=\"FF010203\"/>"
         "<bgColor rgb=\"FF040506\"/></patternFill></fill>"},
        // A plain gray125 is the entry every part holds.
        {gray,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"1\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>",
         "<fills count=\"2\">"},
        {double_underline,
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>",
         "<font><sz val=\"11\"/><name val=\"Calibri\"/><u val=\"doubleAccounting\"/></font>"},
        {diagonal,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
         "applyBorder=\"1\"/>",
         "<border diagonalDown=\"1\"><left style=\"hair\"><color rgb=\"FF000000\"/></left><right/>"
         "<top/><bottom/><diagonal style=\"slantDashDot\"><color "
         "rgb=\"FFFF0000\"/></diagonal></border>"},
        {automatic,
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
         "applyBorder=\"1\"/>",
         "<border><left style=\"thin\"/><right/><top style=\"thin\"><color rgb=\"FF444A55\"/>"
         "</top><bottom style=\"medium\"/><diagonal/></border>"},
    };
    for (const auto& c : cases) {
        Workbook wb = bare();
        put(wb, 0, c.format);
        const Styles styles = Styles::build(wb);
        // The failing entry is printed because the loop gives no other hint of which case it was
        // at.
        ASSERT_EQ(styles.cell_format_index(c.format), 1u) << c.xf;
        EXPECT_EQ(styles.xf_xml(c.format, 0, std::nullopt), c.xf);
        const std::string xml = styles.to_xml();
        EXPECT_NE(xml.find(c.xf), std::string::npos) << c.xf;
        EXPECT_NE(xml.find(c.part), std::string::npos) << c.part;
    }

    // An underline kind left behind without an underline is no font of its
    // own.
    CellFormat plain;
    plain.underline_kind = UnderlineKind::Double;
    Workbook wb = bare();
    put(wb, 0, plain);
    // Only the default font is left. Counting the unused kind as a difference would add a second
    // entry that looks just like the first.
    EXPECT_EQ(Styles::build(wb).fonts.size(), 1u);
}

// Two formats that differ only in the style name share their fill but need an entry each, because
// the entry is what links a cell to its named style.
TEST(StylesTable, SharedFillAndStyleNameOnlyDifference) {
    CellFormat a;
    a.fill = Rgb{1, 2, 3};
    CellFormat b = a;
    b.style = "Mine";
    Workbook wb = bare();
    // No built-in id is given, so the cellStyle element expected below has no builtinId. Of the
    // five flags only the second is set, and the style's own entry carries applyFill alone.
    CellStyle mine{"Mine", a, std::nullopt, {false, true, false, false, false}};
    wb.styles["Mine"] = mine;
    put(wb, 0, a);
    put(wb, 1, b);
    const Styles styles = Styles::build(wb);
    // Three fills are the two fixed ones and the fill shared by a, b and the style. Three cell
    // formats are the default, a and b.
    EXPECT_EQ(styles.fills.size(), 3u);
    EXPECT_EQ(styles.cell_formats.size(), 3u);
    EXPECT_EQ(
        styles.xf_xml(a, 0, std::nullopt),
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>");
    const std::string xml = styles.to_xml();
    // This is the entry of b. It matches that of a except for xfId, which is 1 because Mine is
    // written after Normal.
    EXPECT_NE(xml.find("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"1\" "
                       "applyFill=\"1\"/>"),
              std::string::npos);
    EXPECT_NE(xml.find("<cellStyleXfs count=\"2\">" + NORMAL_XF +
                       "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" "
                       "applyFill=\"1\"/></cellStyleXfs>"),
              std::string::npos);
    EXPECT_NE(xml.find("<cellStyle name=\"Mine\" xfId=\"1\"/>"), std::string::npos);
}

TEST(StylesTable, WhichNamedStylesAreWritten) {
    Workbook wb;  // the built-in styles
    CellStyle unused{"Unused custom", CellFormat{}, std::nullopt, {}};
    wb.styles[unused.name] = unused;
    // Built-in styles a file names in its own language, and a built-in
    // style the file changed: no cell uses them, and all are written.
    CellStyle gut = wb.styles.at("Good");
    gut.name = "Gut";
    wb.styles[gut.name] = gut;
    CellStyle comma = wb.styles.at("Comma");
    comma.name = "千位分隔";
    wb.styles[comma.name] = comma;
    // Changes a built-in style under its own name. Being changed is enough to have it written,
    // though no cell uses it.
    wb.styles.at("Neutral").format.bold = true;
    CellFormat good = wb.styles.at("Good").format;
    good.style = "Good";
    CellFormat dangling;
    // A cell may name a style the workbook does not hold. It has to keep its own bold, while the
    // unknown name is left out of the part.
    dangling.style = "No such style";
    dangling.bold = true;
    put(wb, 0, good);
    put(wb, 1, dangling);
    const Styles styles = Styles::build(wb);
    std::vector<std::string> names;
    for (const auto& s : styles.named_styles) names.push_back(s.name);
    // Normal comes first, then the styles kept without a cell using them, sorted by name. Good
    // follows last, although it would sort before Gut, because only a cell's use of it brings it
    // in.
    EXPECT_EQ(names, (std::vector<std::string>{"Normal", "Gut", "Neutral", "Unused custom",
                                               "千位分隔", "Good"}));
    const std::string xml = styles.to_xml();
    // The xfId is the position in the list above: Gut at 1, Neutral at 2 and the renamed Comma at
    // 4.
    for (const char* entry : {R"(<cellStyle name="Gut" xfId="1" builtinId="26"/>)",
                              R"(<cellStyle name="Neutral" xfId="2" builtinId="28"/>)",
                              R"(<cellStyle name="千位分隔" xfId="4" builtinId="3"/>)"}) {
        EXPECT_NE(xml.find(entry), std::string::npos) << entry;
    }
    // Bad is a built-in style that is neither changed nor used, so it is left out.
    EXPECT_EQ(xml.find("Bad"), std::string::npos);
    EXPECT_EQ(xml.find("No such style"), std::string::npos);
    // The cell with the unknown style name falls back to Normal, position 0, and keeps its own
    // font.
    EXPECT_NE(xml.find(styles.xf_xml(dangling, 0, std::nullopt)), std::string::npos);
}

// A file written in another language names its Normal style (built-in id 0)
// in that language: that style is the Normal written first, and no second
// style with built-in id 0 follows it, unless the workbook's own "Normal"
// was changed and is kept as well.
TEST(StylesTable, ANormalUnderALocalNameIsTheNormalWritten) {
    CellFormat arial;
    arial.font = "Arial";
    // The third member is the built-in id. It is the 0, not the name, that makes this style a
    // Normal.
    const CellStyle standard{"Standard", arial, 0, {true, true, true, true, true}};
    CellFormat changed_normal;
    changed_normal.size = 10;
    struct Case {
        bool change_normal;
        std::vector<std::string> names;
    };
    // With the workbook's own Normal unchanged, Standard takes its place at position 0. With it
    // changed, both are written and Standard moves to 1.
    const Case cases[] = {
        {false, {"Standard"}},
        {true, {"Normal", "Standard"}},
    };
    for (const auto& c : cases) {
        Workbook wb;
        wb.styles[standard.name] = standard;
        if (c.change_normal) wb.styles.at("Normal").format = changed_normal;
        CellFormat cell = arial;
        cell.style = "Standard";
        put(wb, 0, cell);
        const Styles styles = Styles::build(wb);
        std::vector<std::string> names;
        for (const auto& s : styles.named_styles) names.push_back(s.name);
        EXPECT_EQ(names, c.names);
        const std::string xml = styles.to_xml();
        const size_t standard_at = c.change_normal ? 1 : 0;
        EXPECT_NE(xml.find(R"(<cellStyle name="Standard" xfId=")" + std::to_string(standard_at) +
                           R"(" builtinId="0"/>)"),
                  std::string::npos)
            << xml;
        // The cell has to point at wherever Standard ended up, so its xfId is 0 in the first case
        // and 1 in the second.
        EXPECT_NE(xml.find(styles.xf_xml(cell, standard_at, std::nullopt)), std::string::npos);
    }
}

// With thousands of entries in every list, each format still has to find its own parts rather than
// a neighbour's.
TEST(StylesTable, ManyDistinctFormatsEachFindTheirOwnParts) {
    constexpr uint32_t COUNT = 3000;
    const auto format = [](uint32_t i) {
        CellFormat f;
        // The low byte of i goes into green and the rest into red, so the colours are distinct for
        // every i below 65536. For example 1234, which is 0x04D2, gives {4, 210, 7}.
        const Rgb c{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 7};
        f.font_color = c;
        f.fill = c;
        f.borders.left = {{BorderStyle::Thin, c}};
        f.number_format = NumberFormat::Custom{std::to_string(i)};
        return f;
    };
    Workbook wb = bare();
    for (uint32_t i = 0; i < COUNT; ++i) put(wb, i, format(i));
    put(wb, COUNT, format(17));  // a repeat adds nothing
    const Styles styles = Styles::build(wb);
    // The expected sizes are the distinct parts plus the fixed entries: one font, two fills and
    // one border. Number formats have no fixed entry, so their count is exactly COUNT.
    EXPECT_EQ(styles.fonts.size(), COUNT + 1);
    EXPECT_EQ(styles.fills.size(), COUNT + 2);
    EXPECT_EQ(styles.borders.size(), COUNT + 1);
    EXPECT_EQ(styles.number_formats.size(), COUNT);
    // Ids are handed out in row order, each list starting after its fixed entries. For i = 17 that
    // is number format 181, font 18, fill 19 and border 18.
    for (const uint32_t i : {0u, 17u, 1234u, COUNT - 1}) {
        EXPECT_EQ(styles.xf_xml(format(i), 0, std::nullopt),
                  "<xf numFmtId=\"" + std::to_string(164 + i) + "\" fontId=\"" +
                      std::to_string(i + 1) + "\" fillId=\"" + std::to_string(i + 2) +
                      "\" borderId=\"" + std::to_string(i + 1) +
                      "\" xfId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" "
                      "applyBorder=\"1\"/>");
    }
}

// The parts of a Normal style have to reach the shared lists even when no cell carries a format,
// since the style's entry refers to them by id.
TEST(StylesTable, NormalsOwnPartsAreInterned) {
    Workbook wb = bare();
    CellFormat own;
    own.font = "Arial";
    own.fill = Rgb{9, 9, 9};
    own.number_format = NumberFormat::Number{true, 2};
    own.borders.bottom = {{BorderStyle::Thin, Rgb{}}};
    // The fifth flag is off, and the expected entry has no applyAlignment and no alignment
    // element, unlike the Normal written for a workbook without one.
    wb.styles["Normal"] = CellStyle{"Normal", own, 0, {true, true, true, true, false}};
    const std::string xml = Styles::build(wb).to_xml();
    // Normal's own font and border are at index 1 and its fill at 2, so the fixed entries keep
    // their places ahead of them.
    EXPECT_NE(xml.find("<cellStyleXfs count=\"1\"><xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\" "
                       "borderId=\"1\" "
                       "applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" "
                       "applyBorder=\"1\"/></cellStyleXfs>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<name val=\"Arial\"/>"), std::string::npos);
}

}  // namespace
}  // namespace xlsx_core::write
