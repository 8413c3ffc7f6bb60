// Row and column structure commands on a document: what follows an inserted
// or deleted block (cells, formulas on every sheet, defined names, tables
// with their filters, merges, frozen panes), freezing, hiding and unhiding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "app/commands_test_support.hpp"
#include "sheet-model/memory.hpp"

namespace app {
namespace {

using formula::shift::Shift;
using grid::SelKind;
using sheet_model::Table;
using testing::at;
using testing::expect_no_step;
using testing::expect_one_step;
using testing::formula;
using testing::select;
using testing::shown;
using testing::type;

// Builds a shift of whole rows. The position is counted from 0, so rows(4, 2, false) inserts two
// rows above sheet row 5 and rows(4, 4, true) deletes sheet rows 5 to 8. The leading field stays
// empty, and the tests below see such a shift act on the active sheet.
Shift rows(uint32_t at, uint32_t count, bool del) {
    return Shift{std::nullopt, at, count, false, del};
}
// The same for columns, again counted from 0: cols(1, 1, false) inserts one column before B. The
// two flags differ in meaning, first columns rather than rows, then delete rather than insert.
Shift cols(uint32_t at, uint32_t count, bool del) {
    return Shift{std::nullopt, at, count, true, del};
}

// Two sheets, the first active.
Document two_sheets() {
    // The blank document brings the first sheet, which formulas below address as Sheet1. The
    // active index is left on it.
    Document doc = Document::blank();
    doc.workbook.sheets.emplace_back("Other");
    return doc;
}

// The rows (or columns) a range spans along one axis.
std::pair<uint32_t, uint32_t> rows_of(sheet_model::Coord a, sheet_model::Coord b) {
    return {a.row, b.row};
}

// Looks the name up by its key in the workbook's map. The tests define names in mixed case and ask
// for them in capitals, since that is how the map keys them. A name that a deletion removed gives
// nullopt, which compares unequal to any pair of rows.
std::optional<std::pair<uint32_t, uint32_t>> name_rows(const Document& doc, const char* key) {
    const auto it = doc.workbook.names.find(key);
    if (it == doc.workbook.names.end()) return std::nullopt;
    return rows_of(it->second.start, it->second.end);
}

// Inserts two rows at row 4. An end at or below row 4 moves down by two and an end above it stays,
// so a range across that line grows (Big, 2 to 9, becomes 2 to 11) and a range starting on it
// moves whole (Small, 4 to 6, becomes 6 to 8).
TEST(ApplyShift, InsertedRowsGrowAndMoveTablesMergesAndNames) {
    Document doc = two_sheets();
    auto& sheet = doc.workbook.active();
    // The fields after the two corners are the filters, then the header row, banded rows and
    // totals row flags. Both corners belong to the table.
    sheet.tables.push_back(Table{"Big", {2, 0}, {9, 1}, {}, true, true, false});
    sheet.tables.push_back(Table{"Small", {4, 3}, {6, 4}, {}, true, true, false});
    sheet.add_merge({{0, 0}, {1, 1}});
    sheet.add_merge({{5, 6}, {7, 6}});
    ASSERT_TRUE(doc.workbook.define_name("Here", 0, {3, 0}, {4, 0}));
    // The second argument is the sheet index. This name has the same rows as the one before but
    // lies on the other sheet, so it must not follow the shift.
    ASSERT_TRUE(doc.workbook.define_name("Elsewhere", 1, {3, 0}, {4, 0}));
    // A5 is row 4, the first row to move, so its value must turn up in A7 and leave A5 empty.
    type(doc, {{"A5", "7"}});
    expect_one_step(doc, [&] { doc.apply_shift(rows(4, 2, false)); });
    const auto& s = doc.workbook.active();
    EXPECT_EQ(rows_of(s.tables[0].start, s.tables[0].end), std::pair(2u, 11u));
    EXPECT_EQ(rows_of(s.tables[1].start, s.tables[1].end), std::pair(6u, 8u));
    EXPECT_EQ(rows_of(s.merges[0].first, s.merges[0].second), std::pair(0u, 1u));
    EXPECT_EQ(rows_of(s.merges[1].first, s.merges[1].second), std::pair(7u, 9u));
    // The start, row 3, lies above the insert and stays, while the end, row 4, is pushed to 6.
    EXPECT_EQ(name_rows(doc, "HERE"), std::pair(3u, 6u));
    EXPECT_EQ(name_rows(doc, "ELSEWHERE"), std::pair(3u, 4u));
    EXPECT_EQ(shown(doc, "A7"), "7");
    EXPECT_EQ(shown(doc, "A5"), "");
}

// Deletes rows 4 to 7. A range that begins above the block and ends in it is cut to end at row 3,
// one that begins in it and ends below restarts at row 4, one wholly inside disappears, and one
// wholly below moves up by four.
TEST(ApplyShift, DeletedRowsCutRangesAtTheBlockAndRemoveThoseInsideIt) {
    Document doc = two_sheets();
    // Only the first entry spells out the tuple type; the braced entries are converted to it.
    for (const auto& [name, first, last] : {std::tuple("Across", 2u, 5u),
                                            {"Inside", 5u, 6u},
                                            {"Into", 6u, 10u},
                                            {"Below", 9u, 12u}}) {
        ASSERT_TRUE(doc.workbook.define_name(name, 0, {first, 0}, {last, 1}));
    }
    auto& sheet = doc.workbook.active();
    sheet.tables.push_back(Table{"Cut", {2, 0}, {5, 1}, {}, true, false, false});
    // Covers exactly the deleted rows 4 to 7, the boundary case in which nothing of the table
    // remains.
    sheet.tables.push_back(Table{"Gone", {4, 3}, {7, 4}, {}, true, false, false});
    sheet.add_merge({{3, 6}, {5, 7}});
    expect_one_step(doc, [&] { doc.apply_shift(rows(4, 4, true)); });
    EXPECT_EQ(name_rows(doc, "ACROSS"), std::pair(2u, 3u));  // ends before the block
    EXPECT_EQ(name_rows(doc, "INSIDE"), std::nullopt);
    // From 6 to 10, the rows 8 to 10 survive and move up by four, which gives 4 to 6.
    EXPECT_EQ(name_rows(doc, "INTO"), std::pair(4u, 6u));
    EXPECT_EQ(name_rows(doc, "BELOW"), std::pair(5u, 8u));
    const auto& s = doc.workbook.active();
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(rows_of(s.tables[0].start, s.tables[0].end), std::pair(2u, 3u));
    // The merge is cut from three rows to one but still spans two columns, so it remains a merge.
    ASSERT_EQ(s.merges.size(), 1u);
    EXPECT_EQ(rows_of(s.merges[0].first, s.merges[0].second), std::pair(3u, 3u));
}

// Formulas are typed on both sheets, then two rows are deleted on the first. References to that
// sheet must be rewritten wherever the formula lives, and the results recalculated within the same
// undo step.
TEST(ApplyShift, FormulasOnEverySheetFollowAndAreRecalculated) {
    Document doc = two_sheets();
    type(doc, {{"A1", "1"},
               {"A2", "2"},
               {"A3", "3"},
               {"A4", "4"},
               {"A5", "5"},
               {"B1", "=SUM(A1:A4)"},
               {"B2", "=A3"},
               {"B7", "=A5*10"}});
    // Typing goes to the active sheet, so the second sheet is made active for its formulas. The
    // index must return to 0 before the shift, which would otherwise act on the wrong sheet.
    doc.workbook.active_index = 1;
    type(doc, {{"A1", "=Sheet1!A5"}, {"A2", "=SHEET1!A2:A4"}, {"A3", "=A5"}});
    doc.workbook.active_index = 0;
    expect_one_step(doc, [&] { doc.apply_shift(rows(2, 2, true)); });  // rows 3 and 4
    struct Case {
        size_t sheet;
        const char* cell;
        std::string formula;
    };
    // Each formula is looked up where its cell is after the deletion: the one typed in B7 is now
    // in B5. The sheet name keeps the spelling it was typed with, and SHEET1 still counts as a
    // reference to Sheet1.
    const Case cases[] = {
        {0, "B1", "=SUM(A1:A2)"},  // ends before the deleted rows
        {0, "B2", "=#REF!"},        {0, "B5", "=A3*10"}, {1, "A1", "=Sheet1!A3"},
        {1, "A2", "=SHEET1!A2:A2"}, {1, "A3", "=A5"},  // its own sheet: unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(formula(doc, c.sheet, c.cell), c.formula) << c.cell;
    // Only A1 and A2 are left in the sum, 1 + 2.
    EXPECT_EQ(shown(doc, "B1"), "3");
    EXPECT_EQ(shown(doc, "B2"), "#REF!");
    // The 5 typed in A5 is now in A3, and 5 * 10 gives 50.
    EXPECT_EQ(shown(doc, "B5"), "50");
}

TEST(ApplyShift, FrozenPanesFollow) {
    struct Case {
        Shift shift;
        uint32_t frozen;
    };
    // Three rows are frozen, 0 to 2. An insert among them adds its count (3 + 2 = 5), while an
    // insert at row 3, just below them, adds nothing. A deletion takes away just the frozen rows
    // it covers: rows 2 to 5 include one of them, which leaves 2.
    const Case cases[] = {
        {rows(1, 2, false), 5},
        {rows(3, 2, false), 3},
        {rows(0, 1, true), 2},
        {rows(5, 1, true), 3},
        // Rows 2 and 3 of three frozen: only row 1 stays frozen.
        {rows(1, 2, true), 1},
        {rows(2, 4, true), 2},
    };
    for (const Case& c : cases) {
        Document doc = Document::blank();
        doc.workbook.active().frozen_rows = 3;
        type(doc, {{"A1", "x"}});
        doc.apply_shift(c.shift);
        EXPECT_EQ(doc.workbook.active().frozen_rows, c.frozen);
    }
}

// A table over A1:C6 whose filter on column B hides "x".
Document filtered_table() {
    Document doc = Document::blank();
    type(doc, {{"A1", "Key"},
               {"B1", "Tag"},
               {"C1", "N"},
               {"A2", "a"},
               {"B2", "x"},
               {"A3", "b"},
               {"B3", "y"},
               {"A4", "c"},
               {"B4", "x"},
               {"A5", "d"},
               {"B5", "y"},
               {"A6", "e"},
               {"B6", "x"}});
    auto& sheet = doc.workbook.active();
    // The filter's key is the column's offset from the table's left edge, not its sheet column,
    // and its value is the set of hidden texts. Offset 1 is column B here because the table starts
    // at A.
    sheet.tables.push_back(Table{"T", {0, 0}, {5, 2}, {{1, {{"x"}}}}, true, true, false});
    // Setting a filter hides nothing by itself; this call works out the hidden rows from the
    // cells.
    sheet.apply_filters();
    return doc;
}

// A filter's key changes when a column is inserted or deleted inside the table before it, but not
// when the table moves as a whole. The hidden rows must match the cells' new places after each
// shift.
TEST(ApplyShift, TableFiltersFollowTheirRowsAndColumns) {
    using Rows = std::set<uint32_t>;
    // Checks the starting point first: "x" stands in B2, B4 and B6, which are rows 1, 3 and 5.
    ASSERT_EQ(filtered_table().workbook.active().filter_hidden_rows, (Rows{1, 3, 5}));
    struct Case {
        Shift shift;
        Rows hidden;
        std::map<uint32_t, sheet_model::ColumnFilter> filters;
    };
    const sheet_model::ColumnFilter x{{"x"}};
    // For the first case, the row inserted at 2 pushes hidden rows 3 and 5 to 4 and 6, and the new
    // row is not hidden as its cell in B is not "x". In the second, rows 1 and 2 go, and 3 and 5
    // become 1 and 3.
    const Case cases[] = {
        {rows(2, 1, false), {1, 4, 6}, {{1, x}}},  // a row inserted above row 3
        {rows(1, 2, true), {1, 3}, {{1, x}}},      // rows 2 and 3 deleted
        {cols(1, 1, false), {1, 3, 5}, {{2, x}}},  // a column inserted before B
        {cols(0, 1, true), {1, 3, 5}, {{0, x}}},   // column A deleted
        {cols(1, 1, true), {}, {}},                // the filtered column deleted
        {cols(0, 2, false), {1, 3, 5}, {{1, x}}},  // the whole table moves right
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh table, so that shifts do not add up.
        Document shifted = filtered_table();
        shifted.apply_shift(c.shift);
        const auto& s = shifted.workbook.active();
        ASSERT_EQ(s.tables.size(), 1u);
        EXPECT_EQ(s.tables[0].filters, c.filters) << c.shift.at << " " << c.shift.columns;
        EXPECT_EQ(s.filter_hidden_rows, c.hidden) << c.shift.at << " " << c.shift.columns;
    }
}

TEST(ApplyShift, NothingForACountOfZeroOrAnInsertOffTheGrid) {
    Document doc = Document::blank();
    type(doc, {{"A1", "1"}});
    expect_no_step(doc, [&] { doc.apply_shift(rows(0, 0, false)); });
    expect_no_step(doc, [&] { doc.apply_shift(cols(0, 0, true)); });
    // With the last row of the grid in use, inserting a row anywhere above would push this cell
    // off the grid, so the insert is refused.
    type(doc, {{"A1048576", "last"}});
    expect_no_step(doc, [&] { doc.apply_shift(rows(5, 1, false)); });
    // The document has one sheet, so index 7 points at none and the shift must do nothing.
    doc.workbook.active_index = 7;
    expect_no_step(doc, [&] { doc.apply_shift(rows(0, 1, false)); });
}

// Every row of the grid at one custom height, as formatting whole rows
// leaves a sheet: rows still go in and out (the height pushed past the last
// row goes), undo and redo bring the runs back, and neither the edit nor
// its undo steps hold anything row by row.
TEST(ApplyShift, RowsOfTheWholeGridAtOneHeightTakeInsertsAndDeletesAsRuns) {
    // The last row counted from 0; the runs below include both of their ends.
    constexpr uint32_t kLast = sheet_model::coord::MAX_ROWS - 1;
    using Heights = sheet_model::RowRuns<float>;
    using Marks = sheet_model::RowMarks;
    struct Case {
        Shift shift;
        Heights heights;
        Marks custom;
    };
    // After the insert, rows 5 and 6 are new and carry no height, so the run splits around them.
    // After the deletion the two parts meet and must join into one run, ending two rows earlier
    // because nothing fills the bottom of the grid.
    const Case cases[] = {
        {rows(5, 2, false), {{0, 4, 20.0f}, {7, kLast, 20.0f}}, {{0, 4, {}}, {7, kLast, {}}}},
        {rows(5, 2, true), {{0, kLast - 2, 20.0f}}, {{0, kLast - 2, {}}}},
    };
    for (const Case& c : cases) {
        Document doc = Document::blank();
        type(doc, {{"A9", "9"}});
        auto& sheet = doc.workbook.active();
        sheet.row_heights.set(0, kLast, 20.0f);
        // The mark for a custom height is kept apart from the height itself, so both are set over
        // the whole grid and both must follow the shift.
        sheet.custom_row_heights.insert(0, kLast);
        const uint64_t before = sheet_model::memory::allocated();
        expect_one_step(doc, [&] { doc.apply_shift(c.shift); });
        const uint64_t after = sheet_model::memory::allocated();
        // The smaller of the two counts is subtracted so that a drop in memory gives 0 instead of
        // wrapping around as an unsigned number. The bound is 1 MiB, which even one byte for each
        // of the grid's 1,048,576 rows would reach.
        EXPECT_LT(after - std::min(after, before), uint64_t{1} << 20) << c.shift.delete_;
        const auto& s = doc.workbook.active();
        EXPECT_EQ(s.row_heights, c.heights) << c.shift.delete_;
        EXPECT_EQ(s.custom_row_heights, c.custom) << c.shift.delete_;
        EXPECT_EQ(shown(doc, c.shift.delete_ ? "A7" : "A11"), "9");
    }
}

TEST(Freeze, FreezesAboveAndLeftOfTheSelectionAndScrollsHome) {
    struct Case {
        const char* anchor;
        const char* cursor;
        SelKind kind;
        uint32_t rows, cols;
    };
    // The freeze counts come from the top left corner of the selection, whichever end is the
    // anchor: C4 to E9 and E9 to C4 both freeze 3 rows and 2 columns. Whole rows freeze no
    // columns, whole columns no rows, and the whole sheet neither, even with the anchor on C4.
    const Case cases[] = {
        {"C4", "E9", SelKind::Cells, 3, 2},   {"E9", "C4", SelKind::Cells, 3, 2},
        {"A1", "A1", SelKind::Cells, 0, 0},   {"A6", "A4", SelKind::Rows, 3, 0},
        {"D1", "C1", SelKind::Columns, 0, 2}, {"C4", "C4", SelKind::All, 0, 0},
    };
    for (const Case& c : cases) {
        Document doc = Document::blank();
        doc.workbook.active().frozen_rows = 9;  // so that every case changes something
        select(doc, c.anchor, c.cursor, c.kind);
        doc.grid.scroll_x = 50;
        doc.grid.scroll_y = 70;
        expect_one_step(doc, [&] { doc.freeze_panes(); });
        EXPECT_EQ(doc.workbook.active().frozen_rows, c.rows) << c.anchor;
        EXPECT_EQ(doc.workbook.active().frozen_cols, c.cols) << c.anchor;
        EXPECT_EQ(doc.grid.scroll_x, 0.0f);
        EXPECT_EQ(doc.grid.scroll_y, 0.0f);
    }
    Document doc = Document::blank();
    doc.workbook.active().frozen_rows = 2;
    doc.workbook.active().frozen_cols = 1;
    doc.grid.scroll_y = 70;
    expect_one_step(doc, [&] { doc.unfreeze_panes(); });
    EXPECT_EQ(doc.workbook.active().frozen_rows, 0u);
    EXPECT_EQ(doc.workbook.active().frozen_cols, 0u);
    // Unlike freezing, unfreezing leaves the scroll position alone.
    EXPECT_EQ(doc.grid.scroll_y, 70.0f);
}

// A selection of cells hides its columns, not its rows: B2 to C3 hides columns 1 and 2. Rows are
// hidden only when whole rows are selected.
TEST(Hide, RowsOrColumnsOfTheSelectionAndRecalculates) {
    struct Case {
        const char* anchor;
        const char* cursor;
        SelKind kind;
        sheet_model::RowMarks rows;
        std::set<uint32_t> cols;
    };
    const Case cases[] = {
        {"B2", "C3", SelKind::Cells, {}, {1, 2}},
        {"A4", "A2", SelKind::Rows, {1, 2, 3}, {}},
        {"D1", "D1", SelKind::Columns, {}, {3}},
    };
    for (const Case& c : cases) {
        Document doc = Document::blank();
        // SUBTOTAL with 109 leaves hidden rows out of the sum, so the result shows whether hiding
        // recalculates: 7 before, 0 once rows 2 to 4 are hidden.
        type(doc, {{"A1", "=SUBTOTAL(109,A2:A4)"}, {"A2", "1"}, {"A3", "2"}, {"A4", "4"}});
        select(doc, c.anchor, c.cursor, c.kind);
        expect_one_step(doc, [&] { doc.hide_selection(); });
        EXPECT_EQ(doc.workbook.active().hidden_rows, c.rows);
        EXPECT_EQ(doc.workbook.active().hidden_cols, c.cols);
        if (c.kind == SelKind::Rows) {
            EXPECT_EQ(shown(doc, "A1"), "0");
        }
    }
    // The whole sheet hides nothing, yet it is a recorded, marked edit.
    Document doc = Document::blank();
    select(doc, "A1", "A1", SelKind::All);
    doc.hide_selection();
    EXPECT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_TRUE(doc.modified);
    EXPECT_TRUE(doc.workbook.active().hidden_cols.empty());
}

TEST(Unhide, ShowsTheHiddenOnesInAndAroundTheSelection) {
    struct Case {
        const char* anchor;
        const char* cursor;
        SelKind kind;
        sheet_model::RowMarks rows;  // left hidden
        std::set<uint32_t> cols;
    };
    // The search reaches one row or column past the selection on both sides. Selecting D, column
    // 3, covers columns 2 to 4 and so shows 2 but not 7. As with hiding, a selection of cells acts
    // on columns and leaves the rows as they were.
    const Case cases[] = {
        {"A5", "A5", SelKind::Rows, {0, 9}, {2, 7}},  // row 4 shows row 3 next to it
        {"A3", "A3", SelKind::Rows, {0, 9}, {2, 7}},  // and so does row 2
        {"D1", "D1", SelKind::Cells, {0, 3, 9}, {7}},
        {"A1", "A1", SelKind::All, {}, {}},
    };
    for (const Case& c : cases) {
        Document doc = Document::blank();
        auto& sheet = doc.workbook.active();
        sheet.hidden_rows = {0, 3, 9};
        sheet.hidden_cols = {2, 7};
        // Row 5 is hidden by a filter, not by hand. It borders the selected row 4 in the first
        // case, yet unhiding must leave it hidden, as it must for the whole sheet.
        sheet.filter_hidden_rows = {5};
        select(doc, c.anchor, c.cursor, c.kind);
        expect_one_step(doc, [&] { doc.unhide_selection(); });
        EXPECT_EQ(doc.workbook.active().hidden_rows, c.rows) << c.anchor;
        EXPECT_EQ(doc.workbook.active().hidden_cols, c.cols) << c.anchor;
        EXPECT_EQ(doc.workbook.active().filter_hidden_rows, std::set<uint32_t>{5});
    }
    // Nothing hidden: the step is recorded but the document stays unmarked.
    Document doc = Document::blank();
    doc.unhide_selection();
    EXPECT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_FALSE(doc.modified);
}

}  // namespace
}  // namespace app
