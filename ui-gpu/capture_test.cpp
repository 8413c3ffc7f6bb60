// Offscreen capture on a real GL driver: surfaceless EGL, which Mesa's
// software renderer serves without a GPU or display. Known draw lists are
// rendered and pixels checked at chosen points.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/png.hpp"
#include "ui-gpu/png_check.hpp"
#include "ui-gpu/text.hpp"

namespace ui_gpu::gpu {
namespace {

using namespace ui_core::draw;
using ui_core::Color;
using ui_core::rgba;

constexpr Color kWhite = 0xFFFFFFFFu;
constexpr Color kBlack = rgba(0x000000);
constexpr Color kRed = rgba(0xFF0000);
constexpr Color kGreen = rgba(0x00FF00);

struct Image {
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;

    Color at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
    }
    // True when the pixel is darker than the white background in any channel.
    bool inked(std::uint32_t x, std::uint32_t y) const { return at(x, y) != kWhite; }
    // Number of inked pixels in the half-open box.
    int ink(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const {
        int n = 0;
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = x0; x < x1; ++x) n += inked(x, y);
        }
        return n;
    }
};

Image shot(const DrawList& list, std::uint32_t w, std::uint32_t h, float scale = 1.0f) {
    return {w, h, capture(list.cmds, w, h, scale)};
}

