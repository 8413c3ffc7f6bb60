#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xlsx-core/write.hpp"

namespace xlsx_core::write {
namespace {

using sheet_model::Sheet;
using sheet_model::Workbook;
using sheet_model::format::CellFormat;
using sheet_model::format::Rgb;
using sheet_model::value::CellValue;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string OPEN =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
const std::string OPEN_R =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
const std::string FORMAT_PR = "<sheetFormatPr defaultColWidth=\"8.43\" defaultRowHeight=\"15\"/>";

// The worksheet part of the workbook's first sheet, with its own tables.
std::string write_first(const Workbook& wb, bool notes = false, size_t tables = 0) {
    const auto strings = SharedStrings::build(wb.sheets);
    const auto styles = Styles::build(wb);
    return worksheet_xml(wb.sheets[0], strings, styles, notes, tables);
}

// The text between the start tag and "</worksheet>".
std::string body(const std::string& part, const std::string& open = OPEN) {
    EXPECT_EQ(part.substr(0, DECL.size() + open.size()), DECL + open);
    return part.substr(DECL.size() + open.size(), part.size() - DECL.size() - open.size() - 12);
}

TEST(WorksheetXml, EmptySheet) {
    Workbook wb;
    EXPECT_EQ(write_first(wb), DECL + OPEN + FORMAT_PR + "<sheetData></sheetData></worksheet>");
}

TEST(WorksheetXml, NumberAndText) {
    Workbook wb;
    wb.sheets[0].set_value({0, 0}, CellValue::number(1));
    wb.sheets[0].set_value({0, 1}, CellValue::text("x"));
    EXPECT_EQ(write_first(wb),
              DECL + OPEN + "<dimension ref=\"A1:B1\"/>" + FORMAT_PR +
                  "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
                  "</row></sheetData></worksheet>");
}

TEST(WorksheetXml, CellTexts) {
    CellFormat bold;
    bold.bold = true;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CellValue value;
        bool styled;
        std::string cell;
    };
    const Case cases[] = {
        {CellValue::number(0.1), false, "<c r=\"B2\"><v>0.1</v></c>"},
        {CellValue::number(1e-7), false, "<c r=\"B2\"><v>0.0000001</v></c>"},
        {CellValue::number(2.0), false, "<c r=\"B2\"><v>2</v></c>"},
        {CellValue::number(-3), false, "<c r=\"B2\"><v>-3</v></c>"},
        {CellValue::number(1e21), false, "<c r=\"B2\"><v>1000000000000000000000</v></c>"},
        {CellValue::number(-0.0), false, "<c r=\"B2\"><v>-0</v></c>"},
        {CellValue::number(std::nan("")), false, "<c r=\"B2\" t=\"e\"><v>#NUM!</v></c>"},
        {CellValue::number(-inf), false, "<c r=\"B2\" t=\"e\"><v>#NUM!</v></c>"},
        {CellValue::boolean(true), true, "<c r=\"B2\" s=\"1\" t=\"b\"><v>1</v></c>"},
        {CellValue::boolean(false), false, "<c r=\"B2\" t=\"b\"><v>0</v></c>"},
        {CellValue::error("#DIV/0!"), false, "<c r=\"B2\" t=\"e\"><v>#DIV/0!</v></c>"},
        {CellValue(), true, "<c r=\"B2\" s=\"1\"/>"},
        {CellValue::formula("A1<B1&\"x\""), false,
         "<c r=\"B2\"><f>A1&lt;B1&amp;&quot;x&quot;</f></c>"},
        {CellValue::formula("SUM(A1:A3)", CellValue::number(6)), false,
         "<c r=\"B2\"><f>SUM(A1:A3)</f><v>6</v></c>"},
        {CellValue::formula("A1&\"!\"", CellValue::text("a<b")), false,
         "<c r=\"B2\" t=\"str\"><f>A1&amp;&quot;!&quot;</f><v>a&lt;b</v></c>"},
        {CellValue::formula("A1>0", CellValue::boolean(true)), true,
         "<c r=\"B2\" s=\"1\" t=\"b\"><f>A1&gt;0</f><v>1</v></c>"},
        {CellValue::formula("1/0", CellValue::error("#DIV/0!")), false,
         "<c r=\"B2\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"},
        {CellValue::formula("EXP(1000)", CellValue::number(inf)), false,
         "<c r=\"B2\" t=\"e\"><f>EXP(1000)</f><v>#NUM!</v></c>"},
        // Errors only this program knows are left out of the cached result.
        {CellValue::formula("A2", CellValue::error("#CIRC!")), false, "<c r=\"B2\"><f>A2</f></c>"},
    };
    for (const auto& c : cases) {
        Workbook wb;
        if (c.styled) wb.sheets[0].set_format({1, 1}, bold);
        wb.sheets[0].set_value({1, 1}, c.value);
        EXPECT_EQ(body(write_first(wb)), "<dimension ref=\"A1:B2\"/>" + FORMAT_PR +
                                             "<sheetData><row r=\"2\">" + c.cell +
                                             "</row></sheetData>")
            << c.cell;
    }
}

TEST(WorksheetXml, DimensionTakesEachMaximumAlone) {
    Workbook wb;
    wb.sheets[0].set_value({9, 2}, CellValue::number(1));
    wb.sheets[0].set_value({1, 4}, CellValue::number(2));
    EXPECT_NE(write_first(wb).find("<dimension ref=\"A1:E10\"/>"), std::string::npos);
}

TEST(WorksheetXml, FrozenPanesAndTabColour) {
    struct Case {
        uint32_t rows, cols;
        std::string pane;
    };
    const Case cases[] = {
        {3, 0,
         "<pane ySplit=\"3\" topLeftCell=\"A4\" activePane=\"bottomRight\" state=\"frozen\"/>"},
        {0, 2,
         "<pane xSplit=\"2\" topLeftCell=\"C1\" activePane=\"bottomRight\" state=\"frozen\"/>"},
        {1, 1,
         "<pane xSplit=\"1\" ySplit=\"1\" topLeftCell=\"B2\" activePane=\"bottomRight\" "
         "state=\"frozen\"/>"},
    };
    for (const auto& c : cases) {
        Workbook wb;
        wb.sheets[0].frozen_rows = c.rows;
        wb.sheets[0].frozen_cols = c.cols;
        wb.sheets[0].tab_color = Rgb{0x12, 0xAB, 0x0};
        EXPECT_EQ(body(write_first(wb)),
                  "<sheetPr><tabColor rgb=\"FF12AB00\"/></sheetPr>"
                  "<sheetViews><sheetView workbookViewId=\"0\">" +
                      c.pane + "</sheetView></sheetViews>" + FORMAT_PR + "<sheetData></sheetData>");
    }
}

TEST(WorksheetXml, ColumnRuns) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    for (uint32_t c = 1; c <= 3; ++c) s.col_widths[c] = 12;  // B:D
    s.col_widths[4] = 12.5f;                                 // E
    s.hidden_cols = {6, 7};                                  // G, H
    s.col_widths[7] = 20;
    s.col_widths[9] = 12;  // J and K differ by less than the tolerance
    s.col_widths[10] = 12.0000005f;
    s.default_col_width = 10;
    s.default_row_height = 20.25f;
    EXPECT_EQ(body(write_first(wb)),
              "<sheetFormatPr defaultColWidth=\"10\" defaultRowHeight=\"20.25\"/><cols>"
              "<col min=\"2\" max=\"4\" width=\"12\" customWidth=\"1\"/>"
              "<col min=\"5\" max=\"5\" width=\"12.5\" customWidth=\"1\"/>"
              "<col min=\"7\" max=\"7\" hidden=\"1\"/>"
              "<col min=\"8\" max=\"8\" width=\"20\" customWidth=\"1\" hidden=\"1\"/>"
              "<col min=\"10\" max=\"11\" width=\"12\" customWidth=\"1\"/>"
              "</cols><sheetData></sheetData>");
}

