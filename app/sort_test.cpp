#include "app/sort.hpp"

#include "app/app.hpp"
#include "formula/offset.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace app::sort {
namespace {

using sheet_model::CellValue;
using sheet_model::Sheet;
using sheet_model::format::CellFormat;

CellValue num(double x) {
    return CellValue::number(x);
}
CellValue text(std::string s) {
    return CellValue::text(std::move(s));
}

// A column of values from row 0 down.
Sheet column(const std::vector<CellValue>& values, uint32_t col = 0) {
    Sheet s("S");
    for (uint32_t r = 0; r < values.size(); ++r) s.set_value({r, col}, values[r]);
    return s;
}

// The display texts of rows first..last of a column ("-" for no cell).
std::vector<std::string> shown(const Sheet& s, uint32_t first, uint32_t last, uint32_t col = 0) {
    std::vector<std::string> out;
    for (uint32_t r = first; r <= last; ++r) {
        const auto* cell = s.cell({r, col});
        out.push_back(!cell                      ? "-"
                      : cell->value.is_formula() ? "=" + cell->value.formula_source()
                                                 : cell->value.display_string());
    }
    return out;
}

using Texts = std::vector<std::string>;

// Sorts a sheet as the sort command does for the range and active cell.
bool sort(Sheet& s, Block range, Coord anchor, bool ascending) {
    const auto p = plan(s, range, anchor, ascending);
    if (!p) return false;
    apply_permutation(s, p->first, p->left, p->right, p->permutation);
    return true;
}

TEST(Sort, OrdersMixedValuesEmptyCellsLastBothWays) {
    struct Case {
        std::vector<CellValue> values;
        bool ascending;
        Texts sorted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{num(3), text("apple"), CellValue::boolean(true), CellValue::error("#DIV/0!"), CellValue{},
          num(1)},
         true,
         {"1", "3", "apple", "TRUE", "#DIV/0!", "-"}},
        {{num(3), text("apple"), CellValue::boolean(true), CellValue::error("#DIV/0!"), CellValue{},
          num(1)},
         false,
         {"#DIV/0!", "TRUE", "apple", "3", "1", "-"}},
        // Case is ignored; the texts keep theirs.
        {{text("Banana"), text("apple"), text("Cherry")}, true, {"apple", "Banana", "Cherry"}},
        {{text("Banana"), text("apple"), text("Cherry")}, false, {"Cherry", "Banana", "apple"}},
        // Texts compare byte by byte, numbers as numbers, numbers first.
        {{text("9"), text("10"), num(9), num(10)}, true, {"9", "10", "10", "9"}},
        {{CellValue::boolean(true), CellValue::boolean(false)}, true, {"FALSE", "TRUE"}},
        {{CellValue::boolean(false), CellValue::boolean(true)}, false, {"TRUE", "FALSE"}},
        // A formula sorts by its last result.
        {{CellValue::formula("1+4", num(5)), num(2)}, true, {"2", "=1+4"}},
        // An empty text is empty; a NaN has no place among numbers and goes
        // last with the empty cells.
        {{num(nan), text(""), num(2), num(nan), num(1)}, true, {"1", "2", "NaN", "", "NaN"}},
        {{num(nan), num(2), num(-1)}, false, {"2", "-1", "NaN"}},
    };
    for (const auto& c : cases) {
        Sheet s = column(c.values);
        ASSERT_TRUE(
            sort(s, {0, 0, static_cast<uint32_t>(c.values.size() - 1), 0}, {0, 0}, c.ascending));
        EXPECT_EQ(shown(s, 0, static_cast<uint32_t>(c.values.size() - 1)), c.sorted)
            << c.sorted.front();
    }
}

TEST(Sort, EqualKeysKeepTheirOrderBothWays) {
    // Column A is the key, column B tells the rows apart.
    Sheet s("S");
    const std::vector<std::pair<double, std::string>> rows = {
        {2, "a"}, {1, "b"}, {2, "c"}, {1, "d"}, {2, "e"}};
    for (uint32_t r = 0; r < rows.size(); ++r) {
        s.set_value({r, 0}, num(rows[r].first));
        s.set_value({r, 1}, text(rows[r].second));
    }
    Sheet up = s;
    ASSERT_TRUE(sort(up, {0, 0, 4, 1}, {0, 0}, true));
    EXPECT_EQ(shown(up, 0, 4, 1), (Texts{"b", "d", "a", "c", "e"}));
    Sheet down = s;
    ASSERT_TRUE(sort(down, {0, 0, 4, 1}, {0, 0}, false));
    EXPECT_EQ(shown(down, 0, 4, 1), (Texts{"a", "c", "e", "b", "d"}));
}