TEST(Capture, EmptyListIsOpaqueWhiteAndWritesAValidPng) {
    const Image img = shot(DrawList{}, 67, 5);  // 268-byte rows: padded in the read-back
    ASSERT_EQ(img.rgba.size(), 67u * 5 * 4);
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 67; ++x) ASSERT_EQ(img.at(x, y), kWhite) << x << "," << y;
    }

    const auto path =
        (std::filesystem::temp_directory_path() / "ledgra_capture_empty.png").string();
    ASSERT_TRUE(write_png(path, img.rgba, 67, 5).has_value());
    EXPECT_EQ(testing::png_chunks(testing::read_file(path)),
              (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const auto png = testing::decode_png(path);
    EXPECT_EQ(png.width, 67u);
    EXPECT_EQ(png.height, 5u);
    EXPECT_EQ(png.rgba, img.rgba);
    std::filesystem::remove(path);
}

TEST(Capture, ScreenshotSizeAtScaleTwo) {
    // The screenshot mode's frame: 800 x 520 points at scale 2.
    DrawList l;
    l.rect({799, 519, 1, 1}, kRed);
    const Image img = shot(l, 1600, 1040, 2.0f);
    ASSERT_EQ(img.rgba.size(), 6'656'000u);
    EXPECT_EQ(img.at(1598, 1038), kRed);
    EXPECT_EQ(img.at(1599, 1039), kRed);
    EXPECT_EQ(img.at(1597, 1039), kWhite);
    EXPECT_EQ(img.at(0, 0), kWhite);
}

TEST(Capture, ZeroSizeReturnsNothing) {
    EXPECT_TRUE(capture({}, 0, 10, 1).empty());
}

TEST(Capture, RectanglesBlendWithStraightAlphaAndRowsRunTopDown) {
    DrawList l;
    l.rect({10, 10, 20, 20}, kRed);
    l.rect({40, 0, 20, 10}, rgba(0x0000FF, 128));  // half blue over white
    l.rect({0, 70, 100, 10}, kGreen);              // the bottom band
    l.border({60, 40, 30, 30}, kBlack, 2);
    const Image img = shot(l, 100, 80);

    EXPECT_EQ(img.at(15, 15), kRed);
    EXPECT_EQ(img.at(9, 15), kWhite);
    EXPECT_EQ(img.at(30, 15), kWhite);  // right edge is outside
    EXPECT_EQ(img.at(50, 5), rgba(0x7F7FFF));
    EXPECT_EQ(img.at(50, 75), kGreen);
    EXPECT_EQ(img.at(50, 69), kWhite);
    // Outline: bands of 2 inside the rectangle, the middle untouched.
    EXPECT_EQ(img.at(61, 41), kBlack);
    EXPECT_EQ(img.at(88, 68), kBlack);
    EXPECT_EQ(img.at(62, 55), kWhite);
    EXPECT_EQ(img.at(75, 55), kWhite);
}

// A renderer made and released on one thread draws on another, as the
// screenshot mode uses it, and draws there what a capture of its own draws.
TEST(Capture, ARendererMadeOnAnotherThreadDrawsHere) {
    DrawList l;
    l.rect({10, 10, 20, 20}, kRed);
    TextCmd t;
    t.text = "Ledgra";
    t.rect = {5, 40, 90, 30};
    t.color = kBlack;
    t.size = 18;
    l.push(t);
    std::optional<Capturer> made;
    std::thread([&] { made.emplace().release(); }).join();
    ASSERT_TRUE(made);
    const Image here{100, 80, made->capture(l.cmds, 100, 80, 1.0f)};
    EXPECT_EQ(here.at(15, 15), kRed);
    EXPECT_EQ(here.rgba, shot(l, 100, 80).rgba);
    // Used again, it draws the same.
    EXPECT_EQ(made->capture(l.cmds, 100, 80, 1.0f), here.rgba);
}

TEST(Capture, ClipsBecomeScissorsCountedFromTheTop) {
    DrawList l;
    l.push_clip({0, 0, 50, 20});
    l.push_clip({10, 5, 100, 100});
    l.rect({0, 0, 100, 80}, kGreen);
    l.pop_clip();
    l.pop_clip();
    l.rect({90, 70, 10, 10}, kRed);
    const Image img = shot(l, 100, 80, 1.0f);
    EXPECT_EQ(img.at(10, 5), kGreen);
    EXPECT_EQ(img.at(49, 19), kGreen);
    EXPECT_EQ(img.at(9, 10), kWhite);
    EXPECT_EQ(img.at(10, 4), kWhite);
    EXPECT_EQ(img.at(50, 10), kWhite);
    EXPECT_EQ(img.at(20, 20), kWhite);
    EXPECT_EQ(img.at(20, 60), kWhite);
    EXPECT_EQ(img.at(95, 75), kRed);  // drawn after the clips are gone
}

// A frame of many clips, as a grid of cells draws, one of them empty: each
// rectangle stays inside its own clip whatever was drawn under the others.
TEST(Capture, EveryClipOfAFrameHoldsForItsOwnDrawing) {
    DrawList l;
    for (int i = 0; i < 4; ++i) {
        const float x = 20.0f * static_cast<float>(i);
        l.push_clip({x, 0, i == 2 ? 0.0f : 10.0f, 10});
        l.rect({x, 0, 20, 20}, i % 2 ? kRed : kGreen);
        l.pop_clip();
    }
    const Image img = shot(l, 80, 20, 1.0f);
    EXPECT_EQ(img.at(0, 0), kGreen);
    EXPECT_EQ(img.at(9, 9), kGreen);
    EXPECT_EQ(img.at(10, 5), kWhite);
    EXPECT_EQ(img.at(5, 10), kWhite);
    EXPECT_EQ(img.at(25, 5), kRed);
    EXPECT_EQ(img.at(45, 5), kWhite);  // the empty clip
    EXPECT_EQ(img.at(65, 5), kRed);
    EXPECT_EQ(img.at(70, 5), kWhite);
}

TEST(Capture, ScaleMultipliesGeometry) {
    DrawList l;
    l.rect({5, 5, 10, 10}, kRed);
    l.push_clip({0, 0, 5.3f, 32});  // 10.6 pixels: the scissor ends at 10
    l.rect({0, 20, 30, 5}, kGreen);
    const Image img = shot(l, 64, 64, 2.0f);
    EXPECT_EQ(img.at(10, 10), kRed);
    EXPECT_EQ(img.at(29, 29), kRed);
    EXPECT_EQ(img.at(9, 10), kWhite);
    EXPECT_EQ(img.at(30, 29), kWhite);
    EXPECT_EQ(img.at(9, 45), kGreen);
    EXPECT_EQ(img.at(10, 45), kWhite);
}

// Measuring a frame reports what capturing it would, without drawing; and
// a text measured at once before the frame is exactly as wide as the frame
// then measures it, in any style and at any scale.
TEST(Capture, TextMeasuredBeforeTheFrameIsAsWideAsTheFrameDrawsIt) {
    Capturer capturer;
    for (const float scale : {1.0f, 2.0f}) {
        EngineTextMeasure measure(capturer.text(), scale);
        std::vector<float> before;
        DrawList list;
        for (const auto& [family, bold, italic, script] :
             {std::tuple<std::optional<std::string>, bool, bool, std::uint8_t>{
                  std::nullopt, false, false, kScriptNormal},
              {"Serif", true, false, kScriptNormal},
              {"Monospace", false, true, kScriptNormal},
              {std::nullopt, false, false, kScriptSuper}}) {
            TextCmd c;
            c.text = "12,345.67 Wi";
            c.family = family;
            c.bold = bold;
            c.italic = italic;
            c.script = script;
            c.size = 14.5f;
            c.rect = {4, 4, 300, 30};
            c.measure = true;
            before.push_back(measure.width(c, c.text));
            list.push(std::move(c));
        }
        const std::vector<MeasuredText> measured = capturer.measure(list.cmds, 320, 60, scale);
        ASSERT_EQ(measured.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(before[i], 20.0f);
            EXPECT_FLOAT_EQ(measured[i].second.boundaries.back().x, before[i]);
        }
        // A superscript is measured smaller than the same text upright.
        EXPECT_LT(before[3], before[0]);
        TextCmd empty;
        EXPECT_EQ(measure.width(empty, ""), 0.0f);
        empty.size = 0;
        EXPECT_EQ(measure.width(empty, "x"), 0.0f);
    }
}

TEST(Capture, TextIsDrawnAndClipped) {
    DrawList l;
    TextCmd t;
    t.text = "WWWWWWWW";
    t.rect = {10, 10, 300, 40};
    t.color = kBlack;
    t.size = 24;
    l.push(t);
    t.rect.y = 60;
    l.push_clip({10, 60, 60, 40});
    l.push(t);
    l.pop_clip();
    const Image img = shot(l, 320, 110);

    EXPECT_GT(img.ink(10, 10, 300, 50), 200);  // unclipped line has ink
    EXPECT_EQ(img.ink(0, 0, 320, 9), 0);       // nothing above its box
    EXPECT_GT(img.ink(10, 60, 70, 100), 100);  // clipped line: ink left of the clip edge...
    EXPECT_EQ(img.ink(70, 55, 320, 110), 0);   // ...and none right of it
    // Glyph coverage is anti-aliased: some pixel is neither black nor white.
    bool grey = false;
    for (std::uint32_t x = 10; x < 300 && !grey; ++x) {
        for (std::uint32_t y = 10; y < 50 && !grey; ++y) {
            const Color c = img.at(x, y);
            grey = c != kWhite && c != kBlack;
        }
    }
    EXPECT_TRUE(grey);
}

TEST(Capture, EllipsizedTextLeavesNoInkPastItsBox) {
    DrawList l;
    TextCmd t;
    t.text = "WWWWWWWW";
    t.rect = {10, 10, 80, 40};
    t.color = kBlack;
    t.size = 24;
    t.ellipsize = true;
    l.push(t);
    const Image img = shot(l, 320, 60);
    EXPECT_GT(img.ink(10, 10, 90, 50), 100);
    EXPECT_EQ(img.ink(91, 0, 320, 60), 0);
}

TEST(Capture, UnderlineSpansTheLaidOutWidth) {
    // Spaces draw no glyphs, so the only ink is the underline.
    text::TextEngine engine(std::make_unique<text::MemoryAtlasTexture>());
    const float width = engine.measure("    ", 20, false, false, std::nullopt);
    ASSERT_GT(width, 8.0f);

    DrawList l;
    TextCmd t;
    t.text = "    ";
    t.rect = {10, 10, 200, 26};  // one line of 26 pixels fills the box
    t.color = kRed;
    t.size = 20;
    t.underline = true;
    l.push(t);
    const Image img = shot(l, 220, 50);

    // Underline at 10 + 26 x 0.82 = 31.32, 20 / 14 pixels thick.
    const auto end = static_cast<std::uint32_t>(10 + width);
    EXPECT_EQ(img.at(11, 32), kRed);
    EXPECT_EQ(img.at(end - 2, 32), kRed);
    EXPECT_EQ(img.at(end + 2, 32), kWhite);
    EXPECT_EQ(img.ink(0, 0, 220, 31), 0);
    EXPECT_EQ(img.ink(0, 34, 220, 50), 0);
}

TEST(Capture, IconsTakeTheCommandColour) {
    DrawList l;
    l.icon({4, 4, 24, 24}, kRed, Icon::BorderAll);
    l.icon({40, 4, 24, 24}, kGreen, Icon::ChevronDown);
    const Image img = shot(l, 70, 32, 1.0f);
    int red = 0;
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 36; ++x) {
            const Color c = img.at(x, y);
            if (c == kWhite) continue;
            // Red over white: green and blue drop together, red stays full.
            EXPECT_EQ(c & 0xFF, 0xFFu);
            EXPECT_EQ((c >> 8) & 0xFF, (c >> 16) & 0xFF);
            red += c == kRed;
        }
    }
    EXPECT_GT(red, 40);  // the heavy grid lines are fully covered
    // A 2 x 2 grid inside a 24 x 24 square: its centre lines cross at (16, 16).
    EXPECT_EQ(img.at(16, 16), kRed);
    EXPECT_GT(img.ink(40, 4, 64, 28), 20);
    EXPECT_EQ(img.ink(36, 0, 40, 32), 0);
}

