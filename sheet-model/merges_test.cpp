// Merged-range look-ups against a walk over every range, and the reader's
// rule for overlapping ranges: the first one stays.
#include "sheet-model/merges.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace sheet_model {
namespace {

using coord::Coord;

Coord at(std::string_view a1) {
    return *Coord::parse_a1(a1);
}

MergeRange range(std::string_view a, std::string_view b) {
    return {at(a), at(b)};
}

bool meets(const MergeRange& a, const MergeRange& b) {
    return a.first.row <= b.second.row && b.first.row <= a.second.row &&
           a.first.col <= b.second.col && b.first.col <= a.second.col;
}

// A few thousand ranges of all shapes (overlapping ones too), and boxes
// queried against them: the index finds exactly what a walk finds, in list
// order; a change is seen by the next look-up.
TEST(MergeList, LookUpsFindWhatAWalkFinds) {
    std::mt19937 rng(7);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::vector<MergeRange> ranges;
    for (int k = 0; k < 3000; ++k) {
        const Coord a{pick(2000), pick(300)};
        const std::uint32_t h = k % 50 == 0 ? pick(1'000'000) : pick(6);
        const std::uint32_t w = k % 70 == 0 ? pick(16'000) : pick(4);
        ranges.push_back({a, {a.row + h, a.col + w}});
    }
    MergeList list(ranges);
    for (int q = 0; q < 500; ++q) {
        const Coord a{pick(2100), pick(320)};
        const MergeRange box{a, {a.row + pick(40), a.col + pick(12)}};
        std::vector<MergeRange> want;
        for (const auto& r : ranges) {
            if (meets(r, box)) want.push_back(r);
        }
        ASSERT_EQ(list.meeting(box), want) << q;
        const auto first = std::ranges::find_if(ranges, [&](const auto& r) {
            return meets(r, {a, a});
        });
        const MergeRange* found = list.containing(a);
        ASSERT_EQ(found == nullptr, first == ranges.end()) << q;
        if (found) {
            EXPECT_EQ(*found, *first) << q;
        }
    }
    // Changes drop the index.
    list.clear();
    EXPECT_EQ(list.containing({0, 0}), nullptr);
    list.push_back(range("B2", "C3"));
    ASSERT_NE(list.containing(at("C3")), nullptr);
    list.edit()[0].second = at("B3");
    EXPECT_EQ(list.containing(at("C3")), nullptr);
    const MergeList copy = list;
    EXPECT_EQ(copy, list);
    ASSERT_NE(copy.containing(at("B3")), nullptr);
}

TEST(MergeList, KeepFirstOfOverlaps) {
    struct Case {
        const char* what;
        std::vector<MergeRange> in;
        std::vector<MergeRange> kept;
        std::size_t dropped;
    };
    const std::vector<Case> cases = {
        {"disjoint ranges all stay, in order",
         {range("C1", "D2"), range("A1", "B2"), range("A3", "D3")},
         {range("C1", "D2"), range("A1", "B2"), range("A3", "D3")},
         0},
        {"repeats go",
         {range("A1", "B2"), range("A1", "B2"), range("A1", "B2")},
         {range("A1", "B2")},
         2},
        {"an overlap goes, the first stays",
         {range("B2", "C3"), range("A1", "B2"), range("C3", "E5"), range("D4", "E5")},
         {range("B2", "C3"), range("D4", "E5")},
         2},
        {"a range dropped does not hold back later ones",
         {range("A1", "A2"), range("A2", "B3"), range("B3", "C3")},
         {range("A1", "A2"), range("B3", "C3")},
         1},
        {"ranges touching at an edge both stay",
         {range("A1", "B2"), range("C1", "D2"), range("A3", "D4")},
         {range("A1", "B2"), range("C1", "D2"), range("A3", "D4")},
         0},
    };
    for (const auto& c : cases) {
        std::size_t dropped = 99;
        EXPECT_EQ(keep_first_of_overlaps(c.in, dropped), c.kept) << c.what;
        EXPECT_EQ(dropped, c.dropped) << c.what;
    }
}

// Many copies of the whole-grid range, then one-row ranges under it and
// beside each other: one pass keeps the first of each kind.
TEST(MergeList, KeepFirstOfOverlapsScales) {
    const MergeRange whole{{0, 0}, {1'048'575, 16'383}};
    std::vector<MergeRange> in(100'000, whole);
    for (std::uint32_t r = 0; r < 50'000; ++r) in.push_back({{r, 0}, {r, 1}});
    std::size_t dropped = 0;
    EXPECT_EQ(keep_first_of_overlaps(in, dropped), std::vector{whole});
    EXPECT_EQ(dropped, in.size() - 1);

    std::vector<MergeRange> rows;
    for (std::uint32_t r = 0; r < 50'000; ++r) rows.push_back({{r, 0}, {r, r % 3 + 1}});
    rows.push_back({{5, 1}, {9, 1}});
    EXPECT_EQ(keep_first_of_overlaps(rows, dropped).size(), 50'000u);
    EXPECT_EQ(dropped, 1u);
}

}  // namespace
}  // namespace sheet_model
