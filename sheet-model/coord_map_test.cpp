#include "sheet-model/coord_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {
namespace {

using coord::Coord;

// The most entries a leaf of storage holds.
constexpr uint32_t kLeafMax = 128;

// Keys are stored compactly while a leaf's rows lie close together and its
// columns are a sheet's; the cases also take rows and columns far beyond.
TEST(CoordMap, AgreesWithStdMapUnderRandomEdits) {
    const struct {
        const char* what;
        uint32_t (*row)(std::mt19937&);
        uint32_t (*col)(std::mt19937&);
    } cases[] = {
        {"a small block", [](std::mt19937& g) { return static_cast<uint32_t>(g() % 200); },
         [](std::mt19937& g) { return static_cast<uint32_t>(g() % 12); }},
        {"rows far apart",
         [](std::mt19937& g) { return static_cast<uint32_t>(g() % 300) * 9'000'000U; },
         [](std::mt19937& g) { return static_cast<uint32_t>(g() % 12); }},
        {"wide columns", [](std::mt19937& g) { return static_cast<uint32_t>(g() % 200); },
         [](std::mt19937& g) {
             return g() % 4 == 0 ? static_cast<uint32_t>(g()) : static_cast<uint32_t>(g() % 16384);
         }},
        {"bands of rows",
         [](std::mt19937& g) {
             return static_cast<uint32_t>(g() % 4) * 300'000U + static_cast<uint32_t>(g() % 50);
         },
         [](std::mt19937& g) { return static_cast<uint32_t>(g() % 16384); }},
    };
    for (const auto& tc : cases) {
        CoordMap<int> map;
        std::map<Coord, int> ref;
        std::mt19937 rng(7);
        std::vector<CoordMap<int>> snapshots;
        std::vector<std::map<Coord, int>> ref_snapshots;
        for (int step = 0; step < 20000; ++step) {
            const Coord c{tc.row(rng), tc.col(rng)};
            if (rng() % 3 == 0) {
                EXPECT_EQ(map.erase(c), ref.erase(c) == 1) << tc.what;
            } else {
                map.set(c, step);
                ref[c] = step;
            }
            const Coord probe{tc.row(rng), tc.col(rng)};
            const int* found = map.find(probe);
            ASSERT_EQ(found != nullptr, ref.contains(probe)) << tc.what;
            if (found) {
                EXPECT_EQ(*found, ref[probe]) << tc.what;
            }
            if (step % 2000 == 0) {
                snapshots.push_back(map);
                ref_snapshots.push_back(ref);
            }
        }
        ASSERT_EQ(map.size(), ref.size()) << tc.what;
        EXPECT_TRUE(std::equal(map.begin(), map.end(), ref.begin(), ref.end(),
                               [](const auto& a, const auto& b) {
                                   return a.first == b.first && a.second == b.second;
                               }))
            << tc.what;
        // Earlier copies were not disturbed by later writes.
        for (size_t i = 0; i < snapshots.size(); ++i) {
            ASSERT_EQ(snapshots[i].size(), ref_snapshots[i].size()) << tc.what;
            EXPECT_TRUE(std::equal(snapshots[i].begin(), snapshots[i].end(),
                                   ref_snapshots[i].begin(),
                                   [](const auto& a, const auto& b) {
                                       return a.first == b.first && a.second == b.second;
                                   }))
                << tc.what;
        }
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
    for (uint32_t r = 0; r < 400; ++r) a.set({r, 0}, static_cast<int>(r));
    CoordMap<int> b = a;
    const size_t blocks = a.shared_blocks(b);
    const auto even = [](int v) { return v % 2 == 0; };

    // Missing entries and entries the predicate turns down unshare nothing.
    EXPECT_EQ(b.find_mut_if({3, 0}, even), nullptr);
    EXPECT_EQ(b.find_mut_if({399, 0}, even), nullptr);
    EXPECT_EQ(b.find_mut_if({4, 1}, even), nullptr);
    EXPECT_EQ(b.find_mut_if({500, 0}, even), nullptr);
    EXPECT_EQ(a.shared_blocks(b), blocks);

    int* four = b.find_mut_if({4, 0}, even);
    ASSERT_NE(four, nullptr);
    *four = -4;
    int* last = b.find_mut_if({398, 0}, even);
    ASSERT_NE(last, nullptr);
    *last = -398;
    EXPECT_EQ(*b.find({4, 0}), -4);
    EXPECT_EQ(*b.find({398, 0}), -398);
    EXPECT_EQ(*a.find({4, 0}), 4);
    EXPECT_EQ(*a.find({398, 0}), 398);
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
        {"column 1 up by 3 rows from row 50, between entries kept",
         [](Coord c) -> std::optional<Coord> {
             if (c.col == 1 && c.row >= 50) c.row -= 3;
             return c;
         }},
        {"everything to row 0",
         [](Coord c) -> std::optional<Coord> {
             c.row = 0;
             return c;
         }},
    };
    // Enough entries, written in no order, for several nodes of leaves.
    std::mt19937 rng(11);
    std::vector<std::pair<Coord, int>> writes;
    std::map<Coord, int> ref;
    for (int i = 0; i < 12000; ++i) {
        const Coord c{static_cast<uint32_t>(rng() % 200), static_cast<uint32_t>(rng() % 64)};
        writes.emplace_back(c, i);
        ref[c] = i;
    }
    const auto written = [&] {
        CoordMap<int> map;
        for (const auto& [c, v] : writes) map.set(c, v);
        return map;
    };
    for (const auto& move : moves) {
        std::map<Coord, int> want;
        for (const auto& [c, v] : ref) {
            if (const auto to = move.fn(c)) want[*to] = v;  // later (larger) old keys win
        }
        // Storage a copy shares is read; storage held by no copy is taken.
        for (const bool shared : {true, false}) {
            CoordMap<int> map = written();
            std::optional<CoordMap<int>> before;
            if (shared) before = map;
            map.remap(move.fn);
            ASSERT_EQ(map.size(), want.size()) << move.what;
            EXPECT_TRUE(std::equal(map.begin(), map.end(), want.begin(), want.end(),
                                   [](const auto& a, const auto& b) {
                                       return a.first == b.first && a.second == b.second;
                                   }))
                << move.what << (shared ? ", shared" : "");
            for (const auto& [c, v] : want) EXPECT_EQ(*map.find(c), v) << move.what;
            if (shared) {
                EXPECT_TRUE(std::equal(before->begin(), before->end(), ref.begin(), ref.end(),
                                       [](const auto& a, const auto& b) {
                                           return a.first == b.first && a.second == b.second;
                                       }))
                    << "the copy is untouched";
            }
        }
    }
    const CoordMap<int> original = written();
    CoordMap<int> kept = original;
    kept.retain([](Coord c, int v) { return c.col != 2 && v % 5 != 0; });
    std::erase_if(ref, [](const auto& e) { return e.first.col == 2 || e.second % 5 == 0; });
    ASSERT_EQ(kept.size(), ref.size());
    EXPECT_TRUE(std::equal(
        kept.begin(), kept.end(), ref.begin(), ref.end(),
        [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
}

TEST(CoordMap, ReplaceRowsAgreesWithStdMap) {
    // Row bands starting and ending inside the rows held, beyond the last
    // entry and before the first, and covering all of them.
    const std::pair<uint32_t, uint32_t> bands[] = {{37, 121},  {32, 47}, {0, 0},    {5, 5},
                                                   {150, 400}, {0, 199}, {300, 310}};
    std::mt19937 rng(5);
    for (const auto& [first, last] : bands) {
        CoordMap<int> map;
        std::map<Coord, int> ref;
        for (int i = 0; i < 8000; ++i) {
            const Coord c{static_cast<uint32_t>(rng() % 200), static_cast<uint32_t>(rng() % 64)};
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
        // Storage holding only rows outside the band is still the copy's:
        // of those rows only the entries of the two leaves the band's edges
        // cut are held apart.
        size_t apart = 0;
        map.for_each_unshared(before, [&](Coord c, const int*, const int*) {
            if (c.row < first || c.row > last) ++apart;
        });
        EXPECT_LE(apart, 2 * kLeafMax) << first << ".." << last;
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
    for (uint32_t r = 0; r < 1000; ++r) map.set({r, r % 3}, static_cast<int>(r));
    const CoordMap<int> snapshot = map;
    std::vector<Coord> keys;
    for (uint32_t r = 0; r < 1000; r += 2) keys.push_back({r, 0});
    keys.push_back({5000, 0});
    std::vector<Coord> absent;
    map.update_sorted(
        keys, [&](Coord c) { absent.push_back(c); }, [](Coord c, int) { return c.row < 480; },
        [](Coord, int& v) { v = -v; });
    // Row r holds column r % 3: of the even rows those with r % 3 == 0 are there.
    std::vector<Coord> want_absent;
    for (const Coord k : keys) {
        if (k.row >= 1000 || k.row % 3 != 0) want_absent.push_back(k);
    }
    EXPECT_EQ(absent, want_absent);
    for (uint32_t r = 0; r < 1000; ++r) {
        const bool written = r % 6 == 0 && r < 480;
        EXPECT_EQ(*map.find({r, r % 3}), written ? -static_cast<int>(r) : static_cast<int>(r));
        EXPECT_EQ(*snapshot.find({r, r % 3}), static_cast<int>(r));
    }
    // Rows from 480 on were not wanted: storage holding only them, one
    // entry a row, is still shared.
    uint32_t last_apart = 0;
    map.for_each_unshared(snapshot, [&](Coord c, const int*, const int*) { last_apart = c.row; });
    EXPECT_LT(last_apart, 480 + kLeafMax);
    EXPECT_GT(map.shared_blocks(snapshot), 0u);
}

TEST(CoordMap, EditsLeaveUntouchedRowsShared) {
    CoordMap<int> map;
    for (uint32_t r = 0; r < 10000; ++r) map.set({r, 0}, static_cast<int>(r));
    const CoordMap<int> snapshot = map;
    const size_t blocks = map.shared_blocks(snapshot);
    ASSERT_GT(blocks, 50u);

    // Moving the rows from 8000 on keeps the storage of the rows above
    // shared (some 80% of it); dropping one row unshares one more block.
    map.remap([](Coord c) -> std::optional<Coord> {
        if (c.row >= 8000) c.row += 3;
        return c;
    });
    const size_t after_move = map.shared_blocks(snapshot);
    EXPECT_LT(after_move, blocks);
    EXPECT_GE(after_move * 10, blocks * 7);
    map.retain([](Coord c, int) { return c.row != 17; });
    EXPECT_EQ(map.shared_blocks(snapshot), after_move - 1);
    EXPECT_EQ(snapshot.size(), 10000u);
    EXPECT_EQ(*snapshot.find({17, 0}), 17);
}

// Writing many entries in key order: each wanted entry held is written,
// keys held nowhere are passed over, and only the storage written to stops
// being shared with a copy.
TEST(CoordMap, UpdateEachWritesInKeyOrder) {
    CoordMap<int> map;
    std::map<Coord, int> ref;
    for (uint32_t r = 0; r < 3000; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            if ((r + c) % 3 == 0) continue;
            map.set({r, c}, static_cast<int>(r * 10 + c));
            ref[{r, c}] = static_cast<int>(r * 10 + c);
        }
    }
    const CoordMap<int> copy = map;
    const size_t shared = map.shared_blocks(copy);
    std::vector<Coord> keys;
    for (uint32_t r = 0; r < 3100; r += 7) keys.push_back({r, 1});  // some not held
    keys.push_back({9000, 0});
    std::vector<size_t> wanted;
    map.update_each(
        keys,
        [&](size_t k, const int& v) {
            EXPECT_EQ(v, ref.at(keys[k]));
            return keys[k].row < 2000;  // writes only in the first two thirds
        },
        [&](size_t k, int& v) {
            v = -v;
            wanted.push_back(k);
        });
    size_t written = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        const auto it = ref.find(keys[k]);
        if (it == ref.end() || keys[k].row >= 2000) continue;
        ++written;
        it->second = -it->second;
    }
    EXPECT_EQ(wanted.size(), written);
    EXPECT_TRUE(std::equal(
        map.begin(), map.end(), ref.begin(), ref.end(),
        [](const auto& x, const auto& y) { return x.first == y.first && x.second == y.second; }));
    const size_t after = map.shared_blocks(copy);
    EXPECT_LT(after, shared);
    EXPECT_GE(after * 3, shared) << "the storage of the last third stays shared";
    EXPECT_EQ(*copy.find({7, 1}), 71) << "the copy is untouched";
}

// One search to read, store, replace or remove: each outcome of the
// function does what it says, and a function that leaves nothing where
// nothing was unshares no storage.
TEST(CoordMap, UpdateStoresReplacesOrRemoves) {
    struct Case {
        const char* what;
        Coord at;
        std::optional<int> make;  // what the function returns
        std::optional<int> seen;  // what it must be shown
        bool unshares;
    };
    const Case cases[] = {
        {"store where nothing was", {500, 9}, 7, std::nullopt, true},
        {"replace", {300, 2}, -1, 3002, true},
        {"remove", {300, 2}, std::nullopt, 3002, true},
        {"nothing where nothing was", {300, 3}, std::nullopt, std::nullopt, false},
    };
    for (const Case& tc : cases) {
        CoordMap<int> map;
        std::map<Coord, int> ref;
        for (uint32_t r = 0; r < 1000; ++r) {
            for (uint32_t c = 0; c < 3; ++c) {
                map.set({r, c}, static_cast<int>(r * 10 + c));
                ref[{r, c}] = static_cast<int>(r * 10 + c);
            }
        }
        const CoordMap<int> copy = map;
        const size_t shared = map.shared_blocks(copy);
        map.update(tc.at, [&](const int* current) {
            EXPECT_EQ(current ? std::optional<int>(*current) : std::nullopt, tc.seen) << tc.what;
            return tc.make;
        });
        if (tc.make) {
            ref[tc.at] = *tc.make;
        } else {
            ref.erase(tc.at);
        }
        EXPECT_TRUE(std::equal(map.begin(), map.end(), ref.begin(), ref.end(),
                               [](const auto& x, const auto& y) {
                                   return x.first == y.first && x.second == y.second;
                               }))
            << tc.what;
        EXPECT_EQ(map.size(), ref.size()) << tc.what;
        EXPECT_EQ(map.shared_blocks(copy) < shared, tc.unshares) << tc.what;
        EXPECT_EQ(copy.size(), 3000u) << tc.what;
    }
}

// A value that counts how often it is moved or copied.
struct Counted {
    static inline uint64_t transfers = 0;
    int v = 0;
    Counted() = default;
    explicit Counted(int x) : v(x) {}
    Counted(const Counted& o) : v(o.v) { ++transfers; }
    Counted(Counted&& o) noexcept : v(o.v) { ++transfers; }
    Counted& operator=(const Counted& o) {
        v = o.v;
        ++transfers;
        return *this;
    }
    Counted& operator=(Counted&& o) noexcept {
        v = o.v;
        ++transfers;
        return *this;
    }
    friend bool operator==(const Counted&, const Counted&) = default;
};

// Fill, paste, sort and scripts write in any order: whatever the order, a
// write moves a bounded number of entries, not the rest of a row band.
TEST(CoordMap, WritesInAnyOrderMoveFewEntries) {
    const struct {
        const char* what;
        uint32_t rows;
        uint32_t cols;
        int order;  // 0 rows, 1 columns, 2 shuffled, 3 rows backwards
    } cases[] = {
        {"400 x 50 by rows", 400, 50, 0},      {"400 x 50 by columns", 400, 50, 1},
        {"400 x 50 shuffled", 400, 50, 2},     {"400 x 50 backwards", 400, 50, 3},
        {"16 x 2048 by columns", 16, 2048, 1}, {"16 x 2048 shuffled", 16, 2048, 2},
    };
    for (const auto& tc : cases) {
        std::vector<Coord> order;
        for (uint32_t r = 0; r < tc.rows; ++r) {
            for (uint32_t c = 0; c < tc.cols; ++c) order.push_back(Coord{r, c});
        }
        if (tc.order == 1) {
            std::stable_sort(order.begin(), order.end(),
                             [](Coord a, Coord b) { return a.col < b.col; });
        } else if (tc.order == 2) {
            std::shuffle(order.begin(), order.end(), std::mt19937(3));
        } else if (tc.order == 3) {
            std::reverse(order.begin(), order.end());
        }
        CoordMap<Counted> map;
        Counted::transfers = 0;
        for (const Coord c : order) map.set(c, Counted(static_cast<int>(c.row * 10000 + c.col)));
        const double per_write = static_cast<double>(Counted::transfers) / order.size();
        // One move into the map, plus the share of leaf splits.
        EXPECT_LT(per_write, 10.0) << tc.what;
        ASSERT_EQ(map.size(), order.size()) << tc.what;
        uint32_t i = 0;
        for (const auto& [c, v] : map) {
            ASSERT_EQ(c, (Coord{i / tc.cols, i % tc.cols})) << tc.what;
            ASSERT_EQ(v.v, static_cast<int>(c.row * 10000 + c.col)) << tc.what;
            ++i;
        }
    }
}

// Writes applied at once in key order leave the map that applying them
// one by one in the given order leaves: a later write to a key sees the
// earlier one, removals included, and the copy taken before keeps its
// entries. Batches large enough to be radix sorted use keys far apart.
TEST(CoordMap, UpdateManyIsUpdateOfEachInTurn) {
    std::mt19937 rng(23);
    const struct {
        uint32_t writes;
        uint32_t rows;
        uint32_t cols;
    } cases[] = {{0, 10, 10},     {1, 10, 10},         {300, 20, 8},       {5000, 100, 30},
                 {9000, 40, 700}, {6000, 1u << 31, 3}, {7000, 5, 1u << 30}};
    for (const auto& tc : cases) {
        CoordMap<int> base;
        for (uint32_t i = 0; i < tc.writes / 2; ++i)
            base.set(
                {static_cast<uint32_t>(rng() % tc.rows), static_cast<uint32_t>(rng() % tc.cols)},
                -1);
        std::vector<std::pair<Coord, int>> writes;  // 0 removes
        for (uint32_t k = 0; k < tc.writes; ++k) {
            writes.push_back(
                {{static_cast<uint32_t>(rng() % tc.rows), static_cast<uint32_t>(rng() % tc.cols)},
                 static_cast<int>(rng() % 4)});
        }
        // Each write adds its value to what is stored, so the order of the
        // writes to one key shows.
        const auto write = [](int value, const int* current) -> std::optional<int> {
            if (value == 0) return std::nullopt;
            return (current ? *current * 10 : 0) + value;
        };
        CoordMap<int> one_by_one = base;
        for (const auto& [c, value] : writes)
            one_by_one.update(c, [&](const int* current) { return write(value, current); });
        const CoordMap<int> before = base;
        CoordMap<int> batched = base;
        batched.update_many(writes, write);
        EXPECT_TRUE(batched == one_by_one) << tc.writes;
        EXPECT_EQ(batched.size(), one_by_one.size()) << tc.writes;
        EXPECT_TRUE(base == before) << tc.writes;
    }
}

// Ascending keys appended in runs of any length make the map that setting
// them one by one makes, whether a run starts the map, tops up a leaf held
// alone or follows one a copy shares (which keeps its entries); keys of
// one leaf spanning more rows than the compact form holds are stored in
// full. Later edits, which read the stored form, agree too.
TEST(CoordMap, AppendSortedIsSetOfEachInTurn) {
    const struct {
        const char* what;
        uint32_t row_step;  // the largest gap between rows
        uint32_t cols;
        uint32_t keys;
    } cases[] = {
        {"dense rows", 1, 10, 3000},
        {"one wide row", 0, 16384, 2000},
        {"rows a little apart", 900, 4, 3000},
        {"rows past the compact span", 400'000, 3, 1500},
        {"rows far apart", 20'000'000, 2, 200},
    };
    std::mt19937 rng(29);
    for (const auto& tc : cases) {
        std::vector<std::pair<Coord, int>> entries;
        Coord at{0, 0};
        while (entries.size() < tc.keys) {
            // Now and then a run of rows whose gaps change the stored form
            // in the middle of a leaf.
            if (tc.row_step != 0 && rng() % 3 == 0) {
                at = {at.row + 1 + static_cast<uint32_t>(rng() % tc.row_step),
                      static_cast<uint32_t>(rng() % tc.cols)};
            } else if (at.col + 1 < tc.cols) {
                at.col += 1 + static_cast<uint32_t>(rng() % std::min(3u, tc.cols - at.col - 1));
            } else {
                at = {at.row + 1, 0};
            }
            entries.push_back({at, static_cast<int>(entries.size())});
        }
        CoordMap<int> one;
        for (const auto& [c, v] : entries) one.set(c, v);
        for (const size_t held : {size_t{0}, size_t{kLeafMax / 2}, size_t{kLeafMax + 5}}) {
            for (const bool copied : {false, true}) {
                CoordMap<int> bulk;
                CoordMap<int> first;  // built apart: shares nothing with bulk
                for (size_t k = 0; k < held; ++k) {
                    bulk.set(entries[k].first, entries[k].second);
                    first.set(entries[k].first, entries[k].second);
                }
                std::optional<CoordMap<int>> copy;
                if (copied) copy = bulk;
                std::vector<std::pair<Coord, int>> rest(entries.begin() + held, entries.end());
                for (size_t k = 0; k < rest.size();) {
                    const size_t n = std::min(rest.size() - k, size_t{1} + rng() % 300);
                    bulk.append_sorted(std::span(rest).subspan(k, n));
                    k += n;
                }
                const std::string where = std::string(tc.what) + ", " + std::to_string(held) +
                                          " held" + (copied ? ", copied" : "");
                EXPECT_TRUE(bulk == one) << where;
                ASSERT_EQ(bulk.size(), one.size()) << where;
                EXPECT_EQ(bulk.max_col(), one.max_col()) << where;
                if (copy) {
                    EXPECT_TRUE(*copy == first) << where;
                }
                CoordMap<int> edited = one;
                for (int e = 0; e < 200; ++e) {
                    const auto& [c, v] = entries[rng() % entries.size()];
                    const Coord near{c.row + static_cast<uint32_t>(rng() % 2),
                                     static_cast<uint32_t>(rng() % tc.cols)};
                    if (e % 3 == 0) {
                        EXPECT_EQ(bulk.erase(c), edited.erase(c)) << where;
                    } else {
                        bulk.set(near, -e);
                        edited.set(near, -e);
                    }
                    EXPECT_EQ(bulk.find(c) != nullptr, edited.find(c) != nullptr) << where;
                }
                EXPECT_TRUE(bulk == edited) << where;
            }
        }
    }
}

// A copy changed by random writes and erases: every key whose entry
// differs, or that only one map holds, is reported, in order, with both
// entries; the storage still shared is skipped.
TEST(CoordMap, UnsharedEntriesCoverEveryDifference) {
    std::mt19937 rng(19);
    for (int round = 0; round < 40; ++round) {
        CoordMap<int> before;
        const uint32_t rows = 1 + rng() % 300;
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < 6; ++c) {
                if (rng() % 3 != 0) before.set({r, c}, static_cast<int>(rng() % 1000));
            }
        }
        CoordMap<int> after = before;
        const int edits = static_cast<int>(rng() % 12);
        for (int e = 0; e < edits; ++e) {
            const Coord c{static_cast<uint32_t>(rng() % (rows + 20)),
                          static_cast<uint32_t>(rng() % 7)};
            if (rng() % 4 == 0) {
                after.erase(c);
            } else {
                after.set(c, static_cast<int>(rng() % 1000));
            }
        }
        std::map<Coord, std::pair<std::optional<int>, std::optional<int>>> reported;
        std::optional<Coord> previous;
        size_t visited = 0;
        after.for_each_unshared(before, [&](Coord c, const int* here, const int* there) {
            EXPECT_TRUE(!previous || *previous < c) << "keys in order";
            previous = c;
            ++visited;
            EXPECT_EQ(here != nullptr, after.contains(c));
            EXPECT_EQ(there != nullptr, before.contains(c));
            reported[c] = {here ? std::optional<int>(*here) : std::nullopt,
                           there ? std::optional<int>(*there) : std::nullopt};
        });
        std::map<Coord, int> a(after.begin(), after.end());
        std::map<Coord, int> b(before.begin(), before.end());
        for (const auto& [c, v] : a) {
            if (!b.contains(c) || b[c] != v) {
                EXPECT_TRUE(reported.contains(c)) << round;
            }
        }
        for (const auto& [c, v] : b) {
            if (!a.contains(c)) {
                EXPECT_TRUE(reported.contains(c)) << round;
            }
        }
        // A few writes leave most of the storage shared and unread.
        EXPECT_LE(visited, (static_cast<size_t>(edits) + 1) * 2 * kLeafMax) << round;
    }
    // An unchanged copy reports nothing.
    CoordMap<int> m;
    for (uint32_t r = 0; r < 5000; ++r) m.set({r, r % 3}, static_cast<int>(r));
    const CoordMap<int> copy = m;
    int calls = 0;
    m.for_each_unshared(copy, [&](Coord, const int*, const int*) { ++calls; });
    EXPECT_EQ(calls, 0);
    // A walk whose fn returns false stops there: after every key moved, it
    // sees the first keys in order and no more.
    CoordMap<int> moved = copy;
    moved.remap([](Coord c) -> std::optional<Coord> { return Coord{c.row + 1, c.col}; });
    for (const size_t stop_after : {size_t{1}, size_t{7}, size_t{300}}) {
        std::vector<Coord> seen;
        moved.for_each_unshared(copy, [&](Coord c, const int*, const int*) {
            seen.push_back(c);
            return seen.size() < stop_after;
        });
        ASSERT_EQ(seen.size(), stop_after);
        EXPECT_EQ(seen.front(), (Coord{0, 0}));
        EXPECT_TRUE(std::ranges::is_sorted(seen));
    }
}

Cell cell_of(CellValue value) {
    Cell cell;
    cell.value = std::move(value);
    return cell;
}

// A sheet's cells for the batch walks below: numbers, texts, formulas with
// their own source, and formulas sharing one block as pasted ones do, so
// that threads unsharing different cells meet on one block's count.
CoordMap<Cell> mixed_cells(uint32_t rows, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<CellValue> pasted = {
        CellValue::formula("A1*2", CellValue::number(4)),
        CellValue::formula("SUM(B:B)", CellValue::text("x")),
    };
    CoordMap<Cell> map;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < 12; ++c) {
            const int v = static_cast<int>(r * 12 + c);
            switch (rng() % 5) {
                case 0:
                    break;
                case 1:
                    map.set({r, c}, cell_of(CellValue::number(v)));
                    break;
                case 2:
                    map.set({r, c}, cell_of(CellValue::text("t" + std::to_string(v))));
                    break;
                case 3:
                    map.set({r, c}, cell_of(CellValue::formula("A" + std::to_string(v) + "+1",
                                                               CellValue::number(v))));
                    break;
                default:
                    map.set({r, c}, cell_of(pasted[rng() % pasted.size()]));
                    break;
            }
        }
    }
    return map;
}

// The walk shared out over threads does what the walk on one thread does,
// whether it runs at once or is started while the keys become ready: the
// same entries asked about and written, the same storage left shared with a
// copy taken before, and that copy unchanged. Changing or dropping the copy
// afterwards leaves the written map whole.
TEST(CoordMap, UpdateEachParallelMatchesTheWalkOnOneThread) {
    struct Case {
        const char* name;
        bool snapshot;     // a copy shares the storage while writing
        int prior_writes;  // writes to the map after the copy, before the batch
        uint32_t named;    // per cent of the entries held that the batch names
        uint32_t absent;   // per cent of rows with a key named that nothing holds
        uint32_t wanted;   // per cent of the named entries written
    };
    const Case cases[] = {
        {"every entry written, storage shared (an edit's results)", true, 0, 100, 0, 100},
        {"a random part, some keys absent, some entries unwanted", true, 0, 40, 10, 60},
        {"storage partly unshared before", true, 60, 70, 5, 80},
        {"storage held by the map alone", false, 0, 100, 5, 90},
        {"few written: most storage stays shared", true, 0, 100, 0, 1},
        {"too few keys to share out", true, 0, 1, 0, 100},
        {"keys scattered thinly over many leaves", true, 0, 3, 20, 100},
    };
    constexpr uint32_t kRows = 1500;
    std::mt19937 rng(31);
    for (const Case& tc : cases) {
        const uint32_t seed = rng();
        CoordMap<Cell> par = mixed_cells(kRows, seed);
        CoordMap<Cell> one = mixed_cells(kRows, seed);
        CoordMap<Cell> started = mixed_cells(kRows, seed);
        CoordMap<Cell> par_copy;
        CoordMap<Cell> one_copy;
        CoordMap<Cell> started_copy;
        if (tc.snapshot) {
            par_copy = par;
            one_copy = one;
            started_copy = started;
        }
        for (int w = 0; w < tc.prior_writes; ++w) {
            const Coord c{static_cast<uint32_t>(rng() % kRows), static_cast<uint32_t>(rng() % 12)};
            par.set(c, cell_of(CellValue::number(w)));
            one.set(c, cell_of(CellValue::number(w)));
            started.set(c, cell_of(CellValue::number(w)));
        }

        std::vector<Coord> keys;
        for (const auto& [c, cell] : par) {
            if (rng() % 100 < tc.named) keys.push_back(c);
            if (c.col == 0 && rng() % 100 < tc.absent) keys.push_back({c.row, 13});
        }
        std::sort(keys.begin(), keys.end());
        const auto wants = [&](size_t k, const Cell&) {
            return (k * 2654435761U) % 100 < tc.wanted;
        };
        const auto write = [&](std::vector<uint8_t>& written) {
            return [&](size_t k, Cell& cell) {
                ++written[k];
                if (cell.value.is_formula()) {
                    cell.value.set_last_result(CellValue::number(static_cast<double>(k) / 2));
                } else {
                    cell.value = CellValue::text("w" + std::to_string(k));
                }
            };
        };
        std::vector<uint8_t> par_written(keys.size());
        std::vector<uint8_t> one_written(keys.size());
        std::vector<uint8_t> started_written(keys.size());

        // The started update walks keys as they are said to be ready, here
        // a stretch at a time; the map reads as it was until it finishes.
        {
            std::atomic<size_t> ready_to{0};
            const auto ready = [&](size_t end) { return ready_to.load() >= end; };
            CoordMap<Cell>::StartedUpdate update(started, keys, ready, wants,
                                                 write(started_written));
            for (size_t k = 0; k < keys.size(); k += keys.size() / 7 + 1) {
                ready_to.store(k);
                EXPECT_TRUE(started == one) << tc.name << ", ready to " << k;
            }
            ready_to.store(keys.size());
            update.finish();
        }
        par.update_each_parallel(keys, wants, write(par_written));
        one.update_each(keys, wants, write(one_written));

        EXPECT_TRUE(par == one) << tc.name;
        EXPECT_TRUE(started == one) << tc.name;
        EXPECT_EQ(par_written, one_written) << tc.name;
        EXPECT_EQ(started_written, one_written) << tc.name;
        EXPECT_EQ(par.shared_blocks(par_copy), one.shared_blocks(one_copy)) << tc.name;
        EXPECT_EQ(started.shared_blocks(started_copy), one.shared_blocks(one_copy)) << tc.name;
        EXPECT_TRUE(par_copy == (tc.snapshot ? mixed_cells(kRows, seed) : CoordMap<Cell>()))
            << tc.name;
        EXPECT_TRUE(started_copy == par_copy) << tc.name;

        par_copy.update_all([](Coord, Cell& cell) { cell.value = CellValue::number(-1); });
        par_copy.set({0, 0}, cell_of(CellValue::formula("1", CellValue::number(1))));
        EXPECT_TRUE(par == one) << tc.name;
        par_copy = {};
        one_copy = {};
        EXPECT_TRUE(par == one) << tc.name;
    }
}

// A started update whose keys never become ready, because the work that
// was to make them so failed, ends without finish(): the helpers stop
// waiting, nothing is written, and a copy taken before still shares all
// of the map's storage. Half the keys were ready: their leaves may have
// been copied, and those copies go.
TEST(CoordMap, AStartedUpdateEndedWithoutFinishLeavesTheMapAsItWas) {
    constexpr uint32_t kRows = 1500;
    CoordMap<Cell> map = mixed_cells(kRows, 7);
    const CoordMap<Cell> copy = map;
    const CoordMap<Cell> before = mixed_cells(kRows, 7);
    std::vector<Coord> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    std::atomic<size_t> ready_to{keys.size() / 2};
    std::atomic<size_t> written{0};
    {
        const auto ready = [&](size_t end) { return ready_to.load() >= end; };
        const auto wants = [](size_t, const Cell&) { return true; };
        const auto write = [&](size_t, Cell& cell) {
            written.fetch_add(1);
            cell.value = CellValue::number(-1);
        };
        CoordMap<Cell>::StartedUpdate update(map, keys, ready, wants, write);
    }
    EXPECT_TRUE(map == before);
    EXPECT_EQ(map.shared_blocks(copy), copy.shared_blocks(copy));
}

// Copies of copies, each taken before the map is written again, as undo
// steps are: formulas written in a copied leaf are shared with the leaf it
// was copied from, and every copy keeps its cells whichever copies end
// first, however long the chain. ASan reports a formula freed too early or
// never.
TEST(CoordMap, GenerationsOfCopiesKeepTheirCells) {
    constexpr uint32_t kRows = 600;  // enough keys for the walk to be shared out
    const auto describe = [](const CoordMap<Cell>& map) {
        std::vector<std::string> out;
        for (const auto& [c, cell] : map) {
            std::string d = std::to_string(c.row) + "," + std::to_string(c.col) + " ";
            if (cell.value.is_formula()) d += "=" + cell.value.formula_source() + " ";
            out.push_back(d + cell.value.display_string());
        }
        return out;
    };
    CoordMap<Cell> map = mixed_cells(kRows, 5);
    std::vector<Coord> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    std::vector<std::pair<CoordMap<Cell>, std::vector<std::string>>> kept;
    for (int g = 0; g < 12; ++g) {
        kept.emplace_back(map, describe(map));
        // New results for most formulas, a new formula for some cells.
        map.update_each_parallel(
            keys, [&](size_t k, const Cell&) { return (k + g) % 4 != 0; },
            [&](size_t k, Cell& cell) {
                if ((k + g) % 7 == 0) {
                    cell.value = CellValue::formula("G" + std::to_string(g) + "+" +
                                                    std::to_string(k), CellValue::number(k));
                } else if (cell.value.is_formula()) {
                    cell.value.set_last_result(CellValue::number(g * 1000.0 + k));
                }
            });
        // Older copies end in varying order, as undo steps do.
        if (g % 3 == 2) kept.erase(kept.begin());
        if (g % 4 == 3) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2));
    }
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(describe(kept[i].first), kept[i].second) << "copy " << i;
    const std::vector<std::string> now = describe(map);
    kept.clear();
    EXPECT_EQ(describe(map), now);
}

}  // namespace
}  // namespace sheet_model