TEST(GuessHasHeader, TextAboveOtherKindsOrBoldLabels) {
    CellFormat bold;
    bold.bold = true;
    struct Case {
        std::vector<std::vector<CellValue>> rows;
        bool bold_first_row;
        bool header;
    };
    const Case cases[] = {
        {{{text("Name"), text("Age")}, {text("Ann"), num(31)}}, false, true},
        {{{text("Name"), text("Town")}, {text("Ann"), text("Oslo")}}, false, false},
        {{{text("Name"), text("Town")}, {text("Ann"), text("Oslo")}}, true, true},
        {{{text("Flag")}, {CellValue::boolean(true)}}, false, true},
        {{{text("Flag")}, {CellValue::error("#N/A")}}, false, true},
        {{{text("Flag")}, {CellValue{}}}, false, false},
        {{{num(1)}, {num(2)}}, true, true},
        // A bold first row without values decides nothing.
        {{{CellValue{}}, {num(2)}}, true, false},
        {{{text("Only")}}, true, false},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        for (uint32_t r = 0; r < c.rows.size(); ++r) {
            for (uint32_t col = 0; col < c.rows[r].size(); ++col) {
                if (r == 0 && c.bold_first_row) s.set_format({r, col}, bold);
                s.set_value({r, col}, c.rows[r][col]);
            }
        }
        const auto last_row = static_cast<uint32_t>(c.rows.size() - 1);
        const auto last_col = static_cast<uint32_t>(c.rows[0].size() - 1);
        EXPECT_EQ(guess_has_header(s, 0, last_row, 0, last_col), c.header)
            << c.rows.size() << " rows, bold " << c.bold_first_row;
    }
}

TEST(Sort, HeaderStaysOnTop) {
    Sheet s("S");
    s.set_value({0, 0}, text("Name"));
    s.set_value({0, 1}, text("Age"));
    const std::vector<std::pair<std::string, double>> people = {
        {"Cleo", 40}, {"Ann", 31}, {"Bob", 25}};
    for (uint32_t r = 0; r < people.size(); ++r) {
        s.set_value({r + 1, 0}, text(people[r].first));
        s.set_value({r + 1, 1}, num(people[r].second));
    }
    // The active cell's column is the key.
    ASSERT_TRUE(sort(s, {0, 0, 3, 1}, {0, 1}, true));
    EXPECT_EQ(shown(s, 0, 3), (Texts{"Name", "Bob", "Ann", "Cleo"}));
    EXPECT_EQ(shown(s, 0, 3, 1), (Texts{"Age", "25", "31", "40"}));
    // A header over a single data row leaves nothing to sort.
    Sheet two("S");
    two.set_value({0, 0}, text("Name"));
    two.set_value({1, 0}, num(3));
    EXPECT_FALSE(plan(two, {0, 0, 1, 0}, {0, 0}, true));
}

