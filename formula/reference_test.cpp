/*
 * Checks how references are spelled and how cycle_anchor rewrites text and places the caret. One
 * test feeds each result back in as the next input, as repeated key presses would; the other runs
 * independent cases through a table, where nullopt means that nothing may be rewritten.
 */
#include "formula/reference.hpp"

#include <gtest/gtest.h>

namespace formula::reference {
namespace {

TEST(CellRef, ToA1) {
    EXPECT_EQ((CellRef{0, 0, false, false}.to_a1()), "A1");
    EXPECT_EQ((CellRef{0, 0, true, true}.to_a1()), "$A$1");
    EXPECT_EQ((CellRef{0, 0, false, true}.to_a1()), "A$1");
    EXPECT_EQ((CellRef{0, 0, true, false}.to_a1()), "$A1");
    // Column 27 is the second one after Z, hence AB; row 11 prints as 12.
    EXPECT_EQ((CellRef{11, 27, true, true}.to_a1()), "$AB$12");
    EXPECT_EQ((CellRef{1048575, 16383, false, false}.to_a1()), "XFD1048576");
}

TEST(CycleAnchor, StepsThroughTheFourForms) {
    std::string text = "A1";
    size_t caret = 0;
    // The fifth step repeats the first, which shows that the cycle closes and that the returned
    // caret still selects the reference.
    const std::pair<std::string_view, size_t> steps[] = {
        {"$A$1", 4}, {"A$1", 3}, {"$A1", 3}, {"A1", 2}, {"$A$1", 4}};
    for (const auto& [want, want_caret] : steps) {
        const auto got = cycle_anchor(text, caret);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(got->first, want);
        EXPECT_EQ(got->second, want_caret);
        text = got->first;
        caret = got->second;
    }
    for (size_t c : {0u, 1u, 2u}) EXPECT_EQ(cycle_anchor("A1", c)->first, "$A$1");
}

TEST(CycleAnchor, Cases) {
    struct Case {
        std::string_view text;
        size_t caret;
        std::optional<std::pair<std::string, size_t>> want;
    };
    // Carets 4, 6 and 8 in "SUM(a1:B2)" fall at the start of a1, just after it and inside B2, and
    // all rewrite the whole range. In "$A$1:B2" the first end shrinks by one byte, so the caret
    // lands on 7 rather than 8.
    const Case cases[] = {
        {"SUM(a1:B2)", 4, std::pair{"SUM($A$1:$B$2)", 13}},
        {"SUM(a1:B2)", 6, std::pair{"SUM($A$1:$B$2)", 13}},
        {"SUM(a1:B2)", 8, std::pair{"SUM($A$1:$B$2)", 13}},
        {"A1:$B$2", 0, std::pair{"$A$1:$B$2", 9}},
        {"$A$1:B2", 6, std::pair{"A$1:B$2", 7}},
        {"A1+B1", 2, std::pair{"$A$1+B1", 4}},
        {"A1+B1", 3, std::pair{"A1+$B$1", 7}},
        {"A1:B1", 2, std::pair{"$A$1:$B$1", 9}},
        {"Sheet1!A1", 8, std::pair{"Sheet1!$A$1", 11}},
        {"'A1 data'!B2", 2, std::pair{"'$A$1 data'!B2", 5}},
        {"=xfd3*2", 1, std::pair{"=$XFD$3*2", 7}},
        {"SUM(x)", 4, std::nullopt},
        {"\"A1\"", 2, std::nullopt},
        {"\"a\"\"A1\"", 5, std::nullopt},
        {"LOG10(2)", 2, std::nullopt},
        {"A1.5", 1, std::nullopt},
        {"B2_x", 1, std::nullopt},
        {"A1B", 1, std::nullopt},
        {"ABCD1", 2, std::nullopt},
        {"A0", 1, std::nullopt},
        {"A1", 3, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cycle_anchor(c.text, c.caret), c.want) << c.text << " @" << c.caret;
    }
}

}  // namespace
}  // namespace formula::reference
