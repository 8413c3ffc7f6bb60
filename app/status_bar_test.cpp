/*
 * Checks the bar on two levels. The text builders run on a sheet and a grid state filled in by
 * hand, with tables of selections and the exact strings expected. The drawing and the buttons run
 * through a frame driver, which clicks at window positions and gives access to the rectangles and
 * texts drawn. Those positions repeat the bar's layout numbers, so a change of button size, gap or
 * margin has to be carried over here.
 */
#include "app/status_bar.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/test_driver.hpp"

namespace app {
namespace {

using grid::SelKind;
using grid::SelRange;
using sheet_model::coord::Coord;
using sheet_model::value::CellValue;
using testing::FrameDriver;

// Coordinates are row first, then column, both from zero: {1, 1} to {3, 2} is B2:C4, three rows by
// two columns. The upwards case swaps anchor and cursor and must give the same text. Whole rows,
// whole columns and multi-selections carry no size.
TEST(StatusBar, LeftTextNamesTheSheetTheSelectionAndItsSize) {
    struct Case {
        const char* name;
        Coord anchor, cursor;
        SelKind kind;
        std::vector<SelRange> extra;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"one cell", {0, 0}, {0, 0}, SelKind::Cells, {}, "Sheet1      A1"},
        {"a range", {1, 1}, {3, 2}, SelKind::Cells, {}, "Sheet1      B2:C4   3R \u00D7 2C"},
        {"upwards", {3, 2}, {1, 1}, SelKind::Cells, {}, "Sheet1      B2:C4   3R \u00D7 2C"},
        {"whole columns", {0, 1}, {0, 3}, SelKind::Columns, {}, "Sheet1      B:D"},
        {"whole rows", {4, 0}, {4, 0}, SelKind::Rows, {}, "Sheet1      5:5"},
        {"two earlier ranges",
         {1, 1},
         {3, 2},
         SelKind::Cells,
         {{{0, 0}, {0, 0}, SelKind::Cells}, {{5, 5}, {6, 6}, SelKind::Cells}},
         "Sheet1      B2:C4   (+2)"},
    };
    for (const Case& c : cases) {
        sheet_model::Sheet sheet("Sheet1");
        grid::GridState g;
        g.anchor = c.anchor;
        g.cursor = c.cursor;
        g.kind = c.kind;
        g.extra_ranges = c.extra;
        EXPECT_EQ(status_bar::left_text(sheet, g), c.want) << c.name;
    }
}

// The cells in column A cover the kinds of value that count and those that do not, and the cases
// select them in different ways. The expected strings also pin the number format: 0.1 + 0.2 must
// read 0.3.
TEST(StatusBar, StatisticsCountAndSumTheNumbersSelected) {
    sheet_model::Sheet sheet;
    sheet.set_value({0, 0}, CellValue::number(0.1));
    sheet.set_value({1, 0}, CellValue::number(0.2));
    // A text that looks like a number stays a text and is not counted.
    sheet.set_value({2, 0}, CellValue::text("12"));
    // The second argument is the formula's result, given by hand and not computed here. A4
    // therefore counts as 1, while A5 has a text as its result and is left out.
    sheet.set_value({3, 0}, CellValue::formula("A1*10", CellValue::number(1)));
    sheet.set_value({4, 0}, CellValue::formula("B1", CellValue::text("x")));
    sheet.set_value({5, 0}, CellValue::boolean(true));
    // C1 lies outside column A, so it enters the whole-row and select-all cases but not the
    // whole-column one. It is so large that adding 0.1 leaves the sum unchanged, which is why
    // those sums read exactly 1 followed by twenty zeros.
    sheet.set_value({0, 2}, CellValue::number(1e20));
    struct Case {
        const char* name;
        Coord anchor, cursor;
        SelKind kind;
        std::vector<SelRange> extra;
        const char* want;
    };
    // In the overlapping case A2 lies in three ranges and still counts once: 0.1 + 0.2 + 1 = 1.3
    // over 3 cells. For the whole column, row and sheet the kind decides what is covered, although
    // anchor and cursor both stay at A1.
    const std::vector<Case> cases = {
        {"two numbers",
         {0, 0},
         {1, 0},
         SelKind::Cells,
         {},
         "Count: 2      Sum: 0.3      Average: 0.15"},
        {"texts only", {2, 0}, {2, 0}, SelKind::Cells, {}, ""},
        {"a formula with a numeric result",
         {3, 0},
         {5, 0},
         SelKind::Cells,
         {},
         "Count: 1      Sum: 1      Average: 1"},
        {"one number",
         {0, 2},
         {0, 2},
         SelKind::Cells,
         {},
         "Count: 1      Sum: 100000000000000000000      Average: 100000000000000000000"},
        {"overlapping ranges count once",
         {0, 0},
         {3, 0},
         SelKind::Cells,
         {{{1, 0}, {1, 0}, SelKind::Cells}, {{0, 0}, {9, 0}, SelKind::Cells}},
         "Count: 3      Sum: 1.3      Average: 0.433333333333333"},
        {"a whole column",
         {0, 0},
         {0, 0},
         SelKind::Columns,
         {},
         "Count: 3      Sum: 1.3      Average: 0.433333333333333"},
        {"a whole row",
         {0, 0},
         {0, 0},
         SelKind::Rows,
         {},
         "Count: 2      Sum: 100000000000000000000      Average: 50000000000000000000"},
        {"everything",
         {0, 0},
         {0, 0},
         SelKind::All,
         {},
         "Count: 4      Sum: 100000000000000000000      Average: 25000000000000000000"},
        {"nothing stored", {40, 40}, {50, 50}, SelKind::Cells, {}, ""},
    };
    for (const Case& c : cases) {
        grid::GridState g;
        g.anchor = c.anchor;
        g.cursor = c.cursor;
        g.kind = c.kind;
        g.extra_ranges = c.extra;
        EXPECT_EQ(status_bar::statistics_text(sheet, g), c.want) << c.name;
    }
}

// 1.125 is exact in binary, so it is a true half at 112.5 and shows the rounding rule. The last
// two cases pin the limits: a negative zoom reads 0%, and a huge one stops at the largest 32-bit
// unsigned value.
TEST(StatusBar, ZoomCaption) {
    EXPECT_EQ(status_bar::zoom_caption(1.0f), "100%");
    EXPECT_EQ(status_bar::zoom_caption(1.1f), "110%");
    EXPECT_EQ(status_bar::zoom_caption(0.5f), "50%");
    EXPECT_EQ(status_bar::zoom_caption(1.125f), "113%");  // halves away from zero
    EXPECT_EQ(status_bar::zoom_caption(1.005f), "100%");  // the float lies below 1.005
    EXPECT_EQ(status_bar::zoom_caption(-1.0f), "0%");
    EXPECT_EQ(status_bar::zoom_caption(1e10f), "4294967295%");
}

TEST(StatusBar, ItsButtonsZoomTheActiveDocument) {
    FrameDriver d;
    auto& g = d.app.doc().grid;
    // Buttons from the right: "+" at 1068, the percentage at 1016, "−" at 990.
    const float y = 720 - 24 + 3 + 9;
    struct Step {
        float x;
        float zoom_before;
        float want;
    };
    // Each step aims at the middle of a button: 11 is half of 22, and 24 is half of 48. The steps
    // at 3.0 and 0.5 expect no change, as plus and minus stop there.
    const Step steps[] = {{1068 + 11, 1.0f, 1.1f}, {990 + 11, 1.1f, 1.0f},  {1016 + 24, 2.0f, 1.0f},
                          {1068 + 11, 3.0f, 3.0f}, {1016 + 24, 1.0f, 1.0f}, {990 + 11, 0.5f, 0.5f}};
    for (const Step& s : steps) {
        // Zoom and scroll are set afresh for each step, so no step depends on the one before.
        g.zoom = s.zoom_before;
        g.scroll_x = 300;
        d.click(s.x, y);
        EXPECT_FLOAT_EQ(g.zoom, s.want) << s.x << " at " << s.zoom_before;
        // The scroll offset scales with the zoom: from 1.0 to 1.1 an offset of 300 becomes 330,
        // and a reset from 2.0 makes it 150.
        EXPECT_FLOAT_EQ(g.scroll_x, 300 * s.want / s.zoom_before);
        EXPECT_FALSE(d.app.doc().modified);
        EXPECT_TRUE(d.app.doc().history.undo_stack.empty());
    }
    // Drawn: the bar, its line, the caption of the current zoom.
    d.frame();
    const auto& t = d.ctx.theme;
    EXPECT_TRUE(d.has_rect({0, 696, 1100, 24}, t.color(1)));
    EXPECT_TRUE(d.has_rect({0, 696, 1100, 1}, t.color(3)));
    // The last step left the zoom at 0.5. The assertion stops the test before the next line would
    // dereference a missing text.
    ASSERT_TRUE(d.text("50%"));
    EXPECT_EQ(d.text("50%")->rect, (ui_core::Rect{1016, 699, 48, 18}));
    EXPECT_TRUE(d.text("\u2212"));
    // While an overlay is open the buttons do not react.
    d.app.confirm = Confirm{"t", "m", "b", Confirm::DeleteSheet{0}};
    // A working plus button would raise the zoom from 0.5, so an unchanged value shows that the
    // click was held back.
    d.click(1068 + 11, y);
    EXPECT_FLOAT_EQ(g.zoom, 0.5f);
}

// The zoom buttons' captions read against the bar in both palettes: a
// contrast ratio of at least 4.5 (the usual floor for small text).
TEST(StatusBar, ZoomButtonsAreReadableInBothPalettes) {
    const auto luminance = [](ui_core::Color c) {
        // Turns an sRGB channel into linear light: a straight line for the darkest values, a power
        // curve above them. The weights below expect linear values.
        const auto lin = [](std::uint8_t v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(ui_core::color_r(c)) + 0.7152 * lin(ui_core::color_g(c)) +
               0.0722 * lin(ui_core::color_b(c));
    };
    for (const auto& theme : {ui_core::Theme::light_palette(), ui_core::Theme::dark_palette()}) {
        FrameDriver d;
        d.ctx.theme = theme;
        d.frame();
        for (const char* caption : {"+", "\u2212", "100%"}) {
            const auto found = d.texts(caption);
            // The same caption may be drawn elsewhere in the window, so the search keeps to texts
            // below the bar's top edge at 696.
            const auto it =
                std::ranges::find_if(found, [](const auto* c) { return c->rect.y > 696; });
            ASSERT_NE(it, found.end()) << caption;
            const auto* t = *it;
            const double a = luminance(t->color), b = luminance(theme.color(1));
            // The lighter colour goes on top, so one formula serves light text on a dark bar and
            // the reverse.
            const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
            EXPECT_GE(ratio, 4.5) << caption << (theme.dark ? " dark" : " light");
        }
    }
}

// The two widths take different branches of the placement. At 1100 the minus button starts at 990
// and the box at 990 - 16 - 380 = 594; at 600 the button starts at 490, which would put the box at
// 94, so the floor of 340 applies.
TEST(StatusBar, StatisticsSitRightOfTheLeftTextAndKeepTheirLeftEdge) {
    for (const float width : {1100.0f, 600.0f}) {
        FrameDriver d(testing::test_app(), width, 500);
        d.app.doc().workbook.sheets[0].set_value({0, 0}, CellValue::number(7));
        d.frame();
        const auto* stats = d.text("Count: 1      Sum: 7      Average: 7");
        ASSERT_TRUE(stats);
        const float minus_x = width - 10 - 22 - 4 - 48 - 4 - 22;
        EXPECT_FLOAT_EQ(stats->rect.x, std::max(minus_x - 16 - 380, 340.0f));
        EXPECT_EQ(stats->align, ui_core::draw::kAlignRight);
        EXPECT_EQ(stats->color, d.ctx.theme.color(5));
    }
}

}  // namespace
}  // namespace app