// Widths and heights are kept as 32-bit floats and written as the
// shortest decimal that reads back as the same float: as the file wrote
// them, so that a save of a sheet nobody touched says what the file said.
TEST(WorksheetXml, SizesAreWrittenAsTheFileWroteThem) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    s.col_widths[0] = 8.43f;
    s.col_widths[1] = 10.71f;
    s.col_widths[2] = 13.57f;
    s.col_widths[3] = 20.14f;
    s.default_col_width = 9.140625f;
    s.default_row_height = 14.4f;
    s.row_heights.set(0, 15.75f);
    s.row_heights.set(1, 12.6f);
    s.row_heights.set(2, 409.0f);
    s.custom_row_heights = {1};
    EXPECT_EQ(body(write_first(wb)),
              "<sheetFormatPr defaultColWidth=\"9.140625\" defaultRowHeight=\"14.4\"/><cols>"
              "<col min=\"1\" max=\"1\" width=\"8.43\" customWidth=\"1\"/>"
              "<col min=\"2\" max=\"2\" width=\"10.71\" customWidth=\"1\"/>"
              "<col min=\"3\" max=\"3\" width=\"13.57\" customWidth=\"1\"/>"
              "<col min=\"4\" max=\"4\" width=\"20.14\" customWidth=\"1\"/></cols>"
              "<sheetData><row r=\"1\" ht=\"15.75\"></row>"
              "<row r=\"2\" ht=\"12.6\" customHeight=\"1\"></row>"
              "<row r=\"3\" ht=\"409\"></row></sheetData>");
}

