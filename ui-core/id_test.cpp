/*
 * Checks the id hash against known FNV-1a results, then the chaining of scopes and the byte order
 * of folded numbers. Hashing an empty key returns the seed itself.
 */
#include "ui-core/id.hpp"

#include <gtest/gtest.h>

namespace ui_core::id {
namespace {

TEST(IdHash, MatchesFnv1a64Vectors) {
    struct Case {
        std::string_view key;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"", 0xCBF29CE484222325ULL},
        {"a", 0xAF63DC4C8601EC8CULL},
        {"foobar", 0x85944171F73967E8ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(hash(c.key), c.want) << c.key;
}

TEST(IdHash, SeedChainsLikeOneKey) {
    // Hashing "b" inside the scope of "a" equals hashing "ab" at the top.
    EXPECT_EQ(hash("b", hash("a")), hash("ab"));
    EXPECT_NE(hash("shTab1"), hash("shTab2"));
}

TEST(IdHash, FoldLeTakesLeastSignificantByteFirst) {
    std::uint64_t bytes = kOffsetBasis;
    // These are the bytes of 0x41500000 from lowest to highest.
    for (std::uint8_t b : {0x00, 0x00, 0x50, 0x41}) bytes = fold_byte(bytes, b);
    EXPECT_EQ(fold_le(kOffsetBasis, 0x41500000u, 4), bytes);
}

}  // namespace
}  // namespace ui_core::id
