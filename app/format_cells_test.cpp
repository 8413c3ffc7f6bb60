/*
 * Checks the dialog's state without drawing it: which category and settings a format opens with,
 * and which format the state gives back. The constructor is tested alone first, then the round
 * trip through current_format(), then states whose category and rows are set by hand.
 */
#include "app/format_cells.hpp"

#include <gtest/gtest.h>

namespace app::format_cells {
namespace {

using NF = sheet_model::format::NumberFormat;

TEST(FormatCells, OpensOnTheFormatsCategoryWithItsSettings) {
    struct Case {
        NF format;
        Category category;
        bool thousands;
        uint8_t decimals;
        uint8_t fraction_digits;
        size_t date_preset;
        size_t time_preset;
    };
    // A setting the format does not carry is expected at its default: thousands on, 2 decimals, 1
    // fraction digit, date row 0, time row 1. Fraction{0} opens with 1 digit, LongDate finds its
    // code in row 1, and DateTime opens on row 0.
    const Case cases[] = {
        {NF::General{}, Category::General, true, 2, 1, 0, 1},
        {NF::Number{false, 3}, Category::Number, false, 3, 1, 0, 1},
        {NF::Number{true, 0}, Category::Number, true, 0, 1, 0, 1},
        {NF::Currency{1}, Category::Currency, true, 1, 1, 0, 1},
        {NF::Accounting{0}, Category::Accounting, true, 0, 1, 0, 1},
        {NF::Percent{4}, Category::Percentage, true, 4, 1, 0, 1},
        {NF::Scientific{5}, Category::Scientific, true, 5, 1, 0, 1},
        {NF::Fraction{3}, Category::Fraction, true, 2, 3, 0, 1},
        {NF::Fraction{0}, Category::Fraction, true, 2, 1, 0, 1},
        {NF::ShortDate{}, Category::Date, true, 2, 1, 0, 1},
        {NF::LongDate{}, Category::Date, true, 2, 1, 1, 1},
        {NF::DateTime{}, Category::Date, true, 2, 1, 0, 1},
        {NF::Time{}, Category::Time, true, 2, 1, 0, 1},
        {NF::Text{}, Category::Text, true, 2, 1, 0, 1},
        {NF::Custom{"h:mm"}, Category::Custom, true, 2, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.code());
        const FormatCells fc(c.format, 3.5);
        EXPECT_EQ(fc.category, c.category);
        EXPECT_EQ(fc.thousands, c.thousands);
        EXPECT_EQ(fc.decimals, c.decimals);
        EXPECT_EQ(fc.fraction_digits, c.fraction_digits);
        EXPECT_EQ(fc.date_preset, c.date_preset);
        EXPECT_EQ(fc.time_preset, c.time_preset);
        EXPECT_EQ(fc.custom_code, c.format.code());
        EXPECT_EQ(fc.sample, 3.5);
    }
}

TEST(FormatCells, EveryFormatWithAPlaceInTheDialogComesBackUnchanged) {
    // DateTime and Fraction{0} do not belong here, as the dialog changes them: the first comes
    // back as date row 0, the second with 1 digit.
    const NF formats[] = {NF::General{},           NF::Number{true, 2}, NF::Number{false, 0},
                          NF::Currency{3},         NF::Accounting{1},   NF::Percent{0},
                          NF::Scientific{2},       NF::Fraction{2},     NF::ShortDate{},
                          NF::LongDate{},          NF::Time{},          NF::Text{},
                          NF::Custom{"0.0\" kg\""}};
    for (const NF& f : formats) {
        SCOPED_TRACE(f.code());
        EXPECT_EQ(FormatCells(f, 0).current_format(), f);
    }
}

TEST(FormatCells, DateAndTimeRowsGiveTheirOwnCodes) {
    FormatCells fc(NF::General{}, 0);
    fc.category = Category::Date;
    for (size_t i = 0; i < kDatePresets.size(); ++i) {
        fc.date_preset = i;
        // Codes are compared rather than formats, so the check holds whichever kind parse_code
        // makes of a row.
        EXPECT_EQ(fc.current_format().code(), kDatePresets[i].code);
    }
    fc.date_preset = 99;  // out of the list: the last row
    EXPECT_EQ(fc.current_format().code(), "yyyy-mm-dd");
    fc.category = Category::Time;
    for (size_t i = 0; i < kTimePresets.size(); ++i) {
        fc.time_preset = i;
        EXPECT_EQ(fc.current_format().code(), kTimePresets[i].code);
    }
    // Clamped in the same way, to row 5.
    fc.time_preset = 99;
    EXPECT_EQ(fc.current_format().code(), "[h]:mm:ss");
}

TEST(FormatCells, ACustomTimeCodeOpensAsCustomAndTheTimeRowParsesTheSame) {
    FormatCells fc(NF::Custom{"h:mm"}, 0);
    EXPECT_EQ(fc.category, Category::Custom);
    // Switching by hand leaves custom_code at "h:mm", but current_format() now reads the time row
    // instead, so the result comes from row 2.
    fc.category = Category::Time;
    fc.time_preset = 2;  // "13:30"
    EXPECT_EQ(fc.current_format(), NF::parse_code("h:mm"));
}

}  // namespace
}  // namespace app::format_cells
