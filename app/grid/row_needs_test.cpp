#include "app/grid/row_needs.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace app::grid
