/*
 * Checks the translation between zero-based coordinates and A1 text in both directions, and the
 * order of coordinates. The round trip feeds what col_to_letters gives into Coord::parse_a1, so
 * the two must agree over the whole width of the grid. Tables add known spellings and texts that
 * must be refused.
 */
#include "sheet-model/coord.hpp"

#include <gtest/gtest.h>

namespace sheet_model::coord {
namespace {

TEST(ColToLetters, KnownColumns) {
    // No letter stands for zero, so names grow longer at 26 and at 26 + 26 * 26 = 702; the table
    // holds both sides of each step.
    const struct {
        uint32_t col;
        const char* letters;
    } cases[] = {{0, "A"},   {25, "Z"},   {26, "AA"},   {51, "AZ"},
                 {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    for (const auto& c : cases) EXPECT_EQ(col_to_letters(c.col), c.letters) << c.col;
}

TEST(ParseA1, EveryColumnRoundTrips) {
    for (uint32_t col = 0; col < MAX_COLS; ++col) {
        const auto parsed = Coord::parse_a1(col_to_letters(col) + "7");
        ASSERT_TRUE(parsed) << col;
        // Text counts rows from 1, so "7" comes back as row 6.
        EXPECT_EQ(*parsed, (Coord{6, col}));
    }
}

TEST(ParseA1, Cases) {
    const struct {
        const char* text;
        std::optional<Coord> want;
    } cases[] = {
        {"  $b$7 ", Coord{6, 1}},
        {"A01", Coord{0, 0}},
        {"a1", Coord{0, 0}},
        {"XFD1048576", Coord{1048575, 16383}},
        {"A0", std::nullopt},
        {"7", std::nullopt},
        {"AB", std::nullopt},
        {"$$A1", std::nullopt},
        {"A1:B2", std::nullopt},
        {"A1x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"A$", std::nullopt},
        {"A4294967296", std::nullopt},
        // Beyond the grid: such texts are names, not references.
        {"XFE1", std::nullopt},
        {"A1048577", std::nullopt},
        {"SALES2024", std::nullopt},
        {"Rate1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Coord::parse_a1(c.text), c.want) << c.text;
}

TEST(Coord, OrdersRowFirst) {
    // The lower row comes first although its column is higher.
    EXPECT_LT((Coord{0, 5}), (Coord{1, 0}));
    EXPECT_LT((Coord{1, 0}), (Coord{1, 1}));
    EXPECT_EQ(to_a1(Coord{6, 1}), "B7");
}

}  // namespace
}  // namespace sheet_model::coord
