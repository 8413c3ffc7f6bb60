/*
 * Checks the selection commands against small sheets built in each test: which cells a range
 * lists, how it is labelled, where moving and extending land, and what clearing removes. The
 * helpers turn A1 names into coordinates and a pair of names into a grid state, so most tests are
 * tables of a starting selection and the expected result. Moves run through the real edit and
 * scroll code, so committing an open edit and scrolling are checked along with them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/grid/editor.hpp"
#include "app/grid/state.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::value::CellValue;

// The right and bottom edges of the view, passed to the commands for scrolling.
constexpr float kRight = 1100;
constexpr float kBottom = 670;

// The parse result is dereferenced unchecked, so the name must be a valid one.
Coord at(const char* a1) {
    return *Coord::parse_a1(a1);
}

// The first name becomes the anchor and the second the cursor, unsorted, so a test can pass a
// range dragged backwards.
GridState range(const char* a, const char* b, SelKind kind = SelKind::Cells) {
    GridState g;
    g.anchor = at(a);
    g.cursor = at(b);
    g.kind = kind;
    return g;
}

TEST(SelectionCells, SmallRangesListEveryCellLargeOnesOnlyStoredCells) {
    Sheet sheet("S");
    sheet.set_value({5, 5}, CellValue::number(1));
    sheet.set_value({300, 5}, CellValue::number(2));
    sheet.set_value({5, 300}, CellValue::number(3));
    // 256 by 256 is 65536 positions, the largest range that still lists its empty cells.
    const SelRange square{{0, 0}, {255, 255}, SelKind::Cells};
    const auto listed = square.cells(sheet);
    ASSERT_EQ(listed.size(), 65536u);
    EXPECT_EQ(listed.front(), (Coord{0, 0}));
    EXPECT_EQ(listed[1], (Coord{0, 1}));
    EXPECT_EQ(listed.back(), (Coord{255, 255}));
    // One more row makes 65792 positions, so only stored cells are listed. Of the three, {300, 5}
    // lies below the range and {5, 300} to its right. The corners are given in reverse to check
    // the sorting too.
    EXPECT_EQ((SelRange{{256, 255}, {0, 0}, SelKind::Cells}.cells(sheet)),
              std::vector<Coord>{(Coord{5, 5})});
    // The corners' rows, 9 and 0, must be ignored for whole columns, or the cell in row index 300
    // would be missed.
    EXPECT_EQ((SelRange{{9, 5}, {0, 5}, SelKind::Columns}.cells(sheet)),
              (std::vector<Coord>{{5, 5}, {300, 5}}));
    EXPECT_EQ((SelRange{{5, 9}, {5, 0}, SelKind::Rows}.cells(sheet)),
              (std::vector<Coord>{{5, 5}, {5, 300}}));
    // The expected order is row by row: {5, 300} comes before {300, 5}.
    EXPECT_EQ((SelRange{{}, {}, SelKind::All}.cells(sheet)),
              (std::vector<Coord>{{5, 5}, {5, 300}, {300, 5}}));
    EXPECT_TRUE((SelRange{{}, {}, SelKind::All}.cells(Sheet("empty")).empty()));
}

TEST(SelectionCells, OverlappingRangesGiveEachCellOnceInOrder) {
    GridState g = range("B2", "C3");
    // Both ranges hold B2, so four cells and four cells give seven. The extra range lies before
    // the current one, which shows that the result is sorted and not just joined.
    g.extra_ranges.push_back({at("A1"), at("B2"), SelKind::Cells});
    EXPECT_EQ(
        g.selected_cells(Sheet("S")),
        (std::vector<Coord>{at("A1"), at("B1"), at("A2"), at("B2"), at("C2"), at("B3"), at("C3")}));
}

TEST(SelectionLabel, NamesTheCurrentRange) {
    struct Case {
        GridState grid;
        std::string label;
    };
    // C5 to A2 and A5 to C2 are opposite diagonals of one block and must read the same. The last
    // cell of the grid checks the largest row and column names.
    const Case cases[] = {
        {range("B3", "B3"), "B3"},
        {range("C5", "A2"), "A2:C5"},
        {range("A5", "C2"), "A2:C5"},
        {range("D1", "B1", SelKind::Columns), "B:D"},
        {[] {
             GridState g;
             g.anchor = g.cursor = {2, 0};
             g.kind = SelKind::Rows;
             return g;
         }(),
         "3:3"},
        {range("A1", "A1", SelKind::All), "All"},
        {range("XFD1048576", "XFD1048576"), "XFD1048576"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.grid.selection_label(), c.label);
}

TEST(SelectionMoves, StepsStopAtEveryEdgeOfTheGrid) {
    struct Case {
        const char* from;
        int64_t rows, cols;
        const char* to;
    };
    // The INT64 limits would overflow if added to an index directly. The B2 case with INT64_MIN
    // rows and one column also shows that each axis is clamped by itself: the row stops at 1 while
    // the column still advances to C.
    const Case cases[] = {
        {"A1", -1, 0, "A1"},
        {"A1", 0, -1, "A1"},
        {"C3", -5, -9, "A1"},
        {"A1048576", 1, 0, "A1048576"},
        {"XFD1", 0, 1, "XFD1"},
        {"XFC1048575", 1000, 1000, "XFD1048576"},
        {"A1", INT64_MAX, INT64_MAX, "XFD1048576"},
        {"B2", INT64_MIN, 1, "C1"},
        {"B2", INT64_MAX, INT64_MAX, "XFD1048576"},
    };
    Sheet sheet("S");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        GridState moved = range(c.from, c.from);
        move_selection(moved, sheet, c.rows, c.cols, kRight, kBottom);
        EXPECT_EQ(moved.anchor, at(c.to));
        EXPECT_EQ(moved.cursor, at(c.to));
        // The cursor starts where the moved selection did, so both commands must reach the same
        // cell, while the anchor stays at B2.
        GridState extended = range("B2", c.from);
        extend_selection(extended, sheet, c.rows, c.cols, kRight, kBottom);
        EXPECT_EQ(extended.anchor, at("B2"));
        EXPECT_EQ(extended.cursor, at(c.to));
    }
}

TEST(SelectionMoves, MergedBlocksAreLeftFromTheirFarEdgeAndEnteredWhole) {
    Sheet sheet("S");
    sheet.add_merge({at("B2"), at("C4")});
    struct Case {
        const char* from;
        int64_t rows, cols;
        const char* anchor;
        const char* cursor;
    };
    // The last two cases start outside the block and step onto it; the others start inside. From
    // C3, a step left counts from column B but keeps row 3, so it ends at A3.
    const Case cases[] = {
        {"B2", 1, 0, "B5", "B5"},   // from row 4, the block's last
        {"B2", 0, 1, "D2", "D2"},   // from column C
        {"B2", -1, 0, "B1", "B1"},  // from the first row
        {"C3", 0, -1, "A3", "A3"},  // from the first column
        {"A3", 0, 1, "B2", "C4"},   // onto the block: all of it
        {"C5", -1, 0, "B2", "C4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        GridState g = range(c.from, c.from);
        // A leftover extra range, so that the check below proves a plain move drops it.
        g.extra_ranges.push_back({at("H8"), at("H9"), SelKind::Cells});
        move_selection(g, sheet, c.rows, c.cols, kRight, kBottom);
        EXPECT_EQ(g.anchor, at(c.anchor));
        EXPECT_EQ(g.cursor, at(c.cursor));
        EXPECT_TRUE(g.extra_ranges.empty());
        EXPECT_EQ(g.kind, SelKind::Cells);
    }
}

TEST(SelectionMoves, ExtendingWholeRowsStartsACellRangeAtTheAnchor) {
    GridState g;
    g.anchor = {3, 0};
    g.cursor = {5, 0};
    g.kind = SelKind::Rows;
    Sheet sheet("S");
    // The cursor was on row index 5, but the new range must stay on the anchor's row, 3.
    extend_selection(g, sheet, 0, 2, kRight, kBottom);
    EXPECT_EQ(g.kind, SelKind::Cells);
    EXPECT_EQ(g.anchor, (Coord{3, 0}));
    EXPECT_EQ(g.cursor, (Coord{3, 2}));
}

TEST(SelectionMoves, TheNewCellIsScrolledIntoView) {
    GridState g = range("A1", "A1");
    Sheet sheet("S");
    // A hundred rows at the default height don't fit in the view, so it has to scroll; going back
    // to the first row must bring the offset to exactly 0.
    move_selection(g, sheet, 100, 0, kRight, kBottom);
    EXPECT_GT(g.scroll_y, 0.0f);
    move_selection(g, sheet, -100, 0, kRight, kBottom);
    EXPECT_EQ(g.scroll_y, 0.0f);
}

// The edit is stored in the cell it was opened on, before the selection
// leaves it; one of another sheet is handed to the frame.
TEST(SelectionMoves, AnOpenEditIsCommittedFirst) {
    // Both commands must commit, so the same steps run once for each.
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "extend" : "move");
        Sheet sheet("S");
        GridState g = range("B2", "B2");
        begin_edit(g, sheet, "=1+1");
        if (extend) {
            extend_selection(g, sheet, 1, 0, kRight, kBottom);
        } else {
            move_selection(g, sheet, 1, 0, kRight, kBottom);
        }
        EXPECT_FALSE(g.editing);
        EXPECT_TRUE(g.changed);
        // The leading equals sign marks the text as a formula and isn't part of what is stored.
        EXPECT_EQ(sheet.value(at("B2")), CellValue::formula("1+1"));
        EXPECT_EQ(g.cursor, at("B3"));

        // Opened on the first sheet while the second is shown.
        begin_edit(g, sheet, "x");
        // The edit belongs to sheet 0, but the command is given the sheet now shown. Its text must
        // not land there; it waits in remote_edit with the index of its own sheet.
        g.sheet = 1;
        Sheet shown("T");
        if (extend) {
            extend_selection(g, shown, 0, 1, kRight, kBottom);
        } else {
            move_selection(g, shown, 0, 1, kRight, kBottom);
        }
        EXPECT_FALSE(g.editing);
        EXPECT_TRUE(shown.cells.empty());
        ASSERT_TRUE(g.remote_edit);
        EXPECT_EQ(g.remote_edit->text, "x");
        EXPECT_EQ(g.remote_edit->sheet, 0u);
    }
}

TEST(SelectionRanges, SelectMergedAndAddRange) {
    Sheet sheet("S");
    sheet.add_merge({at("B2"), at("C4")});
    GridState g = range("A1", "B1");
    // Adding a range keeps the former one, A1:B1, among the extras and starts the new one as a
    // single cell.
    g.add_range(6, 2, SelKind::Cells);
    ASSERT_EQ(g.extra_ranges.size(), 1u);
    EXPECT_EQ(g.extra_ranges[0], (SelRange{at("A1"), at("B1"), SelKind::Cells}));
    EXPECT_EQ(g.anchor, (Coord{6, 2}));
    EXPECT_EQ(g.cursor, (Coord{6, 2}));
    // {3, 2} is C4, the block's last cell, yet the anchor must go to its first, B2.
    g.select_merged(sheet, 3, 2);
    EXPECT_EQ(g.anchor, at("B2"));
    EXPECT_EQ(g.cursor, at("C4"));
    EXPECT_TRUE(g.extra_ranges.empty());
    g.select_merged(sheet, 9, 9);
    EXPECT_EQ(g.anchor, (Coord{9, 9}));
    EXPECT_EQ(g.cursor, (Coord{9, 9}));
}

// Stores a value at every position, so whatever a clear removes shows up as a gap.
Sheet filled(uint32_t rows, uint32_t cols) {
    Sheet s("S");
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) s.set_value({r, c}, CellValue::number(r * 10 + c));
    }
    return s;
}

// Lists coordinates in the sheet's own order, row by row, which the expected lists have to follow.
std::vector<Coord> stored(const Sheet& s) {
    std::vector<Coord> out;
    for (const auto& [c, cell] : s.cells) out.push_back(c);
    return out;
}

TEST(SelectionClear, RemovesTheSelectedCellsAndNothingElse) {
    struct Case {
        GridState grid;
        std::vector<Coord> left;
    };
    // The anchor lies below the cursor, so clearing has to sort them to remove rows 2 and 3.
    GridState rows;
    rows.anchor = {2, 0};
    rows.cursor = {1, 0};
    rows.kind = SelKind::Rows;
    GridState cols;
    cols.anchor = cols.cursor = {0, 1};
    cols.kind = SelKind::Columns;
    // The current cell A1 and the extra range C3:C4 must both be cleared, the latter from reversed
    // corners.
    GridState multi = range("A1", "A1");
    multi.extra_ranges.push_back({at("C4"), at("C3"), SelKind::Cells});
    const Case cases[] = {
        {rows, {at("A1"), at("B1"), at("C1"), at("A4"), at("B4"), at("C4")}},
        {cols, {at("A1"), at("C1"), at("A2"), at("C2"), at("A3"), at("C3"), at("A4"), at("C4")}},
        {multi,
         {at("B1"), at("C1"), at("A2"), at("B2"), at("C2"), at("A3"), at("B3"), at("A4"),
          at("B4")}},
        {range("A1", "A1", SelKind::All), {}},
    };
    for (const Case& c : cases) {
        // A fresh sheet for each case, since clearing changes it.
        Sheet s = filled(4, 3);
        // The note, row height and merge must outlive the cells, even when B2 itself is cleared or
        // the whole sheet is selected.
        s.set_note(at("B2"), {"me", "kept"});
        s.row_heights.set(1, 30);
        s.add_merge({at("A1"), at("B2")});
        clear_selection(c.grid, s);
        EXPECT_EQ(stored(s), c.left);
        EXPECT_TRUE(s.note(at("B2")));
        EXPECT_EQ(s.row_heights.run_count(), 1u);
        EXPECT_EQ(s.merges.size(), 1u);
    }
}

}  // namespace
}  // namespace app::grid
