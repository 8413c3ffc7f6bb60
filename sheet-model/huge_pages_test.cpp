#include "sheet-model/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace sheet_model {
namespace {

// Room asked for in huge pages holds what is written there as any other:
// small arrays (left as they are), arrays of a few huge pages, and arrays
// that already held values before more room was asked for.
TEST(HugePages, ReservedRoomHoldsWhatIsWritten) {
    struct Case {
        size_t before;  // values written before the room is asked for
        size_t room;
    };
    const Case cases[] = {
        {0, 16},
        {0, kHugePageMinBytes / sizeof(uint64_t) - 1},
        {0, 3 * kHugePageMinBytes / sizeof(uint64_t) + 5},
        {1000, 2 * kHugePageMinBytes / sizeof(uint64_t)},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> v(c.before);
        std::iota(v.begin(), v.end(), uint64_t{7});
        reserve_huge(v, c.room);
        ASSERT_GE(v.capacity(), c.room);
        ASSERT_EQ(v.size(), c.before);
        while (v.size() < c.room) v.push_back(v.size() + 7);
        for (size_t i = 0; i < v.size(); i += 4093) ASSERT_EQ(v[i], i + 7) << c.room;
        ASSERT_EQ(v.back(), c.room + 6);
    }
}

// Ranges with no whole huge page inside, or none at all, are left alone.
TEST(HugePages, AdviceOnRangesWithoutWholeHugePagesChangesNothing) {
    std::vector<char> bytes(kHugePageMinBytes + 1, 'x');
    advise_huge_pages(nullptr, kHugePageMinBytes);
    advise_huge_pages(bytes.data(), 0);
    advise_huge_pages(bytes.data() + 1, kHugePageMinBytes - 1);
    advise_huge_pages(bytes.data() + 1, kHugePageMinBytes);
    EXPECT_EQ(bytes.front(), 'x');
    EXPECT_EQ(bytes.back(), 'x');
}

// Blocks taken from the heap while a HugePageHeap marks its growth and
// touches ahead of the last one written hold what is written there, while
// the touching goes on beside the writes and after the heap is gone.
TEST(HugePages, HeapGrownInHugePagesHoldsWhatIsWritten) {
    constexpr size_t kBlocks = 40'000;  // about 80 MiB: the heap grows more than once
    constexpr size_t kWords = 256;
    std::vector<std::unique_ptr<uint64_t[]>> blocks;
    {
        HugePageHeap heap;
        heap.advise(nullptr);
        for (size_t b = 0; b < kBlocks; ++b) {
            blocks.push_back(std::make_unique_for_overwrite<uint64_t[]>(kWords));
            std::iota(blocks.back().get(), blocks.back().get() + kWords, b * kWords);
            if (b % 64 == 0) heap.advise(blocks.back().get());
        }
    }
    blocks.push_back(std::make_unique<uint64_t[]>(kWords));  // the heap as usual again
    for (size_t b = 0; b < kBlocks; b += 7) {
        for (size_t w = 0; w < kWords; w += 31) ASSERT_EQ(blocks[b][w], b * kWords + w) << b;
    }
}

}  // namespace
}  // namespace sheet_model