TEST(ContiguousRegion, GrowsOverTouchingRowsAndColumns) {
    Sheet s("S");
    // A 3 x 3 table at B2:D4, with a gap cell C3, a formatted empty cell
    // beside it and a cell touching it only at a corner.
    for (uint32_t r = 1; r <= 3; ++r) {
        for (uint32_t c = 1; c <= 3; ++c) {
            if (r != 2 || c != 2) s.set_value({r, c}, num(r * 10 + c));
        }
    }
    CellFormat bold;
    bold.bold = true;
    s.set_format({2, 4}, bold);
    s.set_value({4, 4}, num(1));   // E5: diagonal to D4
    s.set_value({0, 10}, num(1));  // far away
    struct Case {
        Coord start;
        Block block;
    };
    const Case cases[] = {
        {{1, 1}, {1, 1, 3, 3}},
        {{2, 2}, {1, 1, 3, 3}},
        {{3, 3}, {1, 1, 3, 3}},
        {{4, 4}, {4, 4, 4, 4}},
        {{0, 10}, {0, 10, 0, 10}},
        {{7, 7}, {7, 7, 7, 7}},
        // From an empty cell next to the table the table is taken in.
        // Growth can bring a corner cell alongside: E5 joins once column E does.
        {{2, 4}, {1, 1, 4, 4}},
        {{0, 1}, {0, 1, 3, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contiguous_region(s, c.start.row, c.start.col), c.block)
            << c.start.row << "," << c.start.col;
}

// The block grown one row or column a pass, each side tested against the
// block as grown so far, as the rule reads.
Block region_one_step_at_a_time(const Sheet& s, uint32_t row, uint32_t col) {
    auto filled = [&](uint32_t r, uint32_t c) {
        const auto* cell = s.cell({r, c});
        return cell && !cell->value.is_empty();
    };
    auto row_has = [&](uint32_t r, const Block& b) {
        for (uint32_t c = b.left; c <= b.right; ++c)
            if (filled(r, c)) return true;
        return false;
    };
    auto col_has = [&](uint32_t c, const Block& b) {
        for (uint32_t r = b.top; r <= b.bottom; ++r)
            if (filled(r, c)) return true;
        return false;
    };
    Block b{row, col, row, col};
    for (;;) {
        const Block before = b;
        if (b.top > 0 && row_has(b.top - 1, b)) --b.top;
        if (row_has(b.bottom + 1, b)) ++b.bottom;
        if (b.left > 0 && col_has(b.left - 1, b)) --b.left;
        if (col_has(b.right + 1, b)) ++b.right;
        if (b == before) break;
    }
    return b;
}

TEST(ContiguousRegion, SameAsGrowingOneStepAtATime) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % 100;
    };
    for (int round = 0; round < 40; ++round) {
        Sheet s("S");
        const uint32_t density = 20 + round;
        for (uint32_t r = 0; r < 10; ++r) {
            for (uint32_t c = 0; c < 10; ++c) {
                if (next() < density) s.set_value({r, c}, num(1));
            }
        }
        for (uint32_t r = 0; r < 11; ++r) {
            for (uint32_t c = 0; c < 11; ++c) {
                EXPECT_EQ(contiguous_region(s, r, c), region_one_step_at_a_time(s, r, c))
                    << "round " << round << " at " << r << "," << c;
            }
        }
    }
}

TEST(Sort, SingleCellSortsItsBlock) {
    Sheet s("S");
    const std::vector<std::pair<double, std::string>> rows = {{3, "c"}, {1, "a"}, {2, "b"}};
    for (uint32_t r = 0; r < rows.size(); ++r) {
        s.set_value({r + 4, 2}, num(rows[r].first));
        s.set_value({r + 4, 3}, text(rows[r].second));
    }
    s.set_value({8, 2}, num(0));  // below a gap row: not part of the block
    ASSERT_TRUE(sort(s, {5, 3, 5, 3}, {5, 3}, false));
    EXPECT_EQ(shown(s, 4, 6, 3), (Texts{"c", "b", "a"}));
    EXPECT_EQ(shown(s, 4, 6, 2), (Texts{"3", "2", "1"}));
    EXPECT_EQ(shown(s, 8, 8, 2), (Texts{"0"}));
    // A lone cell, an empty cell and an ordered block change nothing.
    EXPECT_FALSE(plan(s, {8, 2, 8, 2}, {8, 2}, true));
    EXPECT_FALSE(plan(s, {20, 20, 20, 20}, {20, 20}, true));
    EXPECT_FALSE(plan(s, {5, 3, 5, 3}, {5, 3}, false));
}

TEST(Sort, WholeColumnsAreClippedToTheUsedExtent) {
    Sheet s = column({num(3), num(1), num(2)}, 1);
    constexpr uint32_t kAll = std::numeric_limits<uint32_t>::max();
    ASSERT_TRUE(sort(s, {0, 1, kAll, 1}, {0, 1}, true));
    EXPECT_EQ(shown(s, 0, 2, 1), (Texts{"1", "2", "3"}));
    // Whole rows and the whole sheet, and nothing at all without cells.
    Sheet t = column({num(3), num(1)}, 1);
    EXPECT_TRUE(plan(t, {0, 0, 1, kAll}, {0, 1}, true));
    EXPECT_TRUE(plan(t, {0, 0, kAll, kAll}, {0, 1}, true));
    EXPECT_FALSE(plan(Sheet("E"), {0, 0, kAll, kAll}, {0, 0}, true));
    // A range lying wholly right of or below the used cells sorts nothing.
    EXPECT_FALSE(plan(t, {0, 5, kAll, 7}, {0, 5}, true));
    EXPECT_FALSE(plan(t, {9, 0, 20, 3}, {9, 0}, true));
}

