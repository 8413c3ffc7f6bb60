#include "app/grid/axis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace app::grid::detail {
namespace {

// Every size spelled out, the way a walk over the axis sees it.
struct Reference {
    std::vector<float> sizes;

    double offset(uint32_t i) const {
        double sum = 0;
        for (uint32_t k = 0; k < i; ++k) sum += sizes[k];
        return sum;
    }
    uint32_t locate(double pos) const {
        double end = 0;
        for (uint32_t k = 0; k < sizes.size(); ++k) {
            end += sizes[k];
            if (end > pos) return k;
        }
        return static_cast<uint32_t>(sizes.size() - 1);
    }
    uint32_t next_shown(uint32_t i) const {
        while (i < sizes.size() && !(sizes[i] > 0)) ++i;
        return i;
    }
};

// Runs of one index and longer runs, of 0, the default or another size,
// side by side or apart.
TEST(AxisIndex, AgreesWithAWalkOverEveryIndex) {
    std::mt19937 rng(7);
    for (int round = 0; round < 80; ++round) {
        const uint32_t count = 1 + rng() % 200;
        const float default_size = round % 5 == 0 ? 0.0f : static_cast<float>(1 + rng() % 30);
        Reference ref{std::vector<float>(count, default_size)};
        std::vector<AxisIndex::Run> runs;
        for (uint32_t i = 0; i < count; ++i) {
            if (rng() % 3 != 0) continue;
            const uint32_t kind = rng() % 4;
            const float size = kind == 0   ? 0.0f
                               : kind == 1 ? default_size
                                           : static_cast<float>(rng() % 50) / 4;
            const uint32_t last =
                round % 2 == 0 ? i : std::min(count - 1, i + static_cast<uint32_t>(rng() % 12));
            runs.push_back({i, last, size});
            for (uint32_t k = i; k <= last; ++k) ref.sizes[k] = size;
            i = last;
        }
        const AxisIndex index(count, default_size, runs);
        for (uint32_t i = 0; i <= count; ++i) {
            EXPECT_DOUBLE_EQ(index.offset(i), ref.offset(i)) << round << " " << i;
            EXPECT_EQ(index.next_shown(i), ref.next_shown(i)) << round << " " << i;
            if (i < count) {
                EXPECT_EQ(index.size(i), ref.sizes[i]);
            }
        }
        const double total = ref.offset(count);
        for (double pos = -3; pos < total + 5; pos += 0.25)
            ASSERT_EQ(index.locate(pos), ref.locate(pos)) << round << " at " << pos;
        EXPECT_EQ(index.locate(std::nan("")), count - 1);
    }
}

// Every index given its size as a run of its own, in order.
std::vector<AxisIndex::Run> runs_of(const Reference& ref, float default_size) {
    std::vector<AxisIndex::Run> runs;
    for (uint32_t i = 0; i < ref.sizes.size(); ++i) {
        if (ref.sizes[i] != default_size) runs.push_back({i, i, ref.sizes[i]});
    }
    return runs;
}

// Rows that grow as they come into view are resized in place, one by one,
// whether a run of their own, inside a longer run or not listed (such an
// index is listed on its own from then on); offsets, lookups and equality
// then agree with an index built afresh. A size that goes to or from 0 is
// refused and changes nothing.
TEST(AxisIndex, ResizedInPlaceAgreesWithAFreshIndex) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const uint32_t count = 1 + rng() % 400;
        const float default_size = static_cast<float>(1 + rng() % 30);
        Reference ref{std::vector<float>(count, default_size)};
        std::vector<AxisIndex::Run> runs;
        for (uint32_t i = 0; i < count; ++i) {
            if (rng() % 2 != 0) continue;
            const float size = rng() % 5 == 0 ? 0.0f : static_cast<float>(rng() % 80) / 4;
            const uint32_t last = std::min(count - 1, i + static_cast<uint32_t>(rng() % 8));
            runs.push_back({i, last, size});
            for (uint32_t k = i; k <= last; ++k) ref.sizes[k] = size;
            i = last;
        }
        AxisIndex index(count, default_size, runs);
        for (int step = 0; step < 80; ++step) {
            const uint32_t i = rng() % count;
            const float size = rng() % 8 == 0 ? 0.0f : static_cast<float>(1 + rng() % 80) / 4;
            const bool allowed = (ref.sizes[i] > 0) == (size > 0);
            const AxisIndex before = index;
            ASSERT_EQ(index.resize(i, size), allowed) << round << " " << i;
            if (!allowed) {
                EXPECT_EQ(index, before);
                continue;
            }
            ref.sizes[i] = size;
        }
        EXPECT_EQ(index, AxisIndex(count, default_size, runs_of(ref, default_size))) << round;
        for (uint32_t i = 0; i <= count; ++i) {
            EXPECT_DOUBLE_EQ(index.offset(i), ref.offset(i)) << round << " " << i;
            if (i < count) {
                EXPECT_EQ(index.size(i), ref.sizes[i]);
                EXPECT_EQ(index.next_shown(i), ref.next_shown(i));
            }
        }
        const double total = ref.offset(count);
        for (double pos = -1; pos < total + 3; pos += 0.25)
            ASSERT_EQ(index.locate(pos), ref.locate(pos)) << round << " at " << pos;
    }
}

