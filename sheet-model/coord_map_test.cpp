#include "sheet-model/coord_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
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

TEST(CoordMap, MaxColumnOverRowsOfEveryLength) {
    CoordMap<int> map;
    EXPECT_EQ(map.max_col(), std::nullopt);
    std::mt19937 rng(11);
    uint32_t expected = 0;
    for (uint32_t row = 0; row < 400; row += 1 + rng() % 3) {
        // Runs of rows of one length, then a change, so that both the
        // guessed and the searched row ends are taken.
        const uint32_t length = (row / 40) % 2 == 0 ? 10 : 1 + rng() % 30;
        for (uint32_t k = 0; k < length; ++k) {
            const uint32_t col = k * (1 + rng() % 5) + (row % 7);
            map.set({row, col}, 0);
            expected = std::max(expected, col);
        }
        ASSERT_EQ(map.max_col(), expected) << row;
    }
    map.set({100'000, 16'383}, 0);
    EXPECT_EQ(map.max_col(), 16'383u);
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

TEST(CoordMap, FindMutIfUnsharesOnlyWhatItHandsOut) {
    CoordMap<int> a;
    for (uint32_t r = 0; r < 40; ++r) a.set({r, 0}, static_cast<int>(r));
    CoordMap<int> b = a;
    const size_t blocks = a.shared_blocks(b);
    const auto even = [](int v) { return v % 2 == 0; };

    // Missing entries and entries the predicate turns down unshare nothing.
    EXPECT_EQ(b.find_mut_if({3, 0}, even), nullptr);
    EXPECT_EQ(b.find_mut_if({39, 0}, even), nullptr);
    EXPECT_EQ(b.find_mut_if({4, 1}, even), nullptr);
    EXPECT_EQ(b.find_mut_if({500, 0}, even), nullptr);
    EXPECT_EQ(a.shared_blocks(b), blocks);

    int* four = b.find_mut_if({4, 0}, even);
    ASSERT_NE(four, nullptr);
    *four = -4;
    int* last = b.find_mut_if({38, 0}, even);
    ASSERT_NE(last, nullptr);
    *last = -38;
    EXPECT_EQ(*b.find({4, 0}), -4);
    EXPECT_EQ(*b.find({38, 0}), -38);
    EXPECT_EQ(*a.find({4, 0}), 4);
    EXPECT_EQ(*a.find({38, 0}), 38);
    EXPECT_EQ(a.shared_blocks(b), blocks - 2);
}

// Writes that land in the last block, where an in-order fill makes every
// write land, must still keep order, replace in place and leave copies be.
TEST(CoordMap, WritesIntoTheLastBlock) {
    struct Case {
        const char* what;
        Coord at;
    };
    const Case cases[] = {
        {"append after the last entry", {39, 5}},
        {"append on a later row of the block", {45, 0}},
        {"insert between two rows of the block", {35, 7}},
        {"insert before the block's first entry", {32, 0}},
        {"replace the last entry", {39, 2}},
        {"replace inside the block", {33, 1}},
        {"start a new block", {48, 0}},
        {"write an earlier block", {5, 9}},
    };
    for (const Case& tc : cases) {
        CoordMap<int> map;
        std::map<Coord, int> ref;
        for (uint32_t r = 0; r < 40; ++r) {
            for (uint32_t c = (r == 32 ? 1 : 0); c < 3; ++c) {
                map.set({r, c}, static_cast<int>(r * 10 + c));
                ref[{r, c}] = static_cast<int>(r * 10 + c);
            }
        }
        const CoordMap<int> snapshot = map;
        const std::map<Coord, int> ref_snapshot = ref;
        map.set(tc.at, -1);
        ref[tc.at] = -1;
        EXPECT_EQ(map.size(), ref.size()) << tc.what;
        EXPECT_TRUE(std::equal(map.begin(), map.end(), ref.begin(), ref.end(),
                               [](const auto& x, const auto& y) {
                                   return x.first == y.first && x.second == y.second;
                               }))
            << tc.what;
        EXPECT_EQ(map.back()->first, ref.rbegin()->first) << tc.what;
        EXPECT_TRUE(std::equal(snapshot.begin(), snapshot.end(), ref_snapshot.begin(),
                               ref_snapshot.end(),
                               [](const auto& x, const auto& y) {
                                   return x.first == y.first && x.second == y.second;
                               }))
            << tc.what << ": the copy changed";
    }
}

TEST(CoordMap, RemapAndRetainAgreeWithStdMap) {
    // Row and column moves as the structural edits make them, including
    // moves onto unmoved entries towards lower keys (the larger old key
    // wins) and drops.
    const struct {
        const char* what;
        std::optional<Coord> (*fn)(Coord);
    } moves[] = {
        {"rows from 90 down by 7",
         [](Coord c) -> std::optional<Coord> {
             if (c.row >= 90) c.row += 7;
             return c;
         }},
        {"rows from 90 up by 40, onto rows kept",
         [](Coord c) -> std::optional<Coord> {
             if (c.row >= 90) c.row -= 40;
             return c;
         }},
        {"columns from 3 right by 2",
         [](Coord c) -> std::optional<Coord> {
             if (c.col >= 3) c.col += 2;
             return c;
         }},
        {"rows 20 to 29 dropped, the rest up",
         [](Coord c) -> std::optional<Coord> {
             if (c.row >= 20 && c.row < 30) return std::nullopt;
             if (c.row >= 30) c.row -= 10;
             return c;
         }},
        {"rows in reverse order",
         [](Coord c) -> std::optional<Coord> {
             c.row = 199 - c.row;
             return c;
         }},
        {"everything to row 0",
         [](Coord c) -> std::optional<Coord> {
             c.row = 0;
             return c;
         }},
    };
    std::mt19937 rng(11);
    for (const auto& move : moves) {
        CoordMap<int> map;
        std::map<Coord, int> ref;
        for (int i = 0; i < 600; ++i) {
            const Coord c{static_cast<uint32_t>(rng() % 200), static_cast<uint32_t>(rng() % 8)};
            map.set(c, i);
            ref[c] = i;
        }
        const CoordMap<int> before = map;
        map.remap(move.fn);
        std::map<Coord, int> want;
        for (const auto& [c, v] : ref) {
            if (const auto to = move.fn(c)) want[*to] = v;  // later (larger) old keys win
        }
        ASSERT_EQ(map.size(), want.size()) << move.what;
        EXPECT_TRUE(std::equal(map.begin(), map.end(), want.begin(), want.end(),
                               [](const auto& a, const auto& b) {
                                   return a.first == b.first && a.second == b.second;
                               }))
            << move.what;
        for (const auto& [c, v] : want) EXPECT_EQ(*map.find(c), v) << move.what;
        EXPECT_EQ(before.size(), ref.size()) << "the copy is untouched";

        CoordMap<int> kept = before;
        kept.retain([](Coord c, int v) { return c.col != 2 && v % 5 != 0; });
        std::erase_if(ref, [](const auto& e) { return e.first.col == 2 || e.second % 5 == 0; });
        ASSERT_EQ(kept.size(), ref.size());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), ref.begin(), ref.end(),
                               [](const auto& a, const auto& b) {
                                   return a.first == b.first && a.second == b.second;
                               }));
    }
}

