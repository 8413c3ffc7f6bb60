/*
 * Checks the dialog's geometry as plain numbers, then drives the dialog through simulated frames,
 * clicks and keys, opening it by filling app.borders_dialog directly. The driven tests aim at
 * positions from layout(1100, 720), so they rely on the dialog being drawn exactly there. The last
 * test is one running sequence: its later parts reuse earlier positions and the cells already
 * changed.
 */
#include "app/border_dialog.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/commands_test_support.hpp"
#include "app/test_driver.hpp"

namespace app::border_dialog {
namespace {

using sheet_model::format::BorderStyle;
using testing::at;
using testing::FrameDriver;
namespace input = ui_core::input;

TEST(BorderDialogLayout, CentredAndNeverAboveOrLeftOfTheWindow) {
    struct Case {
        float w, h, x0, y0;
    };
    // The second window leaves 240.5 on each side, which must round down to 240; the third is
    // smaller than the dialog in both directions, so the corner stays at 0.
    const Case cases[] = {{1100, 720, 390, 171}, {801, 720, 240, 171}, {200, 300, 0, 0}};
    for (const Case& c : cases) {
        const Layout l = layout(c.w, c.h);
        EXPECT_EQ(l.panel, (Rect{c.x0, c.y0, 320, 378})) << c.w;
        EXPECT_EQ(l.styles[5], (Rect{c.x0 + 18, c.y0 + 198, 284, 28})) << c.w;
        EXPECT_EQ(l.swatches[9], (Rect{c.x0 + 288, c.y0 + 256, 24, 24})) << c.w;
        EXPECT_FLOAT_EQ(l.presets[6].x + l.presets[6].w, c.x0 + 18 + 284) << c.w;
        EXPECT_EQ(l.cancel, (Rect{c.x0 + 212, c.y0 + 344, 90, 30})) << c.w;
    }
}

TEST(BorderDialog, SamplesOfEveryStyle) {
    FrameDriver d;
    d.app.borders_dialog.emplace();
    d.frame();
    const Layout l = layout(1100, 720);
    const auto colour = ui_core::rgba(0x444A55);
    // Dashes and dots in the rows of a 284-wide row: from x1 to x1 + 180.
    const auto pieces = [&](size_t row) {
        const float y = l.styles[row].y;
        size_t n = 0;
        // Counts only rectangles that start inside the row. The first swatch is drawn in the same
        // colour but lies at 256, below the last row's end at 226.
        for (const auto* r : d.rects(colour)) n += r->rect.y > y && r->rect.y < y + 28;
        return n;
    };
    EXPECT_EQ(pieces(0), 1u);
    EXPECT_EQ(pieces(3), 2u);
    // 180 / 8 is 22.5, so there is a 23rd, shortened dash; 180 / 4 gives exactly 45 dots.
    EXPECT_EQ(pieces(4), 23u);
    EXPECT_EQ(pieces(5), 45u);
    EXPECT_TRUE(d.text("Borders"));
    EXPECT_TRUE(d.has_rect(l.styles[0], d.ctx.theme.color(7)));  // thin is chosen
}

TEST(BorderDialog, StyleColourThenPresetIsOneStep) {
    FrameDriver d;
    Document& doc = d.app.doc();
    testing::select(doc, "B2", "C3");
    const auto inner_before = doc.workbook.active().format(at("B2")).borders.bottom;
    d.app.borders_dialog.emplace();
    d.frame();
    const Layout l = layout(1100, 720);
    const auto centre = [](Rect r) { return std::pair{r.x + r.w / 2, r.y + r.h / 2}; };
    auto [sx, sy] = centre(l.styles[5]);
    d.click(sx, sy);  // Dotted
    auto [cx, cy] = centre(l.swatches[3]);
    d.click(cx, cy);  // C0 00 00
    EXPECT_EQ(d.app.borders_dialog->style, BorderStyle::Dotted);
    d.click(10, 10);  // a press outside keeps it open
    EXPECT_TRUE(d.app.borders_dialog);
    auto [px, py] = centre(l.presets[1]);
    d.move(px, py);
    EXPECT_TRUE(d.text("Outline"));  // the tooltip, drawn at the frame's end
    testing::expect_one_step(doc, [&] { d.click(px, py); });
    EXPECT_FALSE(d.app.borders_dialog);
    const sheet_model::format::Edge edge =
        std::pair{BorderStyle::Dotted, sheet_model::format::Rgb{0xC0, 0, 0}};
    EXPECT_EQ(doc.workbook.active().format(at("B2")).borders.top, edge);
    EXPECT_EQ(doc.workbook.active().format(at("C3")).borders.right, edge);
    // B2's bottom edge lies inside the B2:C3 selection, so an outline has to leave it as it was.
    EXPECT_EQ(doc.workbook.active().format(at("B2")).borders.bottom, inner_before);

    // Escape changes nothing, and the next opening starts afresh.
    d.app.borders_dialog.emplace();
    d.frame();
    d.click(sx, sy);
    // The style clicked just before is held by the dialog alone, so Escape drops it together with
    // the dialog.
    testing::expect_no_step(doc, [&] { d.key(input::kKeyEscape); });
    EXPECT_FALSE(d.app.borders_dialog);
    d.app.borders_dialog.emplace();
    EXPECT_EQ(d.app.borders_dialog->style, BorderStyle::Thin);

    // No borders removes all four whatever was chosen.
    auto [nx, ny] = centre(l.presets[6]);
    d.frame();
    d.click(nx, ny);
    EXPECT_EQ(doc.workbook.active().format(at("B2")).borders, sheet_model::format::Borders{});
}

}  // namespace
}  // namespace app::border_dialog
