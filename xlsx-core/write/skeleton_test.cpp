/*
 * Pins down the exact text the writer produces for cell references, escaped strings and the small
 * parts that tie a package together. Parts are mostly compared as whole strings, so a changed
 * attribute order or a lost newline fails a test, while tests about one feature search the text
 * for a fragment. The workbook tests build a model in memory, pass it to the writer function and
 * check the string that comes back. Sheet numbers and relationship ids recur in the content types,
 * the workbook part and its relationships, so a change to the numbering has to be made in all of
 * those expected texts together.
 */
#include <gtest/gtest.h>

#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {
namespace {

using sheet_model::Workbook;
using sheet_model::coord::Coord;

// The line feed after the declaration belongs to the expected text, since the parts below are
// compared byte for byte.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Every column A..XFD, with the first and last rows, against the sheet
// model's own letters.
TEST(CellReferences, EveryColumnAndTheRowLimits) {
    // Coordinates count from 0 while the written reference counts rows from 1, so row 9 is the
    // first one here whose number takes two digits ("10").
    for (uint32_t col = 0; col < sheet_model::coord::MAX_COLS; ++col) {
        for (const uint32_t row : {0u, 9u, sheet_model::coord::MAX_ROWS - 1}) {
            std::string got;
            // The call appends to the string it is given, so a fresh string is needed for each
            // coordinate.
            detail::append_ref(got, Coord{row, col});
            // An assert ends the test at the first mismatch; with three rows for each column, a
            // single bug could otherwise print thousands of failures.
            ASSERT_EQ(got, sheet_model::coord::col_to_letters(col) + std::to_string(row + 1));
        }
    }
}

TEST(EscapeXml, TableOfCases) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Some literals are split after a hex escape because the escape would take a following hex
    // digit with it: "\x01b" is one character, not two. The explicit lengths 4 and 7 count every
    // character, and the 7 is what carries the text past its embedded NUL. In the invalid UTF-8
    // cases each bad byte gets its own U+FFFD, so the two bytes of a cut-off euro sign give two of
    // them.
    const Case cases[] = {
        {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
        {"say \"hi\" > 2", "say &quot;hi&quot; &gt; 2"},
        // A carriage return would read back as a line feed.
        {"tab\tline\ncr\r", "tab\tline\ncr&#13;"},
        {"", ""},
        {"plain text", "plain text"},
        // Characters XML cannot carry take the _xHHHH_ form ...
        {std::string("a\x01"
                     "b\x1F",
                     4),
         "a_x0001_b_x001F_"},
        {std::string("nul\0end", 7), "nul_x0000_end"},
        // ... and a literal one keeps its underscore escaped, so it reads back as written.
        {"_x0041_", "_x005F_x0041_"},
        {"a_x00ff_b", "a_x005F_x00ff_b"},
        {"_x004_ _xZZZZ_ _x", "_x004_ _xZZZZ_ _x"},
        {"snake_case_x", "snake_case_x"},
        // Valid UTF-8 is copied; bytes that are not UTF-8 become U+FFFD.
        {"Grüße €𝄞", "Grüße €𝄞"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"nonchar\xEF\xBF\xBF", "nonchar_xFFFF_"},
    };
    // The input is printed on failure because the cases share one line and could not be told apart
    // otherwise.
    for (const auto& c : cases) EXPECT_EQ(escape_xml(c.in), c.out) << c.in;
}

TEST(EscapeXml, AttributeValuesKeepLineBreaksAndTabs) {
    std::string out;
    // An XML parser turns a raw tab or line break inside an attribute into a space, so these are
    // written as character references here, unlike in element text above. The input also puts a
    // literal _x0041_ right before a control character: the first gets its underscore escaped and
    // the second becomes _x0002_, giving two underscores in a row.
    append_escaped_attribute(out, "a\tb\nc\r\n_x0041_\x02\"");
    EXPECT_EQ(out, "a&#9;b&#10;c&#13;&#10;_x005F_x0041__x0002_&quot;");
}

TEST(ContentTypes, TwoSheetsWithoutNotesOrTables) {
    // The arguments are the number of sheets, the numbers of the sheets with notes, and the number
    // of tables. With no notes, the default entry for the vml extension is absent too.
    EXPECT_EQ(content_types(2, {}, 0),
              DECL +
                  "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"rels\" "
                  "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                  "<Override PartName=\"/xl/workbook.xml\" "
                  "ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                  "<Override PartName=\"/xl/styles.xml\" "
                  "ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                  "<Override PartName=\"/xl/sharedStrings.xml\" "
                  "ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
                  "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                  "ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                  "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
                  "ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                  "</Types>");
}

TEST(ContentTypes, NotesAndTables) {
    // Three sheets, notes on the first and third, and two tables. Comment parts carry the number
    // of their sheet, so the numbers may have gaps, while tables are numbered from 1 without
    // regard to sheets.
    const std::string text = content_types(3, {1, 3}, 2);
    EXPECT_NE(
        text.find("<Default Extension=\"vml\" "
                  "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"),
        std::string::npos);
    const auto c1 = text.find("PartName=\"/xl/comments1.xml\"");
    const auto c3 = text.find("PartName=\"/xl/comments3.xml\"");
    const auto t2 = text.find(
        "PartName=\"/xl/tables/table2.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"");
    // The overrides come in a fixed order: sheets, then comments, then tables.
    EXPECT_LT(text.find("/xl/worksheets/sheet3.xml"), c1);
    EXPECT_LT(c1, c3);
    EXPECT_LT(c3, t2);
    // The second sheet has no notes, so no part may be announced for it.
    EXPECT_EQ(text.find("comments2"), std::string::npos);
    EXPECT_EQ(text.find(".vml\""), std::string::npos);  // the drawings are covered by the default
}

TEST(Relationships, Workbook) {
    const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // Sheets take rId1 up to the sheet count, and styles and shared strings follow with the next
    // two ids. The workbook part refers to its sheets by these same ids, so the sheets have to
    // come first.
    EXPECT_EQ(
        workbook_rels(3),
        DECL +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
            R +
            "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"" +
            R +
            "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"" +
            R +
            "worksheet\" Target=\"worksheets/sheet3.xml\"/>"
            "<Relationship Id=\"rId4\" Type=\"" +
            R +
            "styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rId5\" Type=\"" +
            R +
            "sharedStrings\" Target=\"sharedStrings.xml\"/>"
            "</Relationships>");
}

TEST(Relationships, Sheet) {
    const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string OPEN =
        DECL +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // The sheet number 3 names the drawing and the comments part, while the tables are given by
    // their own numbers. Ids run on in writing order: drawing, comments, then the tables from
    // rId3.
    EXPECT_EQ(sheet_rels_xml(3, true, {4, 5}),
              OPEN + "<Relationship Id=\"rId1\" Type=\"" + R +
                  "vmlDrawing\" Target=\"../drawings/vmlDrawing3.vml\"/>"
                  "<Relationship Id=\"rId2\" Type=\"" +
                  R +
                  "comments\" Target=\"../comments3.xml\"/>"
                  "<Relationship Id=\"rId3\" Type=\"" +
                  R +
                  "table\" Target=\"../tables/table4.xml\"/>"
                  "<Relationship Id=\"rId4\" Type=\"" +
                  R +
                  "table\" Target=\"../tables/table5.xml\"/>"
                  "</Relationships>");
    // Without notes the ids start at the first table, so a table's id depends on whether the sheet
    // has notes.
    EXPECT_EQ(sheet_rels_xml(1, false, {4, 5}), OPEN + "<Relationship Id=\"rId1\" Type=\"" + R +
                                                    "table\" Target=\"../tables/table4.xml\"/>"
                                                    "<Relationship Id=\"rId2\" Type=\"" +
                                                    R +
                                                    "table\" Target=\"../tables/table5.xml\"/>"
                                                    "</Relationships>");
    // With nothing to refer to, the result is still a complete part with an empty root element.
    EXPECT_EQ(sheet_rels_xml(1, false, {}), OPEN + "</Relationships>");
}

// A new workbook already holds one sheet, "Sheet1", so adding one makes two.
Workbook two_sheets() {
    Workbook wb;
    wb.sheets.push_back(sheet_model::Sheet("Data"));
    return wb;
}

TEST(WorkbookXml, WholePart) {
    Workbook wb = two_sheets();
    wb.sheets[1].hidden = true;
    wb.active_index = 7;  // beyond the last sheet: written as the last one
    // The tab index counts from 0 while sheetId and the relationship ids count from 1, so the
    // second sheet is tab 1 but sheetId 2 and rId2.
    EXPECT_EQ(workbook_xml(wb),
              DECL +
                  "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                  "<bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
                  "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
                  "<sheet name=\"Data\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
                  "</sheets></workbook>");
}

TEST(WorkbookXml, DefinedNameReferences) {
    struct Case {
        std::string sheet;
        Coord start, end;
        std::string content;
    };
    // Coordinates are row then column, from 0: {1, 1} to {8, 3} is $B$2:$D$9. Equal corners are
    // written as a single cell. In a quoted name an apostrophe is first doubled and then escaped
    // for XML, so It's ends up with two &apos; in the middle and one at either end.
    const Case cases[] = {
        {"Sheet_1", {0, 0}, {0, 0}, "Sheet_1!$A$1"},
        {"Q1 Data", {1, 1}, {8, 3}, "&apos;Q1 Data&apos;!$B$2:$D$9"},
        {"It's", {0, 0}, {0, 0}, "&apos;It&apos;&apos;s&apos;!$A$1"},
        // Names that would read back as a number or a cell reference are quoted.
        {"2024", {0, 0}, {0, 0}, "&apos;2024&apos;!$A$1"},
        {"AB12", {0, 27}, {0, 27}, "&apos;AB12&apos;!$AB$1"},
        {"", {0, 0}, {0, 0}, "&apos;&apos;!$A$1"},
    };
    for (const auto& c : cases) {
        Workbook wb;
        wb.sheets[0].name = c.sheet;
        // The key is in capitals but the text written is the name kept in the value, "Total". The
        // 0 is the index of the sheet the name points to.
        wb.names["TOTAL"] = {"Total", 0, c.start, c.end};
        EXPECT_NE(workbook_xml(wb).find("<definedNames><definedName name=\"Total\">" + c.content +
                                        "</definedName></definedNames>"),
                  std::string::npos)
            << c.sheet << "\n"
            << workbook_xml(wb);
    }
}

TEST(WorkbookXml, NameOnMissingSheetIsLeftOut) {
    Workbook wb;
    // Index 5 is past the single sheet. The name is dropped, but the enclosing element is still
    // written because the workbook has names.
    wb.names["GONE"] = {"Gone", 5, {0, 0}, {0, 0}};
    EXPECT_NE(workbook_xml(wb).find("</sheets><definedNames></definedNames></workbook>"),
              std::string::npos);
    // A second, valid name shows that a dropped one does not take its neighbours with it.
    wb.names["B"] = {"b", 0, {0, 0}, {1, 1}};
    EXPECT_NE(
        workbook_xml(wb).find(
            "<definedNames><definedName name=\"b\">Sheet1!$A$1:$B$2</definedName></definedNames>"),
        std::string::npos);
}

TEST(PackageRels, FixedText) {
    const std::string text = package_rels();
    EXPECT_EQ(text.size(), 296u);
    // The target has no leading slash because it is resolved from the package root.
    EXPECT_EQ(
        text,
        DECL +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
}

}  // namespace
}  // namespace xlsx_core::write
