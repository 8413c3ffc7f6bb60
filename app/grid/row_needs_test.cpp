#include "app/grid/row_needs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace app::grid {
namespace {

// Needs set, changed and removed at random over rows far apart and close
// together read back as a map holds them, in a copy taken at any point too,
// whatever the original does after the copy.
TEST(RowNeeds, HoldsWhatAMapHoldsAndCopiesDoNotSeeLaterWrites) {
    std::mt19937 rng(5);
    RowNeeds needs;
    std::map<uint32_t, float> ref;
    std::vector<std::pair<RowNeeds, std::map<uint32_t, float>>> copies;
    for (int step = 0; step < 20'000; ++step) {
        const uint32_t row = rng() % 4 == 0 ? rng() % 1'048'576 : rng() % 5'000;
        const float points = rng() % 3 == 0 ? 0.0f : static_cast<float>(rng() % 400) / 2;
        const bool changes = points > 0 ? !ref.contains(row) || ref[row] != points
                                        : ref.contains(row);
        ASSERT_EQ(needs.set(row, points), changes) << step;
        if (points > 0) {
            ref[row] = points;
        } else {
            ref.erase(row);
        }
        if (step % 2'000 == 0) copies.emplace_back(needs, ref);
    }
    copies.emplace_back(needs, ref);
    for (const auto& [copy, expected] : copies) {
        ASSERT_EQ(copy.size(), expected.size());
        const auto entries = copy.entries();
        EXPECT_TRUE(std::equal(entries.begin(), entries.end(), expected.begin(), expected.end(),
                               [](const auto& a, const auto& b) {
                                   return a.first == b.first && a.second == b.second;
                               }));
        for (const auto& [row, points] : expected) EXPECT_EQ(copy.at(row), points);
        EXPECT_EQ(copy.at(1'048'575), expected.contains(1'048'575) ? expected.at(1'048'575) : 0);
    }
    EXPECT_EQ(copies.back().first, needs);
    needs.clear();
    EXPECT_TRUE(needs.empty());
    EXPECT_EQ(needs.at(10), 0.0f);
}

// A copy shares the rows it was taken with: a write afterwards copies the
// block of rows it falls in and no other, and a write that changes nothing
// copies nothing.
TEST(RowNeeds, AWriteAfterACopyUnsharesOnlyItsBlock) {
    RowNeeds needs;
    for (uint32_t row = 0; row < 300'000; ++row) needs.set(row, 26.5f);
    const RowNeeds step = needs;
    const size_t blocks = needs.blocks_shared_with(step);
    EXPECT_GE(blocks, 293u);
    needs.set(150'000, 30.0f);
    EXPECT_EQ(needs.blocks_shared_with(step), blocks - 1);
    needs.set(150'001, 31.0f);  // the same block, already copied
    needs.set(7, 26.5f);        // no change
    EXPECT_EQ(needs.blocks_shared_with(step), blocks - 1);
    EXPECT_EQ(step.at(150'000), 26.5f);
    EXPECT_EQ(needs.at(150'000), 30.0f);
}

// Line counts kept by cell: set, removed and whole runs of rows replaced
// (as a sort moves them) at random read back as a map holds them, row by
// row too, in copies taken at any point as well.
TEST(LineCounts, HoldsWhatAMapHoldsAndCopiesDoNotSeeLaterWrites) {
    using Cell = LineCounts::Cell;
    std::mt19937 rng(7);
    LineCounts counts;
    std::map<Cell, uint32_t> ref;
    std::vector<std::pair<LineCounts, std::map<Cell, uint32_t>>> copies;
    const auto random_row = [&] { return rng() % 4 == 0 ? rng() % 1'048'576 : rng() % 5'000; };
    for (int step = 0; step < 20'000; ++step) {
        if (step % 500 == 499) {
            // The rows of a run, their cells in columns 1 and 2 moved to
            // other rows of it in reverse; column 0 stays.
            const uint32_t first = random_row();
            const uint32_t last = std::min<uint32_t>(first + rng() % 3'000, 1'048'575);
            std::vector<LineCounts::Entry> moved;
            std::map<Cell, uint32_t> kept;
            for (const auto& [at, lines] : ref) {
                if (at.row < first || at.row > last) {
                    kept.emplace(at, lines);
                } else if (at.col == 0) {
                    kept.emplace(at, lines);
                    moved.emplace_back(at, lines);
                } else {
                    const Cell to{last - (at.row - first), at.col};
                    kept.emplace(to, lines);
                    moved.emplace_back(to, lines);
                }
            }
            counts.replace_rows(first, last, std::move(moved));
            ref = std::move(kept);
        } else {
            const Cell at{static_cast<uint32_t>(random_row()), static_cast<uint32_t>(rng() % 3)};
            const uint32_t lines = rng() % 5;
            const bool changes = lines > 1 ? !ref.contains(at) || ref[at] != lines
                                           : ref.contains(at);
            ASSERT_EQ(counts.set(at, lines), changes) << step;
            if (lines > 1) {
                ref[at] = lines;
            } else {
                ref.erase(at);
            }
        }
        if (step % 2'000 == 0) copies.emplace_back(counts, ref);
    }
    copies.emplace_back(counts, ref);
    for (const auto& [copy, expected] : copies) {
        ASSERT_EQ(copy.size(), expected.size());
        const auto as_entries = [](auto first, auto last) {
            return std::vector<LineCounts::Entry>(first, last);
        };
        EXPECT_EQ(copy.entries(), as_entries(expected.begin(), expected.end()));
        for (const auto& [at, lines] : expected) {
            EXPECT_EQ(copy.at(at), lines);
            const auto row = copy.row(at.row);
            EXPECT_EQ(as_entries(row.begin(), row.end()),
                      as_entries(expected.lower_bound({at.row, 0}),
                                 expected.lower_bound({at.row + 1, 0})));
        }
        EXPECT_EQ(copy.at({1'048'575, 3}), 1u);
    }
    EXPECT_EQ(copies.back().first, counts);
}

// A copy of the counts shares every block: counting a cell afterwards (or
// replacing a run of rows within one block) copies that block alone.
TEST(LineCounts, AWriteAfterACopyUnsharesOnlyItsBlock) {
    LineCounts counts;
    for (uint32_t row = 0; row < 300'000; ++row) counts.set({row, 4}, 2);
    const LineCounts step = counts;
    const size_t blocks = counts.blocks_shared_with(step);
    EXPECT_EQ(blocks, (300'000 + 1023) / 1024);
    counts.set({150'000, 4}, 3);
    EXPECT_EQ(counts.blocks_shared_with(step), blocks - 1);
    counts.set({150'001, 5}, 2);  // the same block, already copied
    counts.set({7, 4}, 2);        // no change
    EXPECT_EQ(counts.blocks_shared_with(step), blocks - 1);
    counts.replace_rows(2'048, 2'100, {{{2'050, 4}, 5}});
    EXPECT_EQ(counts.blocks_shared_with(step), blocks - 2);
    EXPECT_EQ(step.at({150'000, 4}), 2u);
    EXPECT_EQ(counts.at({150'000, 4}), 3u);
    EXPECT_EQ(counts.at({2'049, 4}), 1u);
    EXPECT_EQ(counts.at({2'050, 4}), 5u);
    EXPECT_EQ(step.at({2'049, 4}), 2u);
}

}  // namespace
}  // namespace app::grid