// Every width written reads back, as a double narrowed to a float, as
// the float it was: the tiniest and largest, a subnormal, and the one
// float below 410 whose shortest text narrows to its neighbour that way
// and is written exactly instead.
TEST(WorksheetXml, EveryWidthWrittenReadsBackAsItself) {
    const float widths[] = {0.0f,   0.1f,  1.0f / 3,        255.0f, 1e-7f,
                            1e-45f, 3e38f, 0x1.5c87fap-84f, 8.43f};
    for (const float w : widths) {
        Workbook wb;
        wb.sheets[0].col_widths[0] = w;
        const std::string part = write_first(wb);
        const std::string open = "<col min=\"1\" max=\"1\" width=\"";
        const size_t at = part.find(open);
        ASSERT_NE(at, std::string::npos) << w;
        const std::string text =
            part.substr(at + open.size(), part.find('"', at + open.size()) - at - open.size());
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(static_cast<float>(std::stod(text)), w) << text;
    }
}

TEST(WorksheetXml, RowsCarryHeightsAndHiddenFlags) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    s.set_value({0, 0}, CellValue::number(1));
    s.row_heights.set(0, 30);
    s.custom_row_heights = {0};
    s.set_value({2, 0}, CellValue::number(3));
    s.filter_hidden_rows = {2};
    s.hidden_rows = {4};                 // no cells: an empty row keeps the flag
    s.row_heights.set(6, 8.5f);          // no cells: an empty row keeps the height
    s.set_format({5, 3}, CellFormat{});  // default format and no value: not stored at all
    EXPECT_EQ(
        body(write_first(wb)),
        "<dimension ref=\"A1:A3\"/>" + FORMAT_PR +
            "<sheetData><row r=\"1\" ht=\"30\" customHeight=\"1\"><c r=\"A1\"><v>1</v></c></row>"
            "<row r=\"3\" hidden=\"1\"><c r=\"A3\"><v>3</v></c></row>"
            "<row r=\"5\" hidden=\"1\"></row>"
            "<row r=\"7\" ht=\"8.5\"></row></sheetData>");
}

// A sheet of many cells is written in bands of rows on several threads; the
// text is the one a single writer makes, row after row, with the heights
// and hidden flags of rows inside and between the bands.
TEST(WorksheetXml, LargeSheetWrittenInBandsReadsInOrder) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    constexpr uint32_t ROWS = 260'000;
    for (uint32_t r = 0; r < ROWS; ++r) {
        if (r % 1000 == 7) continue;  // rows without cells between the others
        s.set_value({r, 0}, CellValue::number(r));
        s.set_value({r, 2}, CellValue::number(2 * r));
    }
    for (const uint32_t r : {0u, 124'999u, 125'000u, 125'007u, 250'007u, 259'999u, 400'000u})
        s.row_heights.set(r, 20);
    s.hidden_rows = {7, 125'001, 300'000};
    std::string want = "<sheetData>";
    for (uint32_t r = 0; r <= 400'000; ++r) {
        const bool cells = r < ROWS && r % 1000 != 7;
        const bool height = s.row_heights.contains(r);
        const bool hidden = s.hidden_rows.contains(r);
        if (!cells && !height && !hidden) continue;
        const std::string n = std::to_string(r + 1);
        want += "<row r=\"" + n + "\"";
        if (height) want += " ht=\"20\"";
        if (hidden) want += " hidden=\"1\"";
        want += '>';
        if (cells) {
            want += "<c r=\"A" + n + "\"><v>" + std::to_string(r) + "</v></c><c r=\"C" + n +
                    "\"><v>" + std::to_string(2 * r) + "</v></c>";
        }
        want += "</row>";
    }
    want += "</sheetData>";
    const std::string got = write_first(wb);
    const size_t from = got.find("<sheetData>");
    ASSERT_NE(from, std::string::npos);
    EXPECT_TRUE(got.compare(from, want.size(), want) == 0);
    EXPECT_EQ(got.substr(from + want.size()), "</worksheet>");
}

