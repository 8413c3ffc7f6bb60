#include "sheet-model/coord_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace sheet_model {
namespace {

using coord::Coord;

TEST(CoordMap, AgreesWithStdMapUnderRandomEdits) {
    CoordMap<int> map;
    std::map<Coord, int> ref;
    std::mt19937 rng(7);
    std::vector<CoordMap<int>> snapshots;
    std::vector<std::map<Coord, int>> ref_snapshots;
    for (int step = 0; step < 20000; ++step) {
        const Coord c{static_cast<uint32_t>(rng() % 200), static_cast<uint32_t>(rng() % 12)};
        if (rng() % 3 == 0) {
            EXPECT_EQ(map.erase(c), ref.erase(c) == 1);
        } else {
            map.set(c, step);
            ref[c] = step;
        }
        if (step % 2000 == 0) {
            snapshots.push_back(map);
            ref_snapshots.push_back(ref);
        }
    }
    ASSERT_EQ(map.size(), ref.size());
    EXPECT_TRUE(std::equal(
        map.begin(), map.end(), ref.begin(), ref.end(),
        [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
    // Earlier copies were not disturbed by later writes.
    for (size_t i = 0; i < snapshots.size(); ++i) {
        ASSERT_EQ(snapshots[i].size(), ref_snapshots[i].size());
        EXPECT_TRUE(std::equal(snapshots[i].begin(), snapshots[i].end(), ref_snapshots[i].begin(),
                               [](const auto& a, const auto& b) {
                                   return a.first == b.first && a.second == b.second;
                               }));
    }
}

TEST(CoordMap, RowBandsAndRectangles) {
    CoordMap<int> map;
    for (uint32_t r = 0; r < 100; ++r) {
        for (uint32_t c = 0; c < 5; ++c) map.set({r, c}, static_cast<int>(r * 10 + c));
    }
    int n = 0;
    for (const auto& [c, v] : map.rows(17, 33)) {
        EXPECT_GE(c.row, 17u);
        EXPECT_LE(c.row, 33u);
        ++n;
    }
    EXPECT_EQ(n, 17 * 5);
    n = 0;
    map.for_each_in({40, 1}, {1048575, 2}, [&](Coord c, int) {
        EXPECT_TRUE(c.col == 1 || c.col == 2);
        ++n;
    });
    EXPECT_EQ(n, 60 * 2);
    EXPECT_EQ(map.rows(200, 300).begin(), map.rows(200, 300).end());
    EXPECT_EQ(map.back()->first, (Coord{99, 4}));
}

TEST(CoordMap, FindMutUnsharesOnlyTheCopy) {
    CoordMap<int> a;
    a.set({3, 3}, 1);
    CoordMap<int> b = a;
    *b.find_mut({3, 3}) = 2;
    EXPECT_EQ(*a.find({3, 3}), 1);
    EXPECT_EQ(*b.find({3, 3}), 2);
    EXPECT_EQ(b.find({3, 4}), nullptr);
    b.retain([](Coord, int v) { return v != 2; });
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a.size(), 1u);
}

}  // namespace
}  // namespace sheet_model