// Resizes of unlisted indices to exactly the default size (the first
// resize an index gets, or one back to it) list them without changing any
// offset; lookups past the first block of indices then agree with a walk,
// before and after other indices change size.
TEST(AxisIndex, ResizesToTheDefaultSizeChangeNoOffset) {
    struct Step {
        uint32_t index;
        float size;
    };
    struct Case {
        const char* name;
        std::vector<AxisIndex::Run> runs;
        std::vector<Step> steps;
    };
    constexpr uint32_t kCount = 300;
    constexpr float kDefault = 17.0f;
    const Case cases[] = {
        {"the first resize is to the default, in the first block", {}, {{3, kDefault}}},
        {"the first resize is to the default, past the first block", {}, {{100, kDefault}}},
        {"several to the default, then one grows",
         {},
         {{5, kDefault}, {70, kDefault}, {200, kDefault}, {130, 30.0f}}},
        {"grown, then back to the default",
         {},
         {{70, 25.0f}, {70, kDefault}, {250, 9.0f}, {250, kDefault}}},
        {"back to the default while others stay grown",
         {},
         {{64, 20.0f}, {128, 40.0f}, {64, kDefault}, {10, 5.0f}}},
        {"listed indices around them",
         {{2, 2, 0.0f}, {66, 66, 30.0f}, {140, 140, kDefault}, {299, 299, 4.0f}},
         {{65, kDefault},
          {140, kDefault},
          {66, kDefault},
          {141, 20.0f},
          {141, kDefault},
          {299, kDefault}}},
        {"inside a long run, at its ends and past it",
         {{50, 200, 30.0f}, {201, 220, 0.0f}},
         {{60, 40.0f}, {120, 30.0f}, {60, 30.0f}, {200, 10.0f}, {50, 31.0f}, {221, 12.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reference ref{std::vector<float>(kCount, kDefault)};
        for (const AxisIndex::Run& r : c.runs) {
            for (uint32_t k = r.first; k <= r.last; ++k) ref.sizes[k] = r.size;
        }
        AxisIndex index(kCount, kDefault, c.runs);
        for (const Step& step : c.steps) {
            ASSERT_TRUE(index.resize(step.index, step.size)) << step.index;
            ref.sizes[step.index] = step.size;
            for (uint32_t i = 0; i <= kCount; ++i) {
                ASSERT_DOUBLE_EQ(index.offset(i), ref.offset(i))
                    << "after " << step.index << " at " << i;
                if (i < kCount) {
                    ASSERT_EQ(index.size(i), ref.sizes[i]) << i;
                }
            }
            const double total = ref.offset(kCount);
            for (double pos = -1; pos < total + 3; pos += 0.5) {
                ASSERT_EQ(index.locate(pos), ref.locate(pos))
                    << "after " << step.index << " at " << pos;
            }
        }
    }
}

TEST(AxisIndex, RunsOfEmptyIndicesArePassedInOneStep) {
    std::vector<AxisIndex::Run> runs;
    for (uint32_t i = 10; i < 900'000; ++i) runs.push_back({i, i, 0.0f});
    const AxisIndex index(1'000'000, 20.0f, runs);
    EXPECT_EQ(index.specials(), 1u);
    EXPECT_EQ(index.next_shown(10), 900'000u);
    EXPECT_EQ(index.next_shown(500'000), 900'000u);
    EXPECT_EQ(index.locate(200.0), 900'000u);
    EXPECT_DOUBLE_EQ(index.offset(900'001), 220.0);
}

}  // namespace
}  // namespace app::grid::detail