TEST(ApplyPermutation, MovesCellsNotesAndFormulasWithinTheBlockOnly) {
    Sheet s("S");
    // Rows 1..4 (rows 2..5 on screen) of columns A:B sorted; C is outside.
    const std::vector<double> keys = {4, 3, 2, 1};
    for (uint32_t i = 0; i < keys.size(); ++i) {
        s.set_value({i + 1, 0}, num(keys[i]));
        s.set_value({i + 1, 2}, text("stay " + std::to_string(i)));
    }
    s.set_value({1, 1}, CellValue::formula("B2*2"));  // in row 2, moves to row 5
    s.set_value({0, 2}, CellValue::formula("B2"));    // outside the block
    s.set_note({1, 0}, {"me", "on four"});
    s.row_heights.set(1, 30);
    ASSERT_TRUE(sort(s, {1, 0, 4, 1}, {1, 0}, true));
    EXPECT_EQ(shown(s, 1, 4), (Texts{"1", "2", "3", "4"}));
    EXPECT_EQ(shown(s, 1, 4, 1), (Texts{"-", "-", "-", "=B5*2"}));
    EXPECT_EQ(shown(s, 0, 4, 2), (Texts{"=B2", "stay 0", "stay 1", "stay 2", "stay 3"}));
    EXPECT_EQ(s.note({1, 0}), nullptr);
    ASSERT_NE(s.note({4, 0}), nullptr);
    EXPECT_EQ(s.note({4, 0})->text, "on four");
    EXPECT_EQ(s.row_heights.at(1), 30);
}

TEST(SortsBefore, IsAStrictWeakOrdering) {
    const std::vector<Key> keys = {
        key_of(column({num(-1)}), {0, 0}),
        key_of(column({num(2)}), {0, 0}),
        key_of(column({text("b")}), {0, 0}),
        key_of(column({text("A")}), {0, 0}),
        key_of(column({CellValue::boolean(false)}), {0, 0}),
        key_of(column({CellValue::boolean(true)}), {0, 0}),
        key_of(column({CellValue::error("#N/A")}), {0, 0}),
        key_of(column({num(std::numeric_limits<double>::quiet_NaN())}), {0, 0}),
        Key{},
    };
    for (bool ascending : {true, false}) {
        for (const auto& a : keys) {
            EXPECT_FALSE(sorts_before(a, a, ascending));
            for (const auto& b : keys) {
                if (!sorts_before(a, b, ascending)) continue;
                EXPECT_FALSE(sorts_before(b, a, ascending));
                for (const auto& c : keys) {
                    if (sorts_before(b, c, ascending)) {
                        EXPECT_TRUE(sorts_before(a, c, ascending));
                    }
                }
            }
        }
    }
}

// Random rows whose key column mixes every kind, with keys that tie only
// after their first bytes, differ only in case, or are equal.
Sheet random_rows(uint32_t& seed, uint32_t rows) {
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<CellValue> values = {
        num(-0.0),
        num(0.0),
        num(1),
        num(-1),
        num(2.5),
        num(1e300),
        num(-inf),
        num(inf),
        num(std::numeric_limits<double>::quiet_NaN()),
        text("apple"),
        text("Apple"),
        text("APPLE"),
        text(""),
        text("ab"),
        text(std::string("ab\0", 3)),
        text(std::string("ab\0\0", 4)),
        text("abcdefghijklmnop"),
        text("ABCDEFGHIJKLMNOPq"),
        text(std::string("abcdefghijklmnop\0", 17)),
        text("item 12345678"),
        text("Item 12345677"),
        text("item 1234567890123456789"),
        text("ITEM 1234567890123456780"),
        text("\xc3\xa9t\xc3\xa9"),  // été
        text("\xc3\x89T\xc3\x89"),  // ÉTÉ
        text("\xc3\xa9tag"),
        text("zebra"),
        CellValue::boolean(false),
        CellValue::boolean(true),
        CellValue::error("#N/A"),
        CellValue::error("#DIV/0!"),
        CellValue::formula("A1+1", num(2)),
        CellValue::formula("A1&\"x\"", text("Apple")),
        CellValue::formula("1/0", CellValue::error("#DIV/0!")),
        CellValue::formula("B7>0", CellValue::boolean(true)),
        CellValue::formula("\"\"", text("")),
        CellValue::formula("Z9"),
    };
    Sheet s("S");
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            // Empty cells in the key column and beside it now and then.
            if (next(6) == 0) continue;
            s.set_value({r, c},
                        c == 1 ? values[next(static_cast<uint32_t>(values.size()))]
                               : CellValue::formula("B" + std::to_string(next(50) + 1), num(r)));
        }
        if (next(5) == 0) s.set_note({r, next(4)}, {"me", "row " + std::to_string(r)});
    }
    return s;
}

