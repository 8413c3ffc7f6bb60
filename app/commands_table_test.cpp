// Table commands: inserting over the selection or the filled block,
// removing, header and totals rows, rows and columns inside a table, and
// the refusals that keep other tables' cells in place.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/commands_test_support.hpp"

namespace app {
namespace {

using sheet_model::Table;
using testing::at;
using testing::expect_no_step;
using testing::expect_one_step;
using testing::formula;
using testing::select;
using testing::shown;
using testing::type;

// Name, Qty and Price over A1:C1 with four rows of numbers below.
void data(Document& doc) {
    // The figures matter to the totals checked below: Qty adds up to 11, and to 10 once the ink
    // row is deleted. Each text in column A occurs once, so a filter on it hides a single row.
    type(doc, {{"A1", "Name"},
               {"B1", "Qty"},
               {"C1", "Price"},
               {"A2", "pen"},
               {"B2", "2"},
               {"C2", "1.5"},
               {"A3", "ink"},
               {"B3", "1"},
               {"C3", "4"},
               {"A4", "pad"},
               {"B4", "5"},
               {"C4", "3"},
               {"A5", "cap"},
               {"B5", "3"},
               {"C5", "2"}});
}

// The data as a table over A1:C5 with a header row.
App with_table() {
    App app;
    data(app.doc());
    // One selected cell makes the command take the whole filled block around it. The anchor stays
    // on A1, in the header row, so tests that need a data row must select one themselves.
    select(app.doc(), "A1", "A1");
    app.insert_table();
    return app;
}

// The reference points into the sheet's list of tables and may dangle once that list or the
// document changes, so the tests ask again after each command. An index past the end throws.
const Table& table(const App& app, size_t i = 0) {
    return app.doc().workbook.active().tables.at(i);
}

// Writes both corners in A1 notation, the last row and column included, so the expected ranges
// read as a user would type them.
std::string range_of(const Table& t) {
    return sheet_model::coord::to_a1(t.start) + ":" + sheet_model::coord::to_a1(t.end);
}

// The active cell is in the middle of the data, so the block has to be found in all directions.
// The header row follows from the first row holding nothing but text.
TEST(InsertTable, CoversTheFilledBlockAroundTheActiveCell) {
    App app;
    data(app.doc());
    select(app.doc(), "B3", "B3");
    expect_one_step(app.doc(), [&] { app.insert_table(); });
    ASSERT_EQ(app.doc().workbook.active().tables.size(), 1u);
    EXPECT_EQ(table(app).name, "Table1");
    EXPECT_EQ(range_of(table(app)), "A1:C5");
    EXPECT_TRUE(table(app).header_row);
    EXPECT_TRUE(table(app).banded_rows);
    EXPECT_FALSE(table(app).totals_row);
    EXPECT_EQ(shown(app.doc(), "B2"), "2");  // cells untouched
    // The selection still lies in the new table, so the block found now overlaps it and the second
    // insert is refused.
    expect_no_step(app.doc(), [&] { app.insert_table(); });
}

TEST(InsertTable, TheSelectionPulledInsideTheData) {
    struct Case {
        const char* anchor;
        const char* cursor;
        std::string range;  // empty: no table
        bool header;
    };
    // Ranges larger than one cell are cut to the used cells, so A1 to D9 becomes A1 to C5. E1 to
    // F3 has nothing left after the cut, and F9 alone gives a block of one cell; neither makes a
    // table.
    const Case cases[] = {
        {"A1", "C1", "A1:C1", false},                                // one row: no header
        {"A1", "D9", "A1:C5", true},  {"B2", "C5", "B2:C5", false},  // numbers in the first row
        {"E1", "F3", "", false},                                     // right of the data
        {"F9", "F9", "", false},                                     // an empty cell alone
    };
    for (const Case& c : cases) {
        App app;
        data(app.doc());
        select(app.doc(), c.anchor, c.cursor);
        app.insert_table();
        const auto& tables = app.doc().workbook.active().tables;
        if (c.range.empty()) {
            EXPECT_TRUE(tables.empty()) << c.anchor;
            continue;
        }
        ASSERT_EQ(tables.size(), 1u) << c.anchor;
        EXPECT_EQ(range_of(tables[0]), c.range);
        EXPECT_EQ(tables[0].header_row, c.header) << c.anchor;
    }
    // On a sheet without cells the command returns before it looks for a range.
    App empty;
    select(empty.doc(), "A1", "C3");
    expect_no_step(empty.doc(), [&] { empty.insert_table(); });
}

TEST(InsertTable, NamesAreUniqueAcrossSheetsAndFormulasSeeTheNewTable) {
    App app = with_table();
    // The formula names a table that does not exist yet. Column D stays empty to keep this data
    // apart from the first table.
    type(app.doc(), {{"E1", "x"}, {"E2", "1"}, {"F1", "=SUM(Table2[x])"}});
    EXPECT_NE(shown(app.doc(), "F1"), "1");
    // Both cells are selected outright to keep the formula next to them in F1 out of the table.
    select(app.doc(), "E1", "E2");
    app.insert_table();
    EXPECT_EQ(table(app, 1).name, "Table2");
    // Inserting the table has to recalculate, or F1 would keep the result it had when the name was
    // unknown.
    EXPECT_EQ(shown(app.doc(), "F1"), "1");
}

TEST(RemoveTable, KeepsTheCellsAndShowsWhatItsFiltersHid) {
    App app = with_table();
    auto& sheet = app.doc().workbook.active();
    // Indexing the map creates the filter for the first column. It hides nothing until the filters
    // are applied; then "ink" in A3 hides row 2, counted from 0.
    sheet.tables[0].filters[0].hidden_values = {"ink"};
    sheet.apply_filters();
    ASSERT_EQ(sheet.filter_hidden_rows, std::set<uint32_t>{2});
    // F9 is outside the table, so there is no table to remove and no undo step may appear.
    select(app.doc(), "F9", "F9");
    expect_no_step(app.doc(), [&] { app.remove_table(); });
    select(app.doc(), "B3", "B3");
    expect_one_step(app.doc(), [&] { app.remove_table(); });
    EXPECT_TRUE(app.doc().workbook.active().tables.empty());
    // The filters are applied again after the table is gone, which clears the rows they had
    // hidden.
    EXPECT_TRUE(app.doc().workbook.active().filter_hidden_rows.empty());
    EXPECT_EQ(shown(app.doc(), "A3"), "ink");
}

// The totals row takes the free row 6. Columns with a number among their data rows get a SUBTOTAL
// from the first data row to the row above the totals; the first column, with none, gets the
// label. Switching off erases that row and shrinks the table again.
TEST(TableTotals, OnWritesTheRowBelowOffRemovesIt) {
    App app = with_table();
    select(app.doc(), "B2", "B2");
    expect_one_step(app.doc(), [&] { app.toggle_table_total(); });
    EXPECT_EQ(range_of(table(app)), "A1:C6");
    EXPECT_TRUE(table(app).totals_row);
    EXPECT_EQ(shown(app.doc(), "A6"), "Total");
    EXPECT_EQ(formula(app.doc(), 0, "B6"), "=SUBTOTAL(109,B2:B5)");
    EXPECT_EQ(formula(app.doc(), 0, "C6"), "=SUBTOTAL(109,C2:C5)");
    EXPECT_EQ(shown(app.doc(), "B6"), "11");
    expect_one_step(app.doc(), [&] { app.toggle_table_total(); });
    EXPECT_EQ(range_of(table(app)), "A1:C5");
    EXPECT_FALSE(table(app).totals_row);
    // The cells are erased, not just emptied, so looking them up finds no cell.
    for (const char* c : {"A6", "B6", "C6"}) EXPECT_FALSE(app.doc().workbook.active().cell(at(c)));
}

TEST(TableTotals, ARowInUseBelowMovesDownFirst) {
    App app = with_table();
    // One filled cell under the table's columns is enough to make the command shift those columns
    // down by one row first. D6 lies in the same row but outside A to C, so it must stay.
    type(app.doc(), {{"B6", "keep"}, {"C7", "below"}, {"D6", "aside"}});
    select(app.doc(), "A1", "A1");
    app.toggle_table_total();
    EXPECT_EQ(shown(app.doc(), "B7"), "keep");
    EXPECT_EQ(shown(app.doc(), "C8"), "below");
    EXPECT_EQ(shown(app.doc(), "D6"), "aside");  // outside the table's columns
    EXPECT_EQ(formula(app.doc(), 0, "B6"), "=SUBTOTAL(109,B2:B5)");

    // Only a format below: nothing moves, and the formula keeps the format.
    App formatted = with_table();
    // A cell that has a format but no value and no note does not count as in use, so the totals
    // are written straight into row 6.
    auto f = formatted.doc().workbook.active().format(at("B6"));
    f.italic = true;
    formatted.doc().workbook.active().set_format(at("B6"), f);
    select(formatted.doc(), "A1", "A1");
    formatted.toggle_table_total();
    EXPECT_EQ(formula(formatted.doc(), 0, "B6"), "=SUBTOTAL(109,B2:B5)");
    EXPECT_TRUE(formatted.doc().workbook.active().format(at("B6")).italic);
    // If the row had been shifted, the format would have created a cell here.
    EXPECT_FALSE(formatted.doc().workbook.active().cell(at("B7")));
}

TEST(TableTotals, KeepsAValueOfItsOwnAndIsRefusedAboveAnotherTable) {
    App app = with_table();
    select(app.doc(), "A1", "A1");
    app.toggle_table_total();
    // The totals writer replaces empty cells, formulas and the text "Total". A typed number is
    // none of these, so it survives when the totals are written again.
    type(app.doc(), {{"B6", "5"}});
    write_table_totals(app.doc().workbook.active(), "Table1");
    EXPECT_EQ(shown(app.doc(), "B6"), "5");

    App blocked = with_table();
    type(blocked.doc(), {{"A7", "h"}, {"A8", "1"}});
    // This second table sits at A7 to A8, one free row below the first, and shares column A with
    // it.
    select(blocked.doc(), "A7", "A8");
    blocked.insert_table();
    // With A6 in use, the totals row would have to push the cells below down, and these include
    // the other table's, so the command is refused. Were A6 empty, nothing would have to move.
    type(blocked.doc(), {{"A6", "in use"}});
    select(blocked.doc(), "A1", "A1");
    expect_no_step(blocked.doc(), [&] { blocked.toggle_table_total(); });
    expect_no_step(blocked.doc(), [&] { blocked.table_insert_row(); });
    expect_no_step(blocked.doc(), [&] { blocked.table_delete_row(); });
}

// Totals off must leave a data row: a table that is only its totals row,
// or its header and totals rows, keeps them (nothing recorded), and no table
// command ever leaves a range whose last row is above its first.
TEST(TableTotals, OffIsRefusedWhenNoDataRowWouldRemain) {
    // Without a header over A1:C1, totals on (A1:C2), sheet row 1 deleted:
    // the table is only its totals row.
    App alone;
    type(alone.doc(), {{"A1", "1"}, {"B1", "2"}, {"C1", "3"}});
    select(alone.doc(), "A1", "C1");
    alone.insert_table();
    ASSERT_FALSE(table(alone).header_row);
    alone.toggle_table_total();
    ASSERT_EQ(range_of(table(alone)), "A1:C2");
    // Deletes the sheet's first row, here the table's one data row. This is a document shift and
    // not a table command, so the table is left with nothing but its totals row.
    alone.doc().apply_shift(formula::shift::Shift{std::nullopt, 0, 1, false, true});
    ASSERT_EQ(range_of(table(alone)), "A1:C1");
    select(alone.doc(), "A1", "A1");
    // The test for refusal is end < start + header rows + 1. Here that is 0 < 0 + 0 + 1, so
    // nothing happens.
    expect_no_step(alone.doc(), [&] { alone.toggle_table_total(); });
    EXPECT_EQ(range_of(table(alone)), "A1:C1");
    EXPECT_TRUE(table(alone).totals_row);

    // Header, one data row and totals; the data row deleted leaves header
    // and totals, which stay.
    App two;
    type(two.doc(), {{"A1", "h"}, {"A2", "1"}});
    select(two.doc(), "A1", "A2");
    two.insert_table();
    two.toggle_table_total();
    ASSERT_EQ(range_of(table(two)), "A1:A3");
    // A1 is the header, which the delete command refuses, so the selection has to move to the data
    // row first.
    select(two.doc(), "A2", "A2");
    expect_one_step(two.doc(), [&] { two.table_delete_row(); });
    ASSERT_EQ(range_of(table(two)), "A1:A2");
    // The same sum with a header: the end is row 1, and 1 < 0 + 1 + 1 refuses the change.
    expect_no_step(two.doc(), [&] { two.toggle_table_total(); });
    EXPECT_EQ(range_of(table(two)), "A1:A2");

    // One data row without a header: totals off leaves that row.
    App one;
    type(one.doc(), {{"A1", "1"}, {"B1", "2"}});
    select(one.doc(), "A1", "B1");
    one.insert_table();
    one.toggle_table_total();
    // The table covers rows 0 and 1, and 1 < 0 + 0 + 1 is false, so this is the smallest table
    // without a header that can drop its totals.
    expect_one_step(one.doc(), [&] { one.toggle_table_total(); });
    EXPECT_EQ(range_of(table(one)), "A1:B1");
    EXPECT_FALSE(table(one).totals_row);
}

// A table that ends on the grid's last row or column cannot grow there.
TEST(TableRows, NoRowOrColumnBeyondTheGrid) {
    App app;
    auto& sheet = app.doc().workbook.active();
    // Two by two cells in the grid's bottom right corner, added directly to the sheet because the
    // commands build tables only from filled cells.
    sheet.tables.push_back(Table{"Edge", {grid::kLastRow - 1, grid::kLastCol - 1},
                                 {grid::kLastRow, grid::kLastCol}, {}, false, true, false});
    select(app.doc(), "XFC1048575", "XFC1048575");
    // Confirms that the selection is in the table. Without an active table the commands below
    // would return at once, and the checks would pass without reaching the grid's edge.
    ASSERT_TRUE(app.active_table());
    expect_no_step(app.doc(), [&] { app.table_insert_row(); });
    expect_no_step(app.doc(), [&] { app.table_insert_col(); });
    expect_no_step(app.doc(), [&] { app.toggle_table_total(); });
    EXPECT_EQ(range_of(table(app)), "XFC1048575:XFD1048576");
}

// Without a header row the first row counts as data, so the totals formulas are rewritten to start
// one row higher, C1 instead of C2. Switching the header on again does not bring the dropped
// filters back.
TEST(TableHeader, OffDropsTheFiltersAndTheTotalsStartHigher) {
    App app = with_table();
    select(app.doc(), "A1", "A1");
    app.toggle_table_total();
    app.doc().workbook.active().tables[0].filters[1].hidden_values = {"2"};
    expect_one_step(app.doc(), [&] { app.toggle_table_header(); });
    EXPECT_FALSE(table(app).header_row);
    EXPECT_TRUE(table(app).filters.empty());
    EXPECT_EQ(formula(app.doc(), 0, "C6"), "=SUBTOTAL(109,C1:C5)");
    expect_one_step(app.doc(), [&] { app.toggle_table_header(); });
    EXPECT_TRUE(table(app).header_row);

    // A one-row table takes no header.
    App one;
    type(one.doc(), {{"A1", "1"}, {"B1", "2"}});
    select(one.doc(), "A1", "B1");
    one.insert_table();
    // A table of one row gets no header when inserted, and could not take one later: it would have
    // no row left for data.
    ASSERT_FALSE(table(one).header_row);
    expect_no_step(one.doc(), [&] { one.toggle_table_header(); });
}

TEST(TableRows, InsertAtTheActiveRowOrAfterTheLastDataRow) {
    struct Case {
        const char* active;
        const char* moved_to;  // where the old B3 ends up
        std::string range;
        std::string totals;
    };
    // The table covers A1 to C6 with data in rows 2 to 5. An active row outside the data puts the
    // new row just above the totals, so the old B3 stays; an active data row is itself pushed
    // down, so the old B3 ends up in B4.
    const Case cases[] = {
        {"A1", "B3", "A1:C7", "=SUBTOTAL(109,B2:B6)"},  // from the header: appended
        {"C6", "B3", "A1:C7", "=SUBTOTAL(109,B2:B6)"},  // from the totals row: likewise
        {"B3", "B4", "A1:C7", "=SUBTOTAL(109,B2:B6)"},
    };
    for (const Case& c : cases) {
        App app = with_table();
        select(app.doc(), "A1", "A1");
        app.toggle_table_total();
        select(app.doc(), c.active, c.active);
        expect_one_step(app.doc(), [&] { app.table_insert_row(); });
        EXPECT_EQ(range_of(table(app)), c.range) << c.active;
        // The totals move to row 7 and are written again, so that the formula also covers the new
        // row, even one added below the old data.
        EXPECT_EQ(formula(app.doc(), 0, "B7"), c.totals) << c.active;
        EXPECT_EQ(shown(app.doc(), c.moved_to), "1") << c.active;
    }
}

TEST(TableRows, DeleteOnlyADataRow) {
    App app = with_table();
    select(app.doc(), "A1", "A1");
    app.toggle_table_total();
    // The header row and the totals row are not data rows, so neither can be deleted with this
    // command.
    for (const char* refused : {"A1", "B6"}) {
        select(app.doc(), refused, refused);
        expect_no_step(app.doc(), [&] { app.table_delete_row(); });
    }
    select(app.doc(), "B3", "B3");
    expect_one_step(app.doc(), [&] { app.table_delete_row(); });
    EXPECT_EQ(range_of(table(app)), "A1:C5");
    EXPECT_EQ(shown(app.doc(), "A3"), "pad");
    EXPECT_EQ(formula(app.doc(), 0, "B5"), "=SUBTOTAL(109,B2:B4)");
    // With the ink row gone, 2 + 5 + 3 remain.
    EXPECT_EQ(shown(app.doc(), "B5"), "10");

    App one;
    type(one.doc(), {{"A1", "1"}, {"B1", "2"}});
    select(one.doc(), "A1", "B1");
    one.insert_table();
    // The table's single row cannot be deleted, as no row would remain.
    expect_no_step(one.doc(), [&] { one.table_delete_row(); });
}

TEST(TableColumns, InsertAndDeleteKeepFiltersWithTheirColumns) {
    App app = with_table();
    auto& sheet = app.doc().workbook.active();
    // Filters are keyed by the column's offset in the table, so key 2 is Price. A column inserted
    // at B has to move this key to 3, or the filter would act on Qty.
    sheet.tables[0].filters[2].hidden_values = {"4"};  // Price 4: the ink row
    sheet.apply_filters();
    select(app.doc(), "B2", "B2");
    expect_one_step(app.doc(), [&] { app.table_insert_col(); });
    EXPECT_EQ(range_of(table(app)), "A1:D5");
    EXPECT_EQ(shown(app.doc(), "C1"), "Qty");
    EXPECT_EQ(table(app).filters.count(3), 1u);
    // The filter still hides the ink row after the insert, since its key moved together with the
    // Price cells.
    EXPECT_EQ(app.doc().workbook.active().filter_hidden_rows, std::set<uint32_t>{2});
    select(app.doc(), "D2", "D2");  // the filtered column goes with its filter
    expect_one_step(app.doc(), [&] { app.table_delete_col(); });
    EXPECT_EQ(range_of(table(app)), "A1:C5");
    EXPECT_TRUE(table(app).filters.empty());
    EXPECT_TRUE(app.doc().workbook.active().filter_hidden_rows.empty());

    // A column inserted at the first column: the table keeps its start and
    // the first column's filter moves right with it.
    App first = with_table();
    // The filters are not applied here, so the hidden row checked below comes from the command
    // applying them itself.
    first.doc().workbook.active().tables[0].filters[0].hidden_values = {"ink"};
    select(first.doc(), "A3", "A3");
    first.table_insert_col();
    EXPECT_EQ(range_of(table(first)), "A1:D5");
    EXPECT_EQ(table(first).filters.count(1), 1u);
    EXPECT_EQ(first.doc().workbook.active().filter_hidden_rows, std::set<uint32_t>{2});

    App one;
    type(one.doc(), {{"A1", "h"}, {"A2", "1"}});
    select(one.doc(), "A1", "A2");
    one.insert_table();
    // A table of one column keeps it, as no column would remain.
    expect_no_step(one.doc(), [&] { one.table_delete_col(); });
}

// Inserting or deleting a column shifts the cells to the right within the table's rows. The table
// in E shares rows 1 and 2 with the first, so its cells would move, and both commands are refused
// even though column D is empty.
TEST(TableColumns, RefusedWhenAnotherTableLiesToTheRight) {
    App app = with_table();
    type(app.doc(), {{"E1", "h"}, {"E2", "1"}});
    select(app.doc(), "E1", "E2");
    app.insert_table();
    select(app.doc(), "B2", "B2");
    expect_no_step(app.doc(), [&] { app.table_insert_col(); });
    expect_no_step(app.doc(), [&] { app.table_delete_col(); });
    // The active table depends on the anchor alone: none at Z9, and the first table again at C4.
    select(app.doc(), "Z9", "Z9");
    EXPECT_FALSE(app.active_table());
    select(app.doc(), "C4", "C4");
    ASSERT_TRUE(app.active_table());
    EXPECT_EQ(app.active_table()->name, "Table1");
}

}  // namespace
}  // namespace app