TEST(Capture, LargeFramesGrowTheVertexBuffer) {
    // 6,000 one-point squares: 36,000 vertices, well past the first buffer.
    DrawList l;
    for (int i = 0; i < 6000; ++i) {
        l.rect({static_cast<float>(i % 100), static_cast<float>(i / 100), 1, 1},
               i % 2 ? kRed : kGreen);
    }
    const Image img = shot(l, 100, 60);
    EXPECT_EQ(img.at(0, 0), kGreen);
    EXPECT_EQ(img.at(1, 0), kRed);
    EXPECT_EQ(img.at(99, 59), kRed);
    EXPECT_EQ(img.at(98, 59), kGreen);
}

TEST(Capture, CoreGrowsItsVertexBufferOnceAndKeepsIt) {
    // 683 squares are 4,098 vertices (131,136 bytes), just past the first
    // buffer; a smaller frame afterwards keeps the grown one.
    detail::EglSession session;
    Core core;
    detail::OffscreenTarget target(32, 32);
    EXPECT_EQ(core.vertex_capacity(), 131072u);
    DrawList big;
    for (int i = 0; i < 683; ++i) big.rect({0, 0, 1, 1}, kRed);
    DrawList small;
    small.rect({0, 0, 32, 32}, kGreen);
    struct Step {
        const DrawList* list;
        std::uint64_t capacity;
        Color pixel;
    };
    for (const Step& s : {Step{&small, 131072, kGreen}, Step{&big, 262144, kRed},
                          Step{&small, 262144, kGreen}, Step{&big, 262144, kRed}}) {
        core.render_into(target.framebuffer(), s.list->cmds, 32, 32, 1.0f);
        EXPECT_EQ(core.vertex_capacity(), s.capacity);
        const auto pixels = detail::read_back(target.framebuffer(), 32, 32);
        const Image img{32, 32, pixels};
        EXPECT_EQ(img.at(0, 0), s.pixel);
        EXPECT_EQ(img.at(31, 31), s.pixel == kRed ? kWhite : kGreen);
    }
}