// Rows first..last stably ordered by key_of and sorts_before, one
// comparison of whole keys at a time.
std::vector<uint32_t> reference_order(const Sheet& s, uint32_t first, uint32_t last,
                                      uint32_t key_col, bool ascending) {
    std::vector<uint32_t> rows;
    for (uint32_t r = first; r <= last; ++r) rows.push_back(r);
    std::ranges::stable_sort(rows, [&](uint32_t a, uint32_t b) {
        return sorts_before(key_of(s, {a, key_col}), key_of(s, {b, key_col}), ascending);
    });
    return rows;
}

TEST(SortRows, SameAsComparingWholeKeysOnRandomRows) {
    uint32_t seed = 7;
    for (int round = 0; round < 30; ++round) {
        const uint32_t rows = 1 + round * 7;
        const Sheet s = random_rows(seed, rows);
        // Rows past the stored ones have no key at all.
        const uint32_t first = round % 3;
        const uint32_t last = rows + round % 4;
        for (bool ascending : {true, false}) {
            EXPECT_EQ(sort_rows(s, first, last, 1, ascending),
                      reference_order(s, first, last, 1, ascending))
                << "round " << round << (ascending ? " ascending" : " descending");
        }
    }
}

// Cell equality under which a NaN equals itself.
bool same(const sheet_model::Cell& a, const sheet_model::Cell& b) {
    const auto shown = [](const CellValue& v) {
        return std::pair(v.kind(), v.is_formula()
                                       ? v.edit_string() + " " + v.last_result().edit_string()
                                       : v.edit_string());
    };
    return shown(a.value) == shown(b.value) && a.format == b.format && a.runs == b.runs;
}

bool same_cells(const Sheet& a, const Sheet& b) {
    if (a.cells.size() != b.cells.size()) return false;
    for (const auto& e : a.cells) {
        const auto* other = b.cell(e.first);
        if (!other || !same(e.second, *other)) return false;
    }
    return true;
}

TEST(ApplyPermutation, EachCellLandsWhereItsRowGoesAndCopiesKeepTheirs) {
    uint32_t seed = 99;
    for (int round = 0; round < 10; ++round) {
        const uint32_t rows = 20 + round * 13;
        const Sheet original = random_rows(seed, rows);
        // Columns B:C of rows 2.. move; A, D and the rows above stay.
        const uint32_t first = 2;
        const uint32_t last = rows - 1;
        const auto permutation = reference_order(original, first, last, 1, round % 2 == 0);
        Sheet s = original;
        const Sheet snapshot = s;  // as the undo step keeps it, sharing storage
        apply_permutation(s, first, 1, 2, permutation);
        EXPECT_EQ(s.cells.size(), original.cells.size());
        EXPECT_EQ(s.notes.size(), original.notes.size());
        for (uint32_t r = 0; r <= last; ++r) {
            for (uint32_t c = 0; c < 4; ++c) {
                const bool moves = r >= first && c >= 1 && c <= 2;
                const uint32_t from = moves ? permutation[r - first] : r;
                const auto* want = original.cell({from, c});
                const auto* got = s.cell({r, c});
                ASSERT_EQ(got == nullptr, want == nullptr) << r << "," << c;
                if (want && want->value.is_formula() && from != r) {
                    EXPECT_EQ(got->value.formula_source(),
                              formula::offset::offset_formula(want->value.formula_source(),
                                                              int64_t{r} - from, 0));
                    EXPECT_EQ(got->value.last_result().edit_string(),
                              want->value.last_result().edit_string());
                } else if (want) {
                    EXPECT_TRUE(same(*got, *want)) << r << "," << c;
                }
                const auto* note = s.note({r, c});
                const auto* want_note = original.note({from, c});
                ASSERT_EQ(note == nullptr, want_note == nullptr) << r << "," << c;
                if (note) {
                    EXPECT_EQ(*note, *want_note);
                }
            }
        }
        EXPECT_TRUE(same_cells(snapshot, original));
        EXPECT_EQ(snapshot.notes, original.notes);
    }
}

}  // namespace
}  // namespace app::sort

