#include "sheet-model/fresh_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace sheet_model {
namespace {

// Blocks of every size around the huge page, at aligned and unaligned
// starts, and null: each keeps what it holds and stays writable.
TEST(PreferHugePages, LeavesEveryBlockAsItWas) {
    prefer_huge_pages(nullptr, 0);
    prefer_huge_pages(nullptr, size_t{8} << 20);
    for (const size_t bytes : {size_t{1}, size_t{4096}, size_t{2} << 20, (size_t{4} << 20) + 1,
                               size_t{9} << 20}) {
        for (const size_t skew : {size_t{0}, size_t{1}, size_t{4095}}) {
            std::vector<uint8_t> block(bytes + skew);
            std::iota(block.begin(), block.end(), uint8_t{7});
            prefer_huge_pages(block.data() + skew, bytes);
            std::vector<uint8_t> want(bytes + skew);
            std::iota(want.begin(), want.end(), uint8_t{7});
            EXPECT_EQ(block, want) << bytes << " + " << skew;
            block.back() = 1;
            EXPECT_EQ(block.back(), 1);
        }
    }
}

}  // namespace
}  // namespace sheet_model