// Large glyphs at sizes never drawn together, two letters to a cell of a
// 4 x 4 grid of 560 x 320 pixels: command `i` of a frame whose sizes start at
// `first_size`.
TextCmd big_letters(int i, float first_size) {
    TextCmd t;
    t.text = {static_cast<char>('A' + (2 * i) % 26), static_cast<char>('A' + (2 * i + 1) % 26)};
    t.rect = {static_cast<float>(i % 4) * 560, static_cast<float>(i / 4) * 320, 560, 320};
    t.color = kBlack;
    t.size = first_size + 6.0f * static_cast<float>(i);
    return t;
}

// When a frame's glyphs overflow the atlas, the glyphs laid out before the
// reset must not be drawn from texels that later glyphs took over: every cell
// of such a frame looks exactly as the same command drawn alone.
TEST(Capture, AtlasResetsWithinAFrameLeaveNoStaleGlyphs) {
    detail::EglSession session;
    Core core;
    constexpr std::uint32_t kW = 4 * 560, kH = 4 * 320;
    detail::OffscreenTarget frame_target(kW, kH);
    detail::OffscreenTarget cell_target(560, 320);

    // The cell of `cmd` in a whole frame, against the command drawn alone.
    auto differing_pixels = [&](const Image& frame, TextCmd cmd) {
        const auto x0 = static_cast<std::uint32_t>(cmd.rect.x);
        const auto y0 = static_cast<std::uint32_t>(cmd.rect.y);
        cmd.rect.x = 0;
        cmd.rect.y = 0;
        DrawList alone;
        alone.push(cmd);
        core.render_into(cell_target.framebuffer(), alone.cmds, 560, 320, 1.0f);
        const Image cell{560, 320, detail::read_back(cell_target.framebuffer(), 560, 320)};
        int differing = 0;
        for (std::uint32_t y = 0; y < 320; ++y) {
            for (std::uint32_t x = 0; x < 560; ++x)
                differing += frame.at(x0 + x, y0 + y) != cell.at(x, y);
        }
        return differing;
    };

    struct Frame {
        const char* name;
        int commands;
        float first_size;
        bool grows;
    };
    const Frame frames[] = {
        {"fills most of the atlas", 8, 300, false},
        {"fits a fresh atlas: laid out again after the reset", 8, 220, false},
        {"fits no atlas of the first size: grows", 16, 222, true},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        DrawList list;
        for (int i = 0; i < f.commands; ++i) list.push(big_letters(i, f.first_size));
        const std::uint64_t resets = core.text().atlas_resets();
        const std::uint32_t side = core.text().atlas_side();
        core.render_into(frame_target.framebuffer(), list.cmds, kW, kH, 1.0f);
        const Image frame{kW, kH, detail::read_back(frame_target.framebuffer(), kW, kH)};
        EXPECT_EQ(core.text().atlas_side() > side, f.grows);
        if (f.first_size < 300) {
            EXPECT_GT(core.text().atlas_resets(), resets);
        }
        for (int i = 0; i < f.commands; ++i) {
            const auto& cmd = std::get<TextCmd>(list.cmds[static_cast<std::size_t>(i)]);
            EXPECT_GT(frame.ink(static_cast<std::uint32_t>(cmd.rect.x),
                                static_cast<std::uint32_t>(cmd.rect.y),
                                static_cast<std::uint32_t>(cmd.rect.x) + 560,
                                static_cast<std::uint32_t>(cmd.rect.y) + 320),
                      1000)
                << cmd.text;
            EXPECT_EQ(differing_pixels(frame, cmd), 0) << cmd.text;
        }
    }
}

}  // namespace
}  // namespace ui_gpu::gpu