namespace app {
namespace {

using sheet_model::Coord;

// The sort command on the active document, as the ribbon runs it.
TEST(SortSelection, OneUndoStepOnlyWhenTheOrderChanges) {
    App app;
    auto& doc = app.doc();
    auto& sheet = doc.workbook.active();
    sheet.set_value({0, 0}, sheet_model::CellValue::text("Name"));
    sheet.set_value({0, 1}, sheet_model::CellValue::text("Score"));
    const std::pair<const char*, double> rows[] = {{"b", 2}, {"c", 3}, {"a", 1}};
    for (uint32_t r = 0; r < 3; ++r) {
        sheet.set_value({r + 1, 0}, sheet_model::CellValue::text(rows[r].first));
        sheet.set_value({r + 1, 1}, sheet_model::CellValue::number(rows[r].second));
        sheet.set_value({r + 1, 2},
                        sheet_model::CellValue::formula("B" + std::to_string(r + 2) + "*10"));
    }
    doc.recalc();
    doc.grid.anchor = doc.grid.cursor = {2, 1};  // one cell: its block, by Score
    app.sort_selection(false);
    EXPECT_EQ(sheet.value({1, 0}), sheet_model::CellValue::text("c"));
    EXPECT_EQ(sheet.value({3, 0}), sheet_model::CellValue::text("a"));
    // Formulas moved with their rows and were recalculated.
    EXPECT_EQ(sheet.value({1, 2}).last_result(), sheet_model::CellValue::number(30));
    EXPECT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_TRUE(doc.modified);
    EXPECT_EQ(doc.grid.anchor, (Coord{2, 1}));  // the selection stays

    // Already in order: nothing recorded, nothing marked.
    doc.modified = false;
    app.sort_selection(false);
    EXPECT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_FALSE(doc.modified);

    // Whole columns A:C, ascending by the active cell's column A.
    doc.grid.anchor = {0, 0};
    doc.grid.cursor = {0, 2};
    doc.grid.kind = grid::SelKind::Columns;
    app.sort_selection(true);
    EXPECT_EQ(sheet.value({0, 0}), sheet_model::CellValue::text("Name"));
    EXPECT_EQ(sheet.value({1, 0}), sheet_model::CellValue::text("a"));
    EXPECT_EQ(sheet.value({3, 1}), sheet_model::CellValue::number(3));
    EXPECT_EQ(doc.history.undo_stack.size(), 2u);
    doc.undo();  // puts back a whole workbook
    EXPECT_EQ(doc.workbook.active().value({1, 0}), sheet_model::CellValue::text("c"));
}

// A total row taken along by a sort from one cell: its sum's range would move
// above the first row, so the formula names cells that no longer exist and
// shows "#REF!" instead of silently adding other cells.
TEST(SortSelection, AFormulaMovedOffTheGridShowsRef) {
    App app;
    auto& doc = app.doc();
    auto& sheet = doc.workbook.active();
    sheet.set_value({0, 0}, sheet_model::CellValue::text("Item"));
    sheet.set_value({0, 1}, sheet_model::CellValue::text("Amount"));
    for (uint32_t r = 1; r <= 5; ++r) {
        sheet.set_value({r, 0}, sheet_model::CellValue::text("item " + std::to_string(r)));
        sheet.set_value({r, 1}, sheet_model::CellValue::number(r));
    }
    sheet.set_value({6, 0}, sheet_model::CellValue::text("Total"));
    sheet.set_value({6, 1}, sheet_model::CellValue::formula("SUM(B2:B6)"));
    doc.recalc();
    ASSERT_EQ(sheet.value({6, 1}).last_result(), sheet_model::CellValue::number(15));
    doc.grid.anchor = doc.grid.cursor = {3, 1};
    app.sort_selection(false);
    // The total is the largest amount and moved five rows up, to row 2.
    EXPECT_EQ(sheet.value({1, 0}), sheet_model::CellValue::text("Total"));
    EXPECT_EQ(sheet.value({1, 1}).formula_source(), "SUM(#REF!)");
    EXPECT_EQ(sheet.value({1, 1}).last_result(), sheet_model::CellValue::error("#REF!"));
    EXPECT_EQ(sheet.value({2, 1}), sheet_model::CellValue::number(5));
}

}  // namespace
}  // namespace app
