/*
 * Runs the widget context through scripted frames, each a begin_frame, some widget calls and
 * usually an end_frame, and compares the responses, draw commands and leftover state with expected
 * values. A fixture supplies the input and remembers the left button between frames, so a press in
 * one frame shows up as held in the next. Table-driven button tests start each case from a fresh
 * context, because the active widget and the remembered button would otherwise leak into the
 * following case. The cache tests need no pointer and work on a plain context, where the frame
 * boundaries alone decide which measurements count as recent.
 */
#include "ui-core/ui_core.hpp"

#include <gtest/gtest.h>

namespace ui_core {
namespace {

using input::Input;
using input::kButtonLeft;

// Drives a context frame by frame with a pointer position and left-button
// transitions, the way the window loop would.
class Frames : public ::testing::Test {
  protected:
    Context ctx;
    // Carries the button state from one frame to the next. Whoever replaces `ctx` in the middle of
    // a test must reset this too, or the new context sees a button held that was never pressed in
    // it.
    bool left_down = false;

    // Begins a frame only; the test draws its widgets and calls end_frame itself. The press is
    // applied before the release, so with both set the held list stays empty, which is how a quick
    // tap looks. The opposite order, a release followed by a new press, cannot be expressed here
    // and needs an Input built by hand.
    void frame(float x, float y, bool press = false, bool release = false) {
        Input in;
        in.pointer = {x, y};
        if (press) {
            in.pressed.push_back(kButtonLeft);
            left_down = true;
        }
        if (release) {
            in.released.push_back(kButtonLeft);
            left_down = false;
        }
        if (left_down) in.held.push_back(kButtonLeft);
        ctx.begin_frame(std::move(in), 800, 600);
    }
};

// Covers x from 100 up to but not including 180 and y from 100 up to but not including 124, so the
// pointer (110, 110) used throughout is inside and (10, 10) is outside.
constexpr Rect kOk{100, 100, 80, 24};
constexpr Rect kOther{300, 100, 80, 24};

TEST_F(Frames, ButtonStatesOverASequenceOfFrames) {
    // Each step: pointer, press, release, and what the OK button reports.
    struct Step {
        float x, y;
        bool press, release;
        // The order here is hovered, held, clicked, unlike in `Response`, where clicked comes
        // before held. The rows below are filled by position, so swapping two of these would
        // silently change their meaning.
        bool hovered, held, clicked;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Two rules are easy to miss in the rows. Held does not need hover: after moving off to (10,
    // 10) the button still reports held until the release. And a click needs the press to have
    // begun on the button: in the last case the press at x = 180 = 100 + 80 just misses, so the
    // release at (100, 123.9), which is inside, reports only hovered.
    const Case cases[] = {
        {"click",
         {{110, 110, false, false, true, false, false},
          {110, 110, true, false, true, true, false},
          {110, 110, false, true, true, false, true}}},
        {"press and release in one batch is a click",
         // A quick tap: both arrive before one frame; nothing stays pressed.
         {{110, 110, true, true, true, false, true}, {110, 110, false, false, true, false, false}}},
        {"press, move off, release",
         {{110, 110, true, false, true, true, false},
          {10, 10, false, false, false, true, false},
          {10, 10, false, true, false, false, false},
          {110, 110, false, false, true, false, false}}},
        {"held across frames until the release two frames later",
         {{110, 110, true, false, true, true, false},
          {111, 111, false, false, true, true, false},
          {112, 112, false, false, true, true, false},
          {112, 112, false, true, true, false, true}}},
        {"press outside every widget, then slide over",
         {{10, 10, true, false, false, false, false},
          {110, 110, false, false, true, false, false},
          {110, 110, false, true, true, false, false}}},
        {"right and bottom edges lie outside",
         {{180, 110, true, false, false, false, false},
          {100, 123.9f, false, true, true, false, false}}},
    };
    for (const auto& c : cases) {
        ctx = Context{};
        left_down = false;
        int n = 0;
        for (const auto& s : c.steps) {
            frame(s.x, s.y, s.press, s.release);
            const Response r = ctx.button("OK", kOk);
            ctx.end_frame();
            EXPECT_EQ(r.hovered, s.hovered) << c.name << " frame " << n;
            EXPECT_EQ(r.held, s.held) << c.name << " frame " << n;
            EXPECT_EQ(r.clicked, s.clicked) << c.name << " frame " << n;
            ++n;
        }
        EXPECT_FALSE(ctx.active) << c.name;  // every case ends released
    }
}

// A release and a new press in one frame leave the button down: the new
// press starts a press like any other, it is not a click yet.
TEST_F(Frames, AReleaseThenAPressInOneFrameStartsAPress) {
    frame(10, 10, true);  // held from a press outside every widget
    ctx.end_frame();
    Input in;
    in.pointer = {110, 110};
    in.released.push_back(kButtonLeft);
    in.pressed.push_back(kButtonLeft);
    // The pressed and released lists do not say which came first; the held list does. A tap has
    // both transitions and nothing held, and is a click, while the same transitions with the
    // button held mean a new press.
    in.held.push_back(kButtonLeft);
    ctx.begin_frame(std::move(in), 800, 600);
    const Response r = ctx.button("OK", kOk);
    EXPECT_TRUE(r.held);
    EXPECT_FALSE(r.clicked);
    ctx.end_frame();
    // Checked after end_frame, which releases the active widget only when the left button is up.
    EXPECT_EQ(ctx.active, r.id);
}

TEST_F(Frames, ResponseCarriesHashedLabelAndActiveClearsOnRelease) {
    frame(110, 110, true);
    const Response r = ctx.button("OK", kOk);
    // With nothing pushed on the id stack, the scoped id equals the plain hash of the label.
    EXPECT_EQ(r.id, id::hash("OK"));
    EXPECT_EQ(r.rect, kOk);
    EXPECT_EQ(ctx.hovered, r.id);
    ctx.end_frame();
    EXPECT_EQ(ctx.active, r.id);  // begin_frame keeps it
    frame(10, 10, false, true);
    ctx.button("OK", kOk);
    // Checked before end_frame, so it is the button call that must give up the press, even though
    // the pointer is away from the button.
    EXPECT_FALSE(ctx.active);
}

TEST_F(Frames, SecondWidgetCannotStealThePress) {
    frame(110, 110, true);
    ctx.button("OK", kOk);
    ctx.end_frame();
    // OK is not drawn in this frame or the next, yet it still owns the press. Cancel may show
    // hover but cannot become held, and the release over it is no click.
    frame(310, 110);
    const Response other = ctx.button("Cancel", kOther);
    EXPECT_TRUE(other.hovered);
    EXPECT_FALSE(other.held);
    ctx.end_frame();
    frame(310, 110, false, true);
    EXPECT_FALSE(ctx.button("Cancel", kOther).clicked);
}

TEST_F(Frames, ModalBlockSilencesOrdinaryWidgets) {
    frame(110, 110, true);
    // Has to be set after begin_frame, which clears it.
    ctx.modal_block = true;
    const Response blocked = ctx.button("OK", kOk);
    EXPECT_FALSE(blocked.hovered || blocked.held);
    EXPECT_FALSE(ctx.active);
    EXPECT_FALSE(ctx.hovered);

    // The same press is offered again in the same frame. The blocked call must not have used it
    // up, so a widget of the overlay can still take it.
    ctx.modal_active = true;
    const Response modal = ctx.button("OK", kOk);
    EXPECT_TRUE(modal.hovered && modal.held);
    ctx.end_frame();

    // begin_frame clears both flags.
    frame(110, 110, false, true);
    EXPECT_FALSE(ctx.modal_block || ctx.modal_active);
    // The press taken as part of the overlay is still active, so the release completes a click
    // although the widget is now an ordinary one.
    EXPECT_TRUE(ctx.button("OK", kOk).clicked);
}

TEST_F(Frames, ButtonDrawsFillThenCentredLabel) {
    struct Case {
        float x;
        bool press;
        Color fill;
    };
    const Case cases[] = {
        {10, false, rgba(0x356AE0)}, {110, false, rgba(0x3D7AF0)}, {110, true, rgba(0x2A63D0)}};
    for (const auto& c : cases) {
        ctx = Context{};
        left_down = false;
        frame(c.x, 110, c.press);
        ctx.button("OK", kOk);
        const auto& list = ctx.end_frame();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(std::get<draw::RectCmd>(list.cmds[0]).color, c.fill);
        const auto& label = std::get<draw::TextCmd>(list.cmds[1]);
        EXPECT_EQ(label.text, "OK");
        EXPECT_EQ(label.size, 14.0f);
        EXPECT_EQ(label.align, draw::kAlignCenter);
        EXPECT_EQ(label.color, rgba(0xFFFFFF));
        EXPECT_EQ(label.rect, kOk);
    }
}

TEST_F(Frames, IconButtonOverlayFollowsPaletteAndInsetClamps) {
    struct Case {
        Theme theme;
        float x;
        bool press;
        std::optional<Color> overlay;
    };
    const Case cases[] = {
        {Theme::dark_palette(), 10, false, std::nullopt},
        {Theme::dark_palette(), 105, false, rgba(0xFFFFFF, 28)},
        {Theme::dark_palette(), 105, true, rgba(0xFFFFFF, 48)},
        {Theme::light_palette(), 105, false, rgba(0x000000, 28)},
    };
    // Only 10 wide, so an inset of 6 on each side would leave a width of 10 - 12 = -2, which must
    // be clamped to 0. The height becomes 30 - 12 = 18, which gives the icon rectangle {106, 106,
    // 0, 18} expected below.
    const Rect small{100, 100, 10, 30};
    for (const auto& c : cases) {
        ctx = Context{};
        ctx.theme = c.theme;
        left_down = false;
        frame(c.x, 110, c.press);
        ctx.icon_button("rbUndo", small, draw::Icon::Undo);
        const auto& list = ctx.end_frame();
        // Without hover or press no overlay rectangle is drawn, so the icon is the only command.
        // It is taken from the back of the list to fit both cases.
        ASSERT_EQ(list.size(), c.overlay ? 2u : 1u);
        if (c.overlay) {
            EXPECT_EQ(std::get<draw::RectCmd>(list.cmds[0]).color, *c.overlay);
        }
        const auto& icon = std::get<draw::IconCmd>(list.cmds.back());
        EXPECT_EQ(icon.rect, (Rect{106, 106, 0, 18}));
        EXPECT_EQ(icon.color, c.theme.color(4));
        EXPECT_EQ(icon.icon, draw::Icon::Undo);
    }
}

TEST_F(Frames, TooltipPlacement) {
    const std::string sixty(60, 'x');
    struct Case {
        const char* name;
        std::string text;
        Rect anchor;
        float screen_w, screen_h;
        Rect want;
    };
    // The expected width is 6.72 per character plus 16, so 60 characters give 419.2. The box sits
    // 6 below the anchor: 10 + 24 + 6 = 40. Pushed left it keeps 4 from the right edge: 800 - 4 -
    // 419.2 = 376.8. With the anchor at y 560 it would end at 590 + 20 = 610, past 600, so it goes
    // above: 560 - 6 - 20 = 534. "äé" is four bytes but two characters, hence 29.44.
    const Case cases[] = {
        {"below the anchor", "Undo", {10, 10, 24, 24}, 800, 600, {10, 40, 4 * 6.72f + 16, 20}},
        {"pushed left", sixty, {500, 10, 24, 24}, 800, 600, {376.8f, 40, 419.2f, 20}},
        {"above near the bottom", "Undo", {10, 560, 24, 24}, 800, 600, {10, 534, 42.88f, 20}},
        {"never above y 4", "Undo", {10, 10, 24, 24}, 800, 30, {10, 4, 42.88f, 20}},
        {"narrow screen starts at 4", sixty, {100, 10, 24, 24}, 300, 600, {4, 40, 419.2f, 20}},
        {"counts characters not bytes", "äé", {10, 10, 24, 24}, 800, 600, {10, 40, 29.44f, 20}},
    };
    for (const auto& c : cases) {
        ctx.begin_frame({}, c.screen_w, c.screen_h);
        ctx.tooltip = Tooltip{"ignored", c.anchor};
        ctx.tooltip = Tooltip{c.text, c.anchor};  // the later tooltip wins
        const auto& list = ctx.end_frame();
        ASSERT_EQ(list.size(), 3u) << c.name;
        const auto& box = std::get<draw::RectCmd>(list.cmds[0]);
        EXPECT_NEAR(box.rect.x, c.want.x, 1e-3) << c.name;
        EXPECT_NEAR(box.rect.y, c.want.y, 1e-3) << c.name;
        EXPECT_NEAR(box.rect.w, c.want.w, 1e-3) << c.name;
        EXPECT_EQ(box.rect.h, 20.0f) << c.name;
        EXPECT_EQ(box.color, rgba(0x1A1D24, 245));
        const auto& outline = std::get<draw::BorderCmd>(list.cmds[1]);
        EXPECT_EQ(outline.rect, box.rect);
        EXPECT_EQ(outline.color, rgba(0x444B5A));
        const auto& text = std::get<draw::TextCmd>(list.cmds[2]);
        EXPECT_EQ(text.text, c.text);
        EXPECT_EQ(text.size, 12.0f);
        EXPECT_EQ(text.align, draw::kAlignCenter);
        EXPECT_FALSE(ctx.tooltip);
    }
}

TEST_F(Frames, BeginFrameResetsPerFrameState) {
    // Everything set from here to the second begin_frame is either per-frame state that must be
    // cleared or lasting state that must survive, so a new field of the context belongs in one of
    // the two groups.
    ctx.begin_frame({}, 100, 100);
    ctx.draw.rect({}, 0);
    ctx.tooltip = Tooltip{"t", {}};
    ctx.modal_block = ctx.modal_active = ctx.repaint = true;
    ctx.cursor = kCursorText;
    ctx.hovered = 7;
    ctx.active = 9;
    ctx.id_stack.push_back(42);
    ctx.theme = Theme::light_palette();
    ctx.set_text_metrics(1, {});
    Input in;
    in.text = "a";
    ctx.begin_frame(in, 640, 480);
    EXPECT_TRUE(ctx.draw.empty());
    EXPECT_FALSE(ctx.tooltip || ctx.hovered || ctx.modal_block || ctx.modal_active || ctx.repaint);
    EXPECT_EQ(ctx.cursor, kCursorDefault);
    EXPECT_EQ(ctx.id_stack, std::vector<std::uint64_t>{id::kOffsetBasis});
    EXPECT_EQ(ctx.active, 9u);
    EXPECT_EQ(ctx.theme, Theme::light_palette());
    EXPECT_EQ(ctx.text_metrics.size(), 1u);
    EXPECT_EQ(ctx.input.text, "a");
    EXPECT_EQ(ctx.screen_width, 640.0f);
}

TEST_F(Frames, IdleFrameReusesDrawListStorage) {
    // Warm-up frames let the command vector reach its final capacity. After that, an equal frame
    // must leave both address and capacity unchanged, which fails if begin_frame replaces the list
    // instead of emptying it.
    for (int i = 0; i < 3; ++i) {
        frame(110, 110);
        ctx.button("OK", kOk);
        ctx.icon_button("rbNew", kOther, draw::Icon::New);
        ctx.end_frame();
    }
    const auto* data = ctx.draw.cmds.data();
    const auto cap = ctx.draw.cmds.capacity();
    frame(110, 110);
    ctx.button("OK", kOk);
    ctx.icon_button("rbNew", kOther, draw::Icon::New);
    ctx.end_frame();
    EXPECT_EQ(ctx.draw.cmds.data(), data);
    EXPECT_EQ(ctx.draw.cmds.capacity(), cap);
}

TEST(TextMetricsCache, BoundaryLookup) {
    Context ctx;
    // Each boundary pairs a byte offset with an x position. Byte 2 has none because bytes 1 and 2
    // form one character, so looking it up falls back to the boundary at byte 1.
    ctx.set_text_metrics(5, {.boundaries = {{0, 0.0f}, {1, 7.0f}, {3, 15.0f}, {4, 20.0f}}});
    ctx.set_text_metrics(6, {.boundaries = {{2, 9.0f}}});
    struct Case {
        std::uint64_t key;
        std::size_t index;
        std::optional<float> want;
    };
    const Case cases[] = {
        {5, 0, 0.0f},         {5, 1, 7.0f},   {5, 2, 7.0f},  // inside a multi-byte character
        {5, 4, 20.0f},        {5, 99, 20.0f},                // beyond the end: last boundary
        {6, 1, std::nullopt},                                // every boundary after the index
        {7, 0, std::nullopt},                                // never measured
    };
    for (const auto& c : cases) EXPECT_EQ(ctx.text_boundary_x(c.key, c.index), c.want);
}

TEST(TextMetricsCache, BoundaryNearestToAPoint) {
    Context ctx;
    ctx.set_text_metrics(5, {.boundaries = {{0, 0.0f}, {1, 7.0f}, {3, 15.0f}, {4, 20.0f}}});
    ctx.set_text_metrics(6, {});
    struct Case {
        std::uint64_t key;
        float x;
        std::optional<std::size_t> want;
    };
    // The result is a byte offset, not a position in the boundary list: x = 12 is 5 away from 7
    // and 3 away from 15, so the answer is byte 3, though that boundary is the third entry. At 3.5
    // the distances to 0 and 7 are equal.
    const Case cases[] = {
        {5, -30.0f, 0},          {5, 3.0f, 0},  {5, 3.5f, 0},  // halfway: the earlier one
        {5, 12.0f, 3},           {5, 99.0f, 4},                // beyond the end: the last
        {6, 1.0f, std::nullopt},                               // measured, without boundaries
        {7, 0.0f, std::nullopt},                               // never measured
    };
    for (const auto& c : cases) EXPECT_EQ(ctx.text_boundary_near(c.key, c.x), c.want) << c.x;
}

TEST(TextMetricsCache, KeepsWhatTheLastTwoFramesUsed) {
    Context ctx;
    // Both helpers take half-open key ranges, so (0, 600) means 600 keys.
    const auto stored = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t k = from; k < to; ++k) ctx.set_text_metrics(k, {.lines = 2});
    };
    // Looks into the map directly. Going through find_text_metrics would count the keys as used
    // and so change what later frames keep.
    const auto cached = [&](std::uint64_t from, std::uint64_t to) {
        std::size_t n = 0;
        for (std::uint64_t k = from; k < to; ++k) n += ctx.text_metrics.contains(k);
        return n;
    };
    // One frame showing more texts than the least the cache keeps keeps
    // them all.
    ctx.begin_frame({}, 100, 100);
    stored(0, 600);
    EXPECT_EQ(ctx.text_metrics.size(), 600u);
    // The next frame looks up 100 of them (a boundary, or the line count of
    // a wrapped text) and measures 100 new ones; the one after measures
    // 2,000 others.
    ctx.begin_frame({}, 100, 100);
    // These texts were stored without boundaries, so the answer is none even though they are
    // cached; the lookup must still count as a use.
    for (std::uint64_t k = 0; k < 50; ++k) EXPECT_EQ(ctx.text_boundary_x(k, 0), std::nullopt);
    for (std::uint64_t k = 50; k < 100; ++k) EXPECT_NE(ctx.find_text_metrics(k), nullptr);
    stored(1000, 1100);
    ctx.begin_frame({}, 100, 100);
    stored(5000, 7000);
    EXPECT_EQ(cached(0, 100), 100u);     // used by the frame before
    EXPECT_EQ(cached(1000, 1100), 100u);  // measured for it
    EXPECT_EQ(cached(5000, 7000), 2000u);
    EXPECT_EQ(cached(100, 600), 0u);  // used two frames ago only
    EXPECT_EQ(ctx.text_metrics.at(5000).lines, 2u);
    // Frames with nothing new drop nothing; a known key is only replaced.
    ctx.begin_frame({}, 100, 100);
    // The second empty frame pushes the 2,000 stored keys out of the two-frame window. They remain
    // cached, 100 + 100 + 2,000 = 2,200 in all, because nothing new has been added to trigger a
    // drop.
    ctx.begin_frame({}, 100, 100);
    // Replacing a value also marks the key as used, which is why 5000 alone outlives the drop
    // below.
    ctx.set_text_metrics(5000, {.lines = 3});
    EXPECT_EQ(ctx.text_metrics.size(), 2200u);
    EXPECT_EQ(ctx.text_metrics.at(5000).lines, 3u);
    // Once past its bound, what no recent frame used goes.
    stored(9000, 9000 + 4500);
    EXPECT_EQ(cached(0, 7000), 1u);
    // The 4,500 new texts plus key 5000.
    EXPECT_EQ(ctx.text_metrics.size(), 4501u);
}

TEST(ContextDeath, EmptyIdStackStops) {
    Context ctx;
    ctx.id_stack.clear();
    // The statement runs in a child process that has to stop with this message; the cast discards
    // a result marked nodiscard.
    EXPECT_DEATH((void)ctx.widget_id("x"), "id stack is never empty");
}

}  // namespace
}  // namespace ui_core