TEST(CoordMap, ReplaceRowsAgreesWithStdMap) {
    // Row bands starting and ending inside blocks, on block edges, beyond
    // the last entry and before the first.
    const std::pair<uint32_t, uint32_t> bands[] = {{37, 121},  {32, 47}, {0, 0},    {5, 5},
                                                   {150, 400}, {0, 199}, {300, 310}};
    std::mt19937 rng(5);
    for (const auto& [first, last] : bands) {
        CoordMap<int> map;
        std::map<Coord, int> ref;
        for (int i = 0; i < 800; ++i) {
            const Coord c{static_cast<uint32_t>(rng() % 200), static_cast<uint32_t>(rng() % 8)};
            map.set(c, i);
            ref[c] = i;
        }
        const CoordMap<int> before = map;
        const std::map<Coord, int> original = ref;
        // The new rows: every other row of the band, a few columns each.
        std::map<Coord, int> fresh;
        for (uint32_t r = first; r <= last; r += 2) {
            for (uint32_t c = 0; c < 3; ++c) fresh[{r, c * 3}] = static_cast<int>(r * 10 + c);
        }
        map.replace_rows(first, last, [&](auto&& emit) {
            for (const auto& [c, v] : fresh) emit(c, v);
        });
        std::erase_if(ref,
                      [&](const auto& e) { return e.first.row >= first && e.first.row <= last; });
        ref.insert(fresh.begin(), fresh.end());
        ASSERT_EQ(map.size(), ref.size()) << first << ".." << last;
        EXPECT_TRUE(std::equal(map.begin(), map.end(), ref.begin(), ref.end(),
                               [](const auto& a, const auto& b) {
                                   return a.first == b.first && a.second == b.second;
                               }))
            << first << ".." << last;
        for (const auto& [c, v] : ref) EXPECT_EQ(*map.find(c), v);
        // Blocks wholly outside the band are still the copy's.
        size_t outside = 0;
        for (uint32_t id = 0; id * 16 < 200; ++id) {
            if (id * 16 + 15 < first || id * 16 > last) ++outside;
        }
        EXPECT_EQ(map.shared_blocks(before), outside) << first << ".." << last;
        ASSERT_EQ(before.size(), original.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), original.begin(),
                               [](const auto& a, const auto& b) {
                                   return a.first == b.first && a.second == b.second;
                               }))
            << "the copy is untouched";
    }
}

