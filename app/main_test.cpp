#include "app/main.hpp"

#include <gtest/gtest.h>

#include "app/test_driver.hpp"

namespace ledgra {
namespace {

using sheet_model::value::CellValue;

TEST(Demo, APricedTableWithItsTotalsAlreadyComputed) {
    app::App a = demo_app();
    ASSERT_EQ(a.documents.size(), 3u);
    EXPECT_EQ(a.active, 0u);
    const auto& sheet = a.documents[0].workbook.sheets[0];
    EXPECT_EQ(sheet.value({0, 3}), CellValue::text("Unit $"));
    EXPECT_EQ(sheet.value({4, 0}), CellValue::text("Doohickey"));
    EXPECT_EQ(sheet.value({5, 2}), CellValue::number(31));
    EXPECT_EQ(sheet.value({1, 4}).formula_source(), "C2*D2");
    EXPECT_EQ(sheet.value({5, 4}).formula_source(), "C6*D6");
    // Shown at once, without a recalculation.
    EXPECT_EQ(sheet.cell({1, 4})->display_string(), "$419.58");
    EXPECT_EQ(sheet.cell({1, 3})->display_string(), "$9.99");
    EXPECT_EQ(sheet.cell({1, 2})->display_string(), "42");
    const auto header = sheet.format({0, 4});
    EXPECT_TRUE(header.bold);
    EXPECT_EQ(header.fill, (sheet_model::format::Rgb{0x2A, 0x63, 0xD0}));
    EXPECT_EQ(header.font_color, (sheet_model::format::Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(header.h_align, sheet_model::format::HAlign::Center);
    EXPECT_EQ(sheet.col_widths.at(0), 16.0f);
    EXPECT_EQ(sheet.col_widths.at(4), 12.0f);
    EXPECT_EQ(sheet.row_heights.at(0), 22.0f);
    const auto& g = a.documents[0].grid;
    EXPECT_EQ(g.anchor, (sheet_model::coord::Coord{1, 4}));
    EXPECT_EQ(g.cursor, g.anchor);
    EXPECT_EQ(a.documents[1].display_name(), "Q3-forecast.xlsx");
    EXPECT_FALSE(a.documents[1].modified);
    EXPECT_EQ(a.documents[2].display_name(), "budget-2026.xlsx");
    EXPECT_TRUE(a.documents[2].modified);
}

TEST(Demo, ItsFrameShowsTheTabsTheTableAndTheStatistics) {
    app::testing::FrameDriver d(demo_app(), kShotWidth, kShotHeight);
    d.frame();
    EXPECT_TRUE(d.text("Untitled"));
    EXPECT_TRUE(d.text("Q3-forecast.xlsx"));
    EXPECT_TRUE(d.text("budget-2026.xlsx \u2022"));
    EXPECT_TRUE(d.text("$1,480.25"));
    EXPECT_TRUE(d.text("Count: 1      Sum: 419.58      Average: 419.58"));
    EXPECT_TRUE(d.text("Sheet1      E2"));
}

TEST(WindowTitle, NamesThePathAsTyped) {
    EXPECT_EQ(window_title(std::nullopt), "Ledgra \u2014 Untitled");
    EXPECT_EQ(window_title("./books/Q3.xlsx"), "Ledgra \u2014 ./books/Q3.xlsx");
    EXPECT_EQ(window_title(""), "Ledgra \u2014 ");
}

}  // namespace
}  // namespace ledgra