// The bands of a large sheet take each text cell's entry from the indices
// the table kept while it was built, from the band's first text cell on:
// the text is the one looking every text up gives, band edges inside rows
// and rows without texts included.
TEST(WorksheetXml, LargeSheetTextsFromKeptIndices) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    for (uint32_t r = 0; r < 30'000; ++r) {
        s.set_value({r, 0}, CellValue::number(r));
        if (r % 11 == 0) continue;  // rows without texts
        s.set_value({r, 1}, CellValue::text("t" + std::to_string(r % 13)));
        s.set_value({r, 2}, CellValue::text("u" + std::to_string(r)));
        s.set_value({r, 3 + r % 4}, CellValue::text("v" + std::to_string(r % 29)));
    }
    const auto strings = SharedStrings::build(wb.sheets);
    ASSERT_NE(strings.cell_indices(s), nullptr);
    // A table built from a copy of the sheets kept no indices for `s`.
    const std::vector<Sheet> copy = wb.sheets;
    const auto looked_up = SharedStrings::build(copy);
    ASSERT_EQ(looked_up.cell_indices(s), nullptr);
    const auto styles = Styles::build(wb);
    ASSERT_GT(worksheet_part(s, strings, styles, false, 0).count, 2u);
    EXPECT_TRUE(worksheet_xml(s, strings, styles, false, 0) ==
                worksheet_xml(s, looked_up, styles, false, 0));
}

TEST(WorksheetXml, NonFiniteSizesAreLeftOut) {
    // A size that is not a number would make the part unreadable; it counts
    // as not set.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Workbook wb;
    Sheet& s = wb.sheets[0];
    s.default_col_width = nan;
    s.default_row_height = -inf;
    s.col_widths = {{0, nan}, {1, inf}, {2, 7}};
    s.hidden_cols = {1};
    s.row_heights = {{0, 0, nan}, {3, 3, inf}};
    s.set_value({0, 0}, CellValue::number(1));
    EXPECT_EQ(body(write_first(wb)),
              "<dimension ref=\"A1:A1\"/>" + FORMAT_PR +
                  "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/>"
                  "<col min=\"3\" max=\"3\" width=\"7\" customWidth=\"1\"/></cols>"
                  "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>");
}

TEST(WorksheetXml, MergesNotesAndTables) {
    Workbook wb;
    wb.sheets[0].add_merge({{0, 0}, {1, 2}});
    wb.sheets[0].add_merge({{5, 1}, {5, 3}});
    const std::string merges =
        "<mergeCells count=\"2\"><mergeCell ref=\"A1:C2\"/><mergeCell ref=\"B6:D6\"/></mergeCells>";
    EXPECT_EQ(body(write_first(wb, true, 2), OPEN_R),
              FORMAT_PR + "<sheetData></sheetData>" + merges +
                  "<legacyDrawing r:id=\"rId1\"/><tableParts count=\"2\"><tablePart r:id=\"rId3\"/>"
                  "<tablePart r:id=\"rId4\"/></tableParts>");
    EXPECT_EQ(body(write_first(wb, false, 2), OPEN_R),
              FORMAT_PR + "<sheetData></sheetData>" + merges +
                  "<tableParts count=\"2\"><tablePart r:id=\"rId1\"/><tablePart "
                  "r:id=\"rId2\"/></tableParts>");
}

TEST(WorksheetXmlDeathTest, TextMissingFromTheTableStops) {
    Workbook wb;
    wb.sheets[0].set_value({0, 0}, CellValue::text("x"));
    const SharedStrings empty;
    const auto styles = Styles::build(wb);
    EXPECT_DEATH((void)worksheet_xml(wb.sheets[0], empty, styles, false, 0),
                 "all text interned during build");
}

}  // namespace
}  // namespace xlsx_core::write