TEST(CoordMap, UpdateSortedWritesWantedEntriesAndReportsAbsentKeys) {
    CoordMap<int> map;
    for (uint32_t r = 0; r < 100; ++r) map.set({r, r % 3}, static_cast<int>(r));
    const CoordMap<int> snapshot = map;
    std::vector<Coord> keys;
    for (uint32_t r = 0; r < 100; r += 2) keys.push_back({r, 0});
    keys.push_back({500, 0});
    std::vector<Coord> absent;
    map.update_sorted(
        keys, [&](Coord c) { absent.push_back(c); }, [](Coord c, int) { return c.row < 48; },
        [](Coord, int& v) { v = -v; });
    // Row r holds column r % 3: of the even rows those with r % 3 == 0 are there.
    std::vector<Coord> want_absent;
    for (const Coord k : keys) {
        if (k.row >= 100 || k.row % 3 != 0) want_absent.push_back(k);
    }
    EXPECT_EQ(absent, want_absent);
    for (uint32_t r = 0; r < 100; ++r) {
        const bool written = r % 6 == 0 && r < 48;
        EXPECT_EQ(*map.find({r, r % 3}), written ? -static_cast<int>(r) : static_cast<int>(r));
        EXPECT_EQ(*snapshot.find({r, r % 3}), static_cast<int>(r));
    }
    // Rows from 48 on were not wanted: their blocks are still shared.
    EXPECT_EQ(map.shared_blocks(snapshot), 7u - 3u);
}

TEST(CoordMap, EditsLeaveUntouchedRowsShared) {
    CoordMap<int> map;
    for (uint32_t r = 0; r < 1000; ++r) map.set({r, 0}, static_cast<int>(r));
    const CoordMap<int> snapshot = map;
    const size_t blocks = map.shared_blocks(snapshot);
    ASSERT_GT(blocks, 50u);

    // Moving the rows from 800 on keeps the storage of the rows above
    // shared (some 80% of it); dropping one row unshares one more block.
    map.remap([](Coord c) -> std::optional<Coord> {
        if (c.row >= 800) c.row += 3;
        return c;
    });
    const size_t after_move = map.shared_blocks(snapshot);
    EXPECT_LT(after_move, blocks);
    EXPECT_GE(after_move * 10, blocks * 7);
    map.retain([](Coord c, int) { return c.row != 17; });
    EXPECT_EQ(map.shared_blocks(snapshot), after_move - 1);
    EXPECT_EQ(snapshot.size(), 1000u);
    EXPECT_EQ(*snapshot.find({17, 0}), 17);
}

}  // namespace
}  // namespace sheet_model
