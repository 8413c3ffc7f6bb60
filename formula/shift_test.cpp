/*
 * Runs shift_formula over tables of formula text, a shift, the sheet holding the formula and the
 * expected text. The groups cover insertion and deletion along both axes, sheet matching, the edge
 * of the grid, text that does not parse and Python cells. The last test calls apply directly to
 * inspect the fields of the resulting tree.
 */
#include "formula/shift.hpp"

#include <gtest/gtest.h>

namespace formula::shift {
namespace {

// at is zero-based, so rows(4, 2, ...) concerns rows 5 and 6 as a formula writes them.
Shift rows(uint32_t at, uint32_t count, bool del, std::optional<std::string> sheet = "Sheet1") {
    return Shift{std::move(sheet), at, count, false, del};
}
Shift cols(uint32_t at, uint32_t count, bool del) {
    return Shift{"Sheet1", at, count, true, del};
}

struct Case {
    std::string_view text;
    Shift shift;
    std::string_view own_sheet;
    std::string_view want;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The message spells out the shift, since many cases share the same formula text.
        EXPECT_EQ(shift_formula(c.text, c.shift, c.own_sheet), c.want)
            << c.text << " on " << c.own_sheet << (c.shift.delete_ ? " delete " : " insert ")
            << c.shift.count << " at " << c.shift.at;
    }
}

TEST(ShiftFormula, InsertRows) {
    const Shift ins = rows(4, 2, false);  // two rows before row 5
    // Row 5 is the first to move. A1:A4 ends just before the insertion and does not grow, while
    // A1:A10 spans it and does. The SUM case moves nothing, yet loses its spaces because the text
    // is printed anew from the tree.
    check({
        {"A5", ins, "Sheet1", "A7"},
        {"A4", ins, "Sheet1", "A4"},
        {"$A$5", ins, "Sheet1", "$A$7"},
        {"A1:A10", ins, "Sheet1", "A1:A12"},
        {"A5:A10", ins, "Sheet1", "A7:A12"},
        {"A1:A4", ins, "Sheet1", "A1:A4"},
        {"SUM( A1 , A2 )", rows(1000, 1, false), "Sheet1", "SUM(A1,A2)"},
    });
}

TEST(ShiftFormula, DeleteRows) {
    const Shift del = rows(4, 2, true);  // rows 5 and 6
    // Ranges that touch the band at one end shrink to their surviving rows: A1:A5 loses only row 5
    // and ends at A4. A5:A6 is the band itself and has no survivors.
    check({
        {"A5", del, "Sheet1", "#REF!"},
        {"A7", del, "Sheet1", "A5"},
        {"A4", del, "Sheet1", "A4"},
        {"A1:A10", del, "Sheet1", "A1:A8"},
        {"A5:A6", del, "Sheet1", "#REF!"},
        {"A5:A10", del, "Sheet1", "A5:A8"},
        {"A1:A5", del, "Sheet1", "A1:A4"},
        {"A3:A6", del, "Sheet1", "A3:A4"},
        {"$A$3:$B$6", del, "Sheet1", "$A$3:$B$4"},
        {"SUM(A5,B1)", rows(4, 1, true), "Sheet1", "SUM(#REF!,B1)"},
        {"Sheet1!A5+1", del, "Sheet2", "#REF!+1"},
        {"A1:A1", rows(0, 1, true), "Sheet1", "#REF!"},
    });
}

TEST(ShiftFormula, OnlyReferencesIntoTheChangedSheetMove) {
    const Shift ins = rows(4, 2, false);
    // In the first case only the qualified C7 moves, as the bare one belongs to Sheet2. Sheet
    // names match in any ASCII case, but the formula keeps its own spelling.
    check({
        {"Sheet1!C7+C7", ins, "Sheet2", "Sheet1!C9+C7"},
        {"sheet1!C7", ins, "Sheet2", "sheet1!C9"},
        {"'My Sheet'!C7", rows(4, 2, false, "my sheet"), "Sheet1", "'My Sheet'!C9"},
        {"C7", rows(4, 2, false, std::nullopt), "Anything", "C9"},
        {"Other!C7", rows(4, 2, false, std::nullopt), "Anything", "Other!C9"},
        {"Table1[Amount]+Name1", ins, "Sheet1", "Table1[Amount]+Name1"},
    });
}

TEST(ShiftFormula, Columns) {
    // Deleting column B takes the middle out of A1:C1, so its end moves from C to B.
    check({
        {"B1", cols(1, 1, true), "Sheet1", "#REF!"},
        {"C1", cols(1, 1, true), "Sheet1", "B1"},
        {"A1:C1", cols(1, 1, true), "Sheet1", "A1:B1"},
        {"A1:C1", cols(0, 1, false), "Sheet1", "B1:D1"},
        {"C1:C9", cols(1, 1, false), "Sheet1", "D1:D9"},
    });
}

TEST(ShiftFormula, InsertionNeverPushesPastTheGrid) {
    // The last row has index 1048575 and the last column 16383. In the final case D (3) moves by
    // 16380 to exactly 16383 and stays, while XFD overshoots and is held there, leaving a range of
    // one cell.
    check({
        {"A1048576", rows(0, 1, false), "Sheet1", "#REF!"},
        {"A1048575+1", rows(0, 5, false), "Sheet1", "#REF!+1"},
        // A range keeps the cells still on the sheet.
        {"SUM(A1:A1048576)", rows(4, 3, false), "Sheet1", "SUM(A1:A1048576)"},
        {"A1048570:A1048576", rows(0, 100, false), "Sheet1", "#REF!"},
        {"XFD1", cols(0, 1, false), "Sheet1", "#REF!"},
        {"A1:XFD1", cols(3, 16384, false), "Sheet1", "A1:XFD1"},
        {"D1:XFD1", cols(0, 16380, false), "Sheet1", "XFD1:XFD1"},
    });
}

TEST(ShiftFormula, BrokenTextIsKept) {
    // Row 1 is pushed down in both, so a text that did parse would come back with A2.
    check({
        {"SUM(A1,", rows(0, 1, false), "Sheet1", "SUM(A1,"},
        {"=A1", rows(0, 1, false), "Sheet1", "=A1"},
    });
}

TEST(ShiftFormula, PythonCellsKeepTheirCode) {
    // References inside Python strings and comments stay as written. In B5:B1 the corners are
    // swapped first; with rows 2 and 3 gone, row 5 becomes row 3, giving B1:B3.
    check({
        {"py A1 + 1", rows(0, 1, false), "Sheet1", "py A2 + 1"},
        {" Py\tsum(B1:B3)  # A1", rows(1, 1, false), "Sheet1", " Py\tsum(B1:B4)  # A1"},
        {"py 'A1' + A1", rows(0, 1, false), "Sheet1", "py 'A1' + A2"},
        {"py A1 + 1", rows(0, 1, false), "Sheet2", "py A1 + 1"},
        // A reference that ceases to exist must not become "#REF!", which
        // would turn the rest of the code into a comment.
        {"py A5 + B1", rows(4, 1, true), "Sheet1", "py (1/0) + B1"},
        {"py sum(B1:B3) + 1", rows(0, 3, true), "Sheet1", "py sum((1/0)) + 1"},
        // Corners written in reverse are ordered before testing for deletion.
        {"py len(B3:B1)", rows(0, 3, true), "Sheet1", "py len((1/0))"},
        {"py len(B5:B1)", rows(1, 2, true), "Sheet1", "py len(B1:B3)"},
    });
}

TEST(ShiftApply, KeepsOtherAxisFlagsAndSheet) {
    const auto tree = parser::parse("Sheet1!$B$7:C$9");
    ASSERT_TRUE(tree.has_value());
    // The formula sits on another sheet, so the qualifier alone makes the range move.
    const parser::Expr moved = apply(*tree, rows(0, 1, false), "Other");
    const auto* r = moved.get_if<parser::Range>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sheet, "Sheet1");
    // CellRef lists the row first: row 7 had index 6 and is now 7, with column B as 1.
    EXPECT_EQ(r->start, (reference::CellRef{7, 1, true, true}));
    EXPECT_EQ(r->end, (reference::CellRef{9, 2, false, true}));
}

}  // namespace
}  // namespace formula::shift
