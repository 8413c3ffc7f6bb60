/*
 * Checks table_xml, which turns a Table and the sheet it lies on into the text of a table part. A
 * test sets header, data or totals cells on a bare Sheet, describes a Table over them, and
 * compares the whole part or a fragment of it. The table holds the range, flags, filters and kept
 * names, while the sheet supplies header texts, totals and the values a filter leaves visible, so
 * both have to agree on positions. Rows and columns count from 0 here and appear as references
 * such as A1:B4 in the output.
 */
#include <gtest/gtest.h>

#include "xlsx-core/write.hpp"

namespace xlsx_core::write {
namespace {

using sheet_model::ColumnFilter;
using sheet_model::Sheet;
using sheet_model::Table;
using sheet_model::coord::Coord;
using sheet_model::value::CellValue;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The helper below sets no style name, so this is the name a Table starts with. The text stops
// before the stripe flags because the tests set those differently.
const std::string STYLE_INFO =
    "<tableStyleInfo name=\"TableStyleMedium2\" showFirstColumn=\"0\" showLastColumn=\"0\" ";

// Both corners belong to the table: {0, 0} to {3, 1} is A1:B4. With a header row and a totals row,
// the data rows are the ones strictly between the first and the last.
Table table(std::string name, Coord start, Coord end, bool header = true, bool totals = false) {
    Table t;
    t.name = std::move(name);
    t.start = start;
    t.end = end;
    t.header_row = header;
    t.totals_row = totals;
    return t;
}

void put(Sheet& s, uint32_t row, uint32_t col, CellValue v) {
    s.set_value({row, col}, std::move(v));
}

// The `name` attributes of the table's columns, in order.
std::vector<std::string> column_names(const std::string& xml) {
    std::vector<std::string> names;
    // The space and id in the key keep it from matching the enclosing tableColumns element.
    const std::string key = "<tableColumn id=\"";
    for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
        // Skips the six characters of the attribute's opening and reads up to the next quote. A
        // quote inside a name is written as &quot; and so cannot end it early; names are returned
        // still escaped.
        const size_t start = xml.find("name=\"", at) + 6;
        names.push_back(xml.substr(start, xml.find('"', start) - start));
    }
    return names;
}

// The id comes from the number passed in, 4, not from the table. Without filters the autoFilter
// element is closed at once but still gives the range.
TEST(TableXml, WholePart) {
    Sheet s("S");
    put(s, 0, 0, CellValue::text("Region"));
    put(s, 0, 1, CellValue::text("Sales"));
    Table t = table("Sales & Co", {0, 0}, {3, 1});
    t.banded_rows = true;
    EXPECT_EQ(
        table_xml(t, 4, s),
        DECL +
            "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"4\" "
            "name=\"Sales &amp; Co\" displayName=\"Sales &amp; Co\" ref=\"A1:B4\"><autoFilter "
            "ref=\"A1:B4\"/>"
            "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"Region\"/><tableColumn "
            "id=\"2\" "
            "name=\"Sales\"/></tableColumns>" +
            STYLE_INFO + "showRowStripes=\"1\" showColumnStripes=\"0\"/></table>");
}

TEST(TableXml, TheTableStyleAndItsOptionsAsKept) {
    Sheet s("S");
    struct Case {
        std::optional<std::string> name;
        bool first, last, rows, columns;
        std::string want;
    };
    // A table without a style keeps its tableStyleInfo element and all four flags, and only the
    // name attribute is dropped.
    const Case cases[] = {
        {"TableStyleLight9", true, false, false, true,
         "<tableStyleInfo name=\"TableStyleLight9\" showFirstColumn=\"1\" showLastColumn=\"0\" "
         "showRowStripes=\"0\" showColumnStripes=\"1\"/>"},
        {"A&B", false, true, true, false,
         "<tableStyleInfo name=\"A&amp;B\" showFirstColumn=\"0\" showLastColumn=\"1\" "
         "showRowStripes=\"1\" showColumnStripes=\"0\"/>"},
        {std::nullopt, false, false, false, false,
         "<tableStyleInfo showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"0\" "
         "showColumnStripes=\"0\"/>"},
    };
    for (const auto& c : cases) {
        Table t = table("T", {0, 0}, {2, 1});
        t.style_name = c.name;
        t.first_column = c.first;
        t.last_column = c.last;
        t.banded_rows = c.rows;
        t.banded_columns = c.columns;
        EXPECT_NE(table_xml(t, 1, s).find(c.want), std::string::npos) << c.want;
    }
}

TEST(TableXml, ColumnNames) {
    struct Case {
        std::vector<CellValue> headers;
        std::vector<std::string> names;
    };
    // Header texts are trimmed. A number, a blank or a formula gives no name, and the column gets
    // Column and its position instead. Clashes are found without regard to case and get the first
    // free number from 2 up, and the numbered names count as taken too: after "a 2" and "a", the
    // header "A" cannot become "A 2" and becomes "A 3". Given names such as Column2 go through the
    // same check.
    const Case cases[] = {
        {{CellValue::text("Region"), CellValue::text("Sales"), CellValue::text("Region")},
         {"Region", "Sales", "Region 2"}},
        {{CellValue::text("sales"), CellValue::text("SALES"), CellValue::text("Sales")},
         {"sales", "SALES 2", "Sales 3"}},
        {{CellValue::number(2024), CellValue::text("  "), CellValue()},
         {"Column1", "Column2", "Column3"}},
        {{CellValue::text(" padded "), CellValue(), CellValue::text("Column2")},
         {"padded", "Column2", "Column2 2"}},
        {{CellValue::text("Column2"), CellValue(), CellValue::formula("1", CellValue::text("f"))},
         {"Column2", "Column2 2", "Column3"}},
        {{CellValue::text("a"), CellValue::text("A"), CellValue::text("a 2")},
         {"a", "A 2", "a 2 2"}},
        {{CellValue::text("a 2"), CellValue::text("a"), CellValue::text("A")}, {"a 2", "a", "A 3"}},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        for (uint32_t i = 0; i < c.headers.size(); ++i) put(s, 0, i, c.headers[i]);
        EXPECT_EQ(column_names(table_xml(table("T", {0, 0}, {3, 2}), 1, s)), c.names);
    }
}

// Names a file gave the columns are written while their header cells show
// what they showed then, escaped as attribute values, and the names the
// header cells give stay clear of them.
TEST(TableXml, ColumnNamesKeptFromAFile) {
    Sheet s("S");
    put(s, 0, 0, CellValue::number(2024));
    put(s, 0, 2, CellValue::text("year"));
    put(s, 0, 3, CellValue::text("changed"));
    Table t = table("T", {0, 0}, {2, 4});
    // Each pair is a kept name and the text its header cell showed at the time. The first still
    // shows 2024, so its name is kept although a number alone would give none. The fourth now
    // shows "changed" and takes that as its name instead of Was. The fifth column has no pair and
    // an unset cell, so it becomes Column5.
    t.column_names = {{"2024", "2024"}, {"Two\nlines & \"more\"", ""}, {"", "year"}, {"Was", "was"}};
    EXPECT_EQ(column_names(table_xml(t, 1, s)),
              (std::vector<std::string>{"2024", "Two&#10;lines &amp; &quot;more&quot;", "year",
                                        "changed", "Column5"}));
    // The new header text equals the kept name of the first column, so it is the header's name
    // that gets the number.
    put(s, 0, 4, CellValue::text("2024"));
    EXPECT_EQ(column_names(table_xml(t, 1, s))[4], "2024 2");
}

TEST(TableXml, WideRowOfEqualHeadersStaysQuick) {
    // As wide as a sheet gets, every header the same text.
    constexpr uint32_t WIDTH = 16384;
    Sheet s("S");
    for (uint32_t i = 0; i < WIDTH; ++i) put(s, 0, i, CellValue::text("x"));
    // The last name needs the number 16384. Trying every number again from 2 for each column would
    // take about 134 million attempts, so the search has to remember how far it got for a text.
    const auto names = column_names(table_xml(table("T", {0, 0}, {1, WIDTH - 1}), 1, s));
    ASSERT_EQ(names.size(), WIDTH);
    EXPECT_EQ(names[0], "x");
    EXPECT_EQ(names[1], "x 2");
    EXPECT_EQ(names[WIDTH - 1], "x 16384");
}

// Without a header row the first row is data: its text does not name the column, and the filter is
// not written because the autoFilter element belongs to the header row.
TEST(TableXml, NoHeaderRow) {
    Sheet s("S");
    put(s, 0, 0, CellValue::text("Ignored"));
    Table t = table("T", {0, 0}, {0, 0}, false);
    t.filters[0] = ColumnFilter{{"x"}};
    EXPECT_EQ(table_xml(t, 1, s),
              DECL +
                  "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "id=\"1\" name=\"T\" "
                  "displayName=\"T\" ref=\"A1:A1\" headerRowCount=\"0\"><tableColumns count=\"1\">"
                  "<tableColumn id=\"1\" name=\"Column1\"/></tableColumns>" +
                  STYLE_INFO + "showRowStripes=\"0\" showColumnStripes=\"0\"/></table>");
}

TEST(TableXml, TotalsRow) {
    Sheet s("S");
    // A column counts as a sum when its formula starts with SUM( or SUBTOTAL(109, in either case.
    // SUBTOTAL(9 in the third column is not recognised and writes no function.
    put(s, 9, 0, CellValue::formula("SUBTOTAL(109,A2:A9)"));
    put(s, 9, 1, CellValue::formula("sum(B2:B9)"));
    put(s, 9, 2, CellValue::formula("SUBTOTAL(9,C2:C9)"));
    // Text in the totals row becomes the label exactly as it stands, spaces included, whereas
    // header texts are trimmed. The number, the empty text and the unset seventh cell give neither
    // a label nor a function.
    put(s, 9, 3, CellValue::text(" Total "));
    put(s, 9, 4, CellValue::number(5));
    put(s, 9, 5, CellValue::text(""));
    const std::string xml = table_xml(table("T", {0, 0}, {9, 6}, true, true), 1, s);
    // The table's range includes the totals row, but the filter range ends one row above it, so
    // that the totals are not filtered as data.
    EXPECT_NE(xml.find("ref=\"A1:G10\" totalsRowCount=\"1\"><autoFilter ref=\"A1:G9\"/>"),
              std::string::npos);
    EXPECT_NE(
        xml.find("<tableColumn id=\"1\" name=\"Column1\" totalsRowFunction=\"sum\"/>"
                 "<tableColumn id=\"2\" name=\"Column2\" totalsRowFunction=\"sum\"/>"
                 "<tableColumn id=\"3\" name=\"Column3\"/>"
                 "<tableColumn id=\"4\" name=\"Column4\" totalsRowLabel=\" Total \"/>"
                 "<tableColumn id=\"5\" name=\"Column5\"/><tableColumn id=\"6\" name=\"Column6\"/>"
                 "<tableColumn id=\"7\" name=\"Column7\"/>"),
        std::string::npos)
        << xml;
}

TEST(TableXml, FiltersListTheVisibleValues) {
    Sheet s("S");
    put(s, 0, 1, CellValue::text("Region"));
    // The null leaves the fourth data row without a cell, which a filter treats as showing the
    // blank text.
    const char* regions[] = {"East", "West", "East", nullptr, "North"};
    for (uint32_t i = 0; i < 5; ++i) {
        if (regions[i]) put(s, i + 1, 1, CellValue::text(regions[i]));
    }
    put(s, 1, 2, CellValue::number(1.5));
    put(s, 2, 2, CellValue::number(2));

    struct Case {
        std::map<uint32_t, ColumnFilter> filters;
        std::string auto_filter;
    };
    // A Table stores the texts a filter hides, and the part lists those that stay visible, in
    // order of first appearance. In column 1 four of the five data rows show a text, so blank="1"
    // is written unless the blank is hidden too. Numbers are matched by the text they display, so
    // hiding "2" leaves 1.5. With everything hidden the filters element stays, but empty.
    const Case cases[] = {
        {{{1, ColumnFilter{{"West"}}}},
         "<filterColumn colId=\"1\"><filters blank=\"1\"><filter val=\"East\"/><filter "
         "val=\"North\"/></filters></filterColumn>"},
        {{{1, ColumnFilter{{"West", ""}}}},
         "<filterColumn colId=\"1\"><filters><filter val=\"East\"/><filter "
         "val=\"North\"/></filters></filterColumn>"},
        {{{1, ColumnFilter{{"West", "", "East", "North"}}}},
         "<filterColumn colId=\"1\"><filters></filters></filterColumn>"},
        {{{2, ColumnFilter{{"2"}}}},
         "<filterColumn colId=\"2\"><filters blank=\"1\"><filter "
         "val=\"1.5\"/></filters></filterColumn>"},
        // A filter on a column the table does not have is not written.
        {{{1, ColumnFilter{{}}}, {7, ColumnFilter{{"x"}}}},
         "<filterColumn colId=\"1\"><filters blank=\"1\"><filter val=\"East\"/><filter "
         "val=\"West\"/>"
         "<filter val=\"North\"/></filters></filterColumn>"},
    };
    for (const auto& c : cases) {
        Table t = table("T", {0, 0}, {5, 2});
        t.filters = c.filters;
        EXPECT_NE(
            table_xml(t, 1, s).find("<autoFilter ref=\"A1:C6\">" + c.auto_filter + "</autoFilter>"),
            std::string::npos)
            << table_xml(t, 1, s);
    }
    // When no filter falls within the table's three columns, the autoFilter element is closed at
    // once, as if there were no filters.
    Table outside = table("T", {0, 0}, {5, 2});
    outside.filters[9] = ColumnFilter{{"x"}};
    EXPECT_NE(table_xml(outside, 1, s).find("<autoFilter ref=\"A1:C6\"/>"), std::string::npos);
}

// A table over the whole grid with a filter on every column: one walk over
// the stored cells finds every column's visible values (visiting each row
// once per column took hours).
TEST(TableXml, WholeGridTableWithEveryColumnFiltered) {
    Sheet s("S");
    put(s, 5, 0, CellValue::text("a"));
    put(s, 6, 0, CellValue::text("b"));
    put(s, 7, 0, CellValue::text("a"));
    put(s, 9, 16383, CellValue::number(3));
    // The cell in the last column makes the walk reach the far edge of the grid, while only four
    // cells are stored in all.
    Table t = table("T", {0, 0}, {sheet_model::coord::MAX_ROWS - 1, 16383});
    for (uint32_t c = 0; c < 16384; ++c) t.filters[c] = ColumnFilter{{"b"}};
    // Column 1 has no cells and now hides the blank, so nothing is visible there. Column 2 has no
    // cells either but hides only "b", so its blank stays visible.
    t.filters[1] = ColumnFilter{{""}};
    const std::string xml = table_xml(t, 1, s);
    // In column 0 the repeated "a" is listed once and "b" is hidden. The rows without a cell add
    // the blank.
    EXPECT_NE(xml.find("<filterColumn colId=\"0\"><filters blank=\"1\"><filter val=\"a\"/>"
                       "</filters></filterColumn><filterColumn colId=\"1\"><filters></filters>"
                       "</filterColumn><filterColumn colId=\"2\"><filters blank=\"1\"></filters>"),
              std::string::npos);
    EXPECT_NE(xml.find("<filterColumn colId=\"16383\"><filters blank=\"1\"><filter val=\"3\"/>"
                       "</filters></filterColumn></autoFilter>"),
              std::string::npos);
}

TEST(TableXml, FilterWithoutDataRows) {
    Sheet s("S");
    // Two rows, one the header and one the totals, leave no data rows. The filter is still
    // written, but with no values and no blank flag, since there is no row to show a blank. Its
    // range ends at the header row, A1:A1.
    Table t = table("T", {0, 0}, {1, 0}, true, true);
    t.filters[0] = ColumnFilter{};
    EXPECT_NE(table_xml(t, 1, s).find(
                  "<autoFilter ref=\"A1:A1\"><filterColumn colId=\"0\"><filters></filters>"
                  "</filterColumn></autoFilter>"),
              std::string::npos);
}

}  // namespace
}  // namespace xlsx_core::write
