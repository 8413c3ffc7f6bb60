#include "sheet-model/row_set.hpp"

#include <gtest/gtest.h>

#include <random>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {
namespace {

// Random inserts, erases, clears and assignments, applied to a set and to
// copies taken along the way: each answers as a std::set would, and no copy
// sees a change made to another.
TEST(RowSet, AnswersAsAPlainSetWhileCopiesChangeApart) {
    std::mt19937 rng(7);
    const auto pick = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n)(rng);
    };
    std::vector<std::pair<RowSet, std::set<uint32_t>>> copies(1);
    copies.reserve(2001);  // a copy is taken of an element in place
    for (int step = 0; step < 2000; ++step) {
        auto& [rows, want] = copies[pick(static_cast<uint32_t>(copies.size() - 1))];
        const uint32_t row = pick(40);
        switch (pick(9)) {
            case 0:
                copies.emplace_back(rows, want);
                break;
            case 1:
                if (pick(10) == 0) {
                    rows.clear();
                    want.clear();
                }
                break;
            case 2:
                rows = {row, row + 1};
                want = {row, row + 1};
                break;
            case 3:
            case 4:
                EXPECT_EQ(rows.erase(row), want.erase(row));
                break;
            default:
                EXPECT_EQ(rows.insert(row).second, want.insert(row).second);
                break;
        }
        for (const auto& [got, expected] : copies) {
            ASSERT_EQ(got, expected) << "step " << step;
            ASSERT_EQ(got.size(), expected.size());
            ASSERT_EQ(got.contains(row), expected.contains(row));
            ASSERT_EQ(got.lower_bound(row) == got.end(),
                      expected.lower_bound(row) == expected.end());
        }
    }
}

TEST(RowSet, EmptySetsAreEqualHowEverMade) {
    RowSet a;
    RowSet b = {3};
    b.erase(3);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a.begin(), a.end());
    EXPECT_FALSE(a.contains(0));
    EXPECT_EQ(RowSet(std::set<uint32_t>{}), a);
}

// An undo snapshot copies every sheet: a filter hiding the blank rows of a
// table over the whole grid hides about a million rows, which a copy
// shares instead of copying, while filtering the copy again leaves the
// original's rows as they were.
TEST(RowSet, SheetCopiesShareAWholeGridFiltersRows) {
    Sheet s("S");
    Table t{"Big", Coord{0, 0}, Coord{coord::MAX_ROWS - 1, 3}, {}, true, false, false};
    t.filters[0] = ColumnFilter{{""}};
    s.tables.push_back(std::move(t));
    s.set_value(Coord{5, 0}, CellValue::text("x"));
    s.apply_filters();
    ASSERT_EQ(s.filter_hidden_rows.size(), coord::MAX_ROWS - 2);

    Sheet copy = s;
    EXPECT_EQ(&copy.filter_hidden_rows.rows(), &s.filter_hidden_rows.rows());
    copy.set_value(Coord{9, 0}, CellValue::text("y"));
    copy.apply_filters();
    EXPECT_FALSE(copy.filter_hidden_rows.contains(9));
    EXPECT_TRUE(s.filter_hidden_rows.contains(9));
    EXPECT_EQ(s.filter_hidden_rows.size(), coord::MAX_ROWS - 2);
    copy.filter_hidden_rows.insert(9);
    EXPECT_EQ(copy.filter_hidden_rows, s.filter_hidden_rows);
}

}  // namespace
}  // namespace sheet_model
