// The grid's drawing, looked at in the pixels of a rendered frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/test_driver.hpp"
#include "ui-gpu/gpu.hpp"

namespace app::grid {
namespace {

using testing::FrameDriver;

// Forty rows stored at a height that is no whole number of pixels at most
// zooms and scales are drawn each the same whole number of pixels high
// (the height rounded to pixels), so the gridlines between them are evenly
// apart; and a point in each row's band on screen is in that row.
TEST(GridPixels, RowsOfOneHeightAreEquallyTallOnScreen) {
    constexpr float kW = 400;
    constexpr float kH = 1500;
    for (const float points : {12.8f, 12.75f}) {
        for (const float scale : {1.0f, 2.0f}) {
            for (const float zoom : {0.75f, 1.0f, 1.5f}) {
                SCOPED_TRACE(::testing::Message()
                             << points << " points, scale " << scale << ", zoom " << zoom);
                FrameDriver d(testing::test_app(), kW, kH);
                auto& sheet = d.app.doc().workbook.active();
                for (uint32_t r = 0; r < 40; ++r) sheet.row_heights[r] = points;
                GridState& g = d.app.doc().grid;
                g.zoom = zoom;
                d.ctx.pixel_scale = scale;
                d.frame();
                d.frame();
                const auto pw = static_cast<uint32_t>(kW * scale);
                const auto ph = static_cast<uint32_t>(kH * scale);
                const std::vector<uint8_t> rgba = ui_gpu::gpu::capture(d.cmds, pw, ph, scale);
                ASSERT_EQ(rgba.size(), size_t{pw} * ph * 4);
                // Down the middle of column C, away from the selected A1.
                const float x = g.header_w * zoom + (64 * 2 + 32) * zoom;
                const auto px = static_cast<uint32_t>(x * scale);
                const auto pixel = [&](uint32_t y) {
                    const size_t i = (size_t{y} * pw + px) * 4;
                    return std::array{rgba[i], rgba[i + 1], rgba[i + 2]};
                };
                // The cells' top edge, then where each gridline starts; the
                // first cell's inside is the background.
                const float cells_top = g.top + g.header_h * zoom;
                const auto first = static_cast<uint32_t>(std::ceil(cells_top * scale)) + 4;
                const auto background = pixel(first + 1);
                std::vector<uint32_t> lines;
                bool on_line = true;  // the header's edge
                for (uint32_t y = static_cast<uint32_t>(cells_top * scale); y < ph; ++y) {
                    const bool line = pixel(y) != background;
                    if (line && !on_line) lines.push_back(y);
                    on_line = line;
                }
                ASSERT_GE(lines.size(), 40u);
                const float expected = std::round(points * 4 / 3 * zoom * scale);
                for (size_t k = 1; k < 40; ++k)
                    EXPECT_EQ(static_cast<float>(lines[k] - lines[k - 1]), expected) << "row " << k;
                for (uint32_t r = 0; r < 40; ++r) {
                    const float y = (static_cast<float>(lines[r]) - expected / 2) / scale;
                    const auto at = g.cell_at(sheet, x, y);
                    ASSERT_TRUE(at.has_value());
                    EXPECT_EQ(at->row, r) << "in the band above gridline " << r;
                }
            }
        }
    }
}

}  // namespace
}  // namespace app::grid
