// Each panel and dialog rendered for real, over the screenshot demo at the
// screenshot's size: the panel's box shows its own colour and the window
// around it is dimmed by the scrim. With LEDGRA_PANEL_SHOTS set to a folder
// the frames are also written there as PNG files to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/main.hpp"
#include "app/test_driver.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/png.hpp"

namespace app {
namespace {

using testing::FrameDriver;

constexpr auto kW = static_cast<std::uint32_t>(ledgra::kShotWidth);
constexpr auto kH = static_cast<std::uint32_t>(ledgra::kShotHeight);

struct Shot {
    std::vector<std::uint8_t> rgba;
    [[nodiscard]] ui_core::Color at(std::uint32_t x, std::uint32_t y) const {
        const size_t i = (size_t{y} * kW + x) * 4;
        return ui_core::Color{rgba[i]} | (ui_core::Color{rgba[i + 1]} << 8) |
               (ui_core::Color{rgba[i + 2]} << 16) | (ui_core::Color{rgba[i + 3]} << 24);
    }
};

TEST(PanelScreens, EachPanelDrawsItsBoxOverTheDimmedWindow) {
    struct Case {
        const char* name;
        std::function<void(App&)> open;
        std::uint32_t x, y;  // a point inside the box on no control
        ui_core::Color box;  // what it shows there
        bool dims;           // the window around is dimmed
    };
    const ui_core::Theme dark = ui_core::Theme::dark_palette();
    const Case cases[] = {
        {"color_picker", [](App& a) { a.open_color_picker(ribbon::ColorTarget::Fill, 0); }, 540,
         120, dark.color(1), true},
        {"format_cells", [](App& a) { a.open_format_cells(); }, 138, 300, dark.color(1), true},
        {"style_gallery", [](App& a) { a.open_style_gallery(); }, 45, 500, dark.color(1), true},
        {"font_menu",
         [](App& a) {
             a.open_font_menu({200, 60, 150, 22});
             a.font_families = font_menu::family_list({"DejaVu Sans", "DejaVu Serif"});
         },
         450, 87, dark.color(1), false},
        {"find", [](App& a) { a.find.emplace(); }, 230, 100, dark.color(1), true},
        {"note_editor", [](App& a) { a.open_note_editor(); }, 265, 178, ui_core::rgba(0xFFFFE1),
         true},
        {"confirmation", [](App& a) { a.request_delete_sheet(0); }, 220, 300, dark.color(1), true},
        {"about", [](App& a) { a.about = true; }, 300, 360, dark.color(1), true},
    };
    const char* shots = std::getenv("LEDGRA_PANEL_SHOTS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDriver d(ledgra::demo_app(), ledgra::kShotWidth, ledgra::kShotHeight);
        d.app.platform = std::make_unique<testing::FakePlatform>();
        d.app.doc().workbook.sheets.emplace_back("Sheet2");
        c.open(d.app);
        d.frame();
        d.frame();  // with the measurements of the first
        const Shot shot{ui_gpu::gpu::capture(d.cmds, kW, kH, 1.0f)};
        ASSERT_EQ(shot.rgba.size(), size_t{kW} * kH * 4);
        EXPECT_EQ(shot.at(c.x, c.y), c.box);
        FrameDriver plain(ledgra::demo_app(), ledgra::kShotWidth, ledgra::kShotHeight);
        plain.frame();
        const Shot under{ui_gpu::gpu::capture(plain.cmds, kW, kH, 1.0f)};
        // The bottom-left corner lies outside every panel.
        EXPECT_EQ(shot.at(2, kH - 2) != under.at(2, kH - 2), c.dims);
        if (shots) {
            const auto path = std::filesystem::path(shots) / (std::string(c.name) + ".png");
            const auto hi = ui_gpu::gpu::capture(d.cmds, kW * 2, kH * 2, 2.0f);
            ASSERT_TRUE(ui_gpu::write_png(path.string(), hi, kW * 2, kH * 2).has_value());
        }
    }
}

// In the light palette the ribbon's check-box labels and the status bar's
// zoom captions are drawn dark on the light bars: the darkest pixel under
// each is far darker than the bar (the old light grey stayed close to it).
TEST(PanelScreens, LightPaletteLabelsAreDarkOnTheLightBars) {
    FrameDriver d(ledgra::demo_app(), ledgra::kShotWidth, ledgra::kShotHeight);
    d.ctx.theme = ui_core::Theme::light_palette();
    d.app.ribbon_tab = ribbon::RibbonTab::View;
    d.frame();
    d.frame();
    const Shot shot{ui_gpu::gpu::capture(d.cmds, kW, kH, 1.0f)};
    const auto luma = [](ui_core::Color c) {
        return 0.2126 * ui_core::color_r(c) + 0.7152 * ui_core::color_g(c) +
               0.0722 * ui_core::color_b(c);
    };
    const auto darkest = [&](ui_core::Rect r) {
        double low = 255;
        for (auto y = static_cast<std::uint32_t>(r.y); y < static_cast<std::uint32_t>(r.y + r.h);
             ++y) {
            for (auto x = static_cast<std::uint32_t>(r.x);
                 x < static_cast<std::uint32_t>(r.x + r.w); ++x) {
                low = std::min(low, luma(shot.at(x, y)));
            }
        }
        return low;
    };
    const double bar = luma(d.ctx.theme.color(1));
    for (const char* label : {"Grid", "+", "\u2212"}) {
        const auto all = d.texts(label);
        ASSERT_FALSE(all.empty()) << label;
        // The ribbon's label, or the status bar's caption (the last drawn).
        const auto* t = std::string_view(label) == "Grid" ? all.front() : all.back();
        EXPECT_LT(darkest(t->rect), bar - 120) << label;
    }
    if (const char* shots = std::getenv("LEDGRA_PANEL_SHOTS")) {
        const auto path = std::filesystem::path(shots) / "light_view.png";
        const auto hi = ui_gpu::gpu::capture(d.cmds, kW * 2, kH * 2, 2.0f);
        ASSERT_TRUE(ui_gpu::write_png(path.string(), hi, kW * 2, kH * 2).has_value());
    }
}

}  // namespace
}  // namespace app
