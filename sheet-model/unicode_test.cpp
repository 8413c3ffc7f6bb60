#include "sheet-model/unicode.hpp"

#include <gtest/gtest.h>

namespace sheet_model::unicode {
namespace {

TEST(CharCount, CountsCharactersNotBytes) {
    struct Case {
        std::string_view text;
        size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"d\xC3\xA9j\xC3\xA0", 4},  // déjà
        {"5\xE2\x82\xAC", 2},       // 5€
        {"\xF0\x9F\x98\x80!", 2},   // an emoji outside the basic plane
    };
    for (const auto& c : cases) EXPECT_EQ(char_count(c.text), c.count) << c.text;
}

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
    EXPECT_EQ(ascii_lower('A'), 'a');
    EXPECT_EQ(ascii_lower('Z'), 'z');
    EXPECT_EQ(ascii_lower('a'), 'a');
    EXPECT_EQ(ascii_lower('@'), '@');
    EXPECT_EQ(ascii_lower('['), '[');
    EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

}  // namespace
}  // namespace sheet_model::unicode
