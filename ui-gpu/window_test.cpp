#include "ui-gpu/window.hpp"

#include <SDL.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <cstdlib>
#include <thread>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"

// Last: Xlib's macros (None, Bool) would clash with the test framework's names.
#include <SDL_syswm.h>

namespace ui_gpu::window {
namespace {

using ui_core::input::Input;
using namespace std::chrono_literals;

// A renderer that keeps what it was given and hands back canned measurements.
class FakeRenderer final : public FrameRenderer {
  public:
    bool present = true;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    float scale = 0.0f;
    int resizes = 0;
    int renders = 0;
    std::size_t last_cmds = 0;
    std::vector<Measured> next_metrics;
    std::vector<Measured> measured;
    std::vector<std::string>* releases = nullptr;

    ~FakeRenderer() override {
        if (releases) releases->push_back("renderer");
    }

    bool render(std::span<const ui_core::draw::DrawCmd> cmds) override {
        ++renders;
        last_cmds = cmds.size();
        measured = std::move(next_metrics);
        next_metrics.clear();
        return present;
    }
    void resize(std::uint32_t width, std::uint32_t height, float s) override {
        w = width;
        h = height;
        scale = s;
        ++resizes;
    }
    std::uint32_t width() const override { return w; }
    std::uint32_t height() const override { return h; }
    std::vector<Measured>& metrics() override { return measured; }
};

// The window library as a recording double: a fixed size and scale.
class FakePlatform final : public Platform {
  public:
    std::uint32_t width = 2200;
    std::uint32_t height = 1440;
    float scale = 2.0f;
    bool light = false;
    int windows = 0;
    int redraws = 0;
    bool exited = false;
    std::uint8_t cursor = 99;
    FakeRenderer* renderer = nullptr;

    bool create_window(std::string_view, float w, float h) override {
        EXPECT_EQ(w, 1100.0f);
        EXPECT_EQ(h, 720.0f);
        ++windows;
        return true;
    }
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {width, height}; }
    float scale_factor() const override { return scale; }
    bool light_appearance() const override { return light; }
    std::unique_ptr<FrameRenderer> create_renderer() override {
        auto r = std::make_unique<FakeRenderer>();
        renderer = r.get();
        return r;
    }
    void request_redraw() override { ++redraws; }
    void set_cursor(std::uint8_t kind) override { cursor = kind; }
    void exit() override { exited = true; }
};

// A handler whose frame callback records each frame's input.
class Handler : public ::testing::Test {
  protected:
    FakePlatform platform;
    std::vector<Input> frames;
    std::function<void(ui_core::Context&)> on_frame;
    WindowApp<std::function<void(ui_core::Context&)>> app{[this](ui_core::Context& ctx) {
                                                              frames.push_back(ctx.input);
                                                              if (on_frame) on_frame(ctx);
                                                          },
                                                          "Ledgra — test"};

    void send(const Event& e) { app.window_event(platform, e); }
    // Runs one frame and returns its input.
    const Input& frame() {
        send(event::RedrawRequested{});
        return frames.back();
    }
    void start() {
        app.resumed(platform);
        platform.redraws = 0;
    }
};

TEST_F(Handler, ResumedCreatesWindowAndRendererOnce) {
    platform.light = true;
    app.resumed(platform);
    app.resumed(platform);
    EXPECT_EQ(platform.windows, 1);
    EXPECT_EQ(platform.redraws, 1);
    ASSERT_TRUE(platform.renderer);
    EXPECT_EQ(platform.renderer->w, 2200u);
    EXPECT_EQ(platform.renderer->scale, 2.0f);
    EXPECT_EQ(app.palette, ui_core::Theme::light_palette());
}

TEST_F(Handler, KeyboardRules) {
    struct Case {
        const char* name;
        event::ModifiersChanged mods;
        std::vector<event::KeyPressed> presses;
        std::vector<std::uint8_t> keys;
        std::vector<char32_t> chars;
        std::string text;
    };
    using ui_core::input::kKeyEnter;
    using ui_core::input::kKeyTab;
    using ui_core::input::kKeyUp;
    const Case cases[] = {
        {"Shift+A", {.shift = true}, {{{}, U'A', "A"}}, {}, {U'a'}, "A"},
        {"Command+C", {.command = true}, {{{}, U'c', "c"}}, {}, {U'c'}, ""},
        {"Control+C", {.control = true}, {{{}, U'c', "c"}}, {}, {U'c'}, ""},
        {"Option+e types", {.option = true}, {{{}, U'e', "é"}}, {}, {U'e'}, "é"},
        {"Enter", {}, {{kKeyEnter, {}, "\r"}}, {kKeyEnter}, {}, ""},
        {"space is text only", {}, {{{}, {}, " "}}, {}, {}, " "},
        {"Shift+Tab", {.shift = true}, {{kKeyTab, {}, "\t"}}, {kKeyTab}, {}, ""},
        // Each repeat runs a frame of its own; the last is the one seen here.
        {"auto-repeat",
         {},
         {{kKeyUp, {}, ""}, {kKeyUp, {}, ""}, {kKeyUp, {}, ""}},
         {5},
         {},
         ""},
        {"C1 control", {}, {{{}, {}, "a\xC2\x85"}}, {}, {}, ""},
        {"text in pieces", {}, {{{}, U'h', "h"}, {{}, U'i', "i"}}, {}, {U'h', U'i'}, "hi"},
    };
    start();
    for (const auto& c : cases) {
        send(c.mods);
        for (const auto& p : c.presses) send(p);
        const Input& in = frame();
        EXPECT_EQ(in.keys, c.keys) << c.name;
        EXPECT_EQ(in.chars, c.chars) << c.name;
        EXPECT_EQ(in.text, c.text) << c.name;
    }
}

TEST_F(Handler, CommandShortcutReachesTheFrame) {
    start();
    send(event::ModifiersChanged{.command = true});
    send(event::KeyPressed{{}, U'v', ""});
    const Input& in = frame();
    EXPECT_TRUE(in.command);
    EXPECT_TRUE(in.shortcut(U'v'));
    EXPECT_TRUE(in.keys.empty());
}

TEST_F(Handler, DoubleClickRule) {
    // Successive left presses: their own times in milliseconds, the pointer
    // in logical points, and whether that press completes a double click.
    // When the handler gets a press does not matter: only the times the
    // presses carry.
    struct Press {
        std::uint32_t time;
        float x, y;
        bool double_click;
        int button = 0;
        event::Clock clock = event::Clock::WindowSystem;
    };
    constexpr auto kSdl = event::Clock::Library;
    struct Case {
        const char* name;
        std::vector<Press> presses;
    };
    const Case cases[] = {
        {"400 ms is in time", {{1000, 10, 10, false}, {1400, 10, 10, true}}},
        {"401 ms is too late", {{1000, 10, 10, false}, {1401, 10, 10, false}}},
        {"6 points away is near", {{1000, 10, 10, false}, {1100, 16, 4, true}}},
        {"6.5 points away is too far", {{1000, 10, 10, false}, {1100, 16.5f, 10, false}}},
        {"a third quick press starts a new pair",
         {{0, 10, 10, false}, {100, 10, 10, true}, {200, 10, 10, false}, {300, 10, 10, true}}},
        {"right presses do not take part",
         {{0, 10, 10, false}, {100, 10, 10, false, 1}, {200, 10, 10, true}}},
        {"the clock wraps around", {{0xFFFFFF00u, 10, 10, false}, {100, 10, 10, true}}},
        {"a press stamped before the previous one starts a new pair",
         {{5000, 10, 10, false}, {4000, 10, 10, false}, {4100, 10, 10, true}}},
        {"even 1 ms before", {{5000, 10, 10, false}, {4999, 10, 10, false}}},
        {"the same time is in time", {{5000, 10, 10, false}, {5000, 10, 10, true}}},
        {"presses timed by different clocks do not pair",
         {{5000, 10, 10, false}, {5100, 10, 10, false, 0, kSdl}, {5200, 10, 10, true, 0, kSdl}}},
        {"nor the other way round",
         {{5000, 10, 10, false, 0, kSdl}, {5100, 10, 10, false}, {5200, 10, 10, true}}},
    };
    for (const auto& c : cases) {
        platform = FakePlatform{};
        app.last_click.reset();
        start();
        int n = 0;
        for (const auto& p : c.presses) {
            send(event::PointerMoved{p.x * 2, p.y * 2});  // physical at scale 2
            send(event::MouseButton{p.button, true, p.time, p.clock});
            send(event::MouseButton{p.button, false, p.time + 20, p.clock});
            frames.clear();
            frame();
            // The press's frame; its release runs in the next.
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[0].double_click, p.double_click) << c.name << " press " << n++;
        }
    }
}

TEST_F(Handler, ButtonsBatchPerFrame) {
    start();
    // Press and release between two frames: a frame with the button held,
    // then one with its release.
    send(event::MouseButton{0, true});
    send(event::MouseButton{0, false});
    frames.clear();
    Input in = frame();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].pressed, std::vector<std::uint8_t>{0});
    EXPECT_EQ(frames[0].held, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(frames[0].released.empty());
    EXPECT_EQ(in.released, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(in.pressed.empty());
    EXPECT_TRUE(in.held.empty());

    // Held across frames: pressed only in the first.
    send(event::MouseButton{1, true});
    send(event::MouseButton{1, true});  // a repeated press is held once
    in = frame();
    EXPECT_EQ(in.pressed, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(in.held, std::vector<std::uint8_t>{1});
    in = frame();
    EXPECT_TRUE(in.pressed.empty());
    EXPECT_EQ(in.held, std::vector<std::uint8_t>{1});

    // Buttons beyond middle change nothing but still ask for a frame.
    platform.redraws = 0;
    send(event::MouseButton{3, true});
    EXPECT_EQ(platform.redraws, 1);
    in = frame();
    EXPECT_TRUE(in.pressed.empty());

    // Losing the focus releases what is held.
    send(event::FocusLost{});
    in = frame();
    EXPECT_EQ(in.released, std::vector<std::uint8_t>{1});
    EXPECT_TRUE(in.held.empty());
}

// Events one snapshot cannot hold in order run as frames of their own, in
// the order they came; everything else still batches into one frame.
TEST_F(Handler, InputThatOneFrameCannotHoldInOrderIsCutIntoFrames) {
    using ui_core::input::kKeyUp;
    using V = std::vector<std::uint8_t>;
    using C = std::vector<char32_t>;
    const event::ModifiersChanged none{};
    const event::ModifiersChanged ctrl{.command = true};
    const event::ModifiersChanged shift{.shift = true};
    const event::MouseButton press{0, true};
    const event::MouseButton release{0, false};
    const auto at = [](float x, float y) { return event::PointerMoved{x * 2, y * 2}; };
    const auto key = [](char32_t c, std::string text = {}) {
        return event::KeyPressed{{}, c, std::move(text)};
    };
    // What a frame's input must show; unset fields are not compared.
    struct Want {
        V pressed{};
        V released{};
        V held{};
        C chars{};
        std::string text{};
        bool command = false;
        bool shift = false;
        ui_core::input::Vec2 pointer{};
        float scroll_y = 0.0f;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<Want> frames;  // the last is the drawn one
    };
    const Case cases[] = {
        {"a chord pressed and released within one batch",
         {ctrl, key(U'z'), event::KeyReleased{}, none},
         {{.chars = {U'z'}, .command = true}, {}}},
        {"two chords: each alone, in order",
         {ctrl, key(U'x'), key(U'v'), none},
         {{.chars = {U'x'}, .command = true}, {.chars = {U'v'}, .command = true}, {}}},
        {"a key after a chord, with Control still down",
         {ctrl, key(U'c'), event::KeyPressed{kKeyUp, {}, ""}},
         {{.chars = {U'c'}, .command = true}, {.command = true}}},
        {"Shift-click released within one batch",
         {at(10, 10), shift, press, release, none},
         {{.pressed = {0}, .held = {0}, .shift = true, .pointer = {10, 10}},
          {.released = {0}, .shift = true, .pointer = {10, 10}},
          {.pointer = {10, 10}}}},
        {"a click, then typing",
         {at(10, 10), press, release, key(U'a', "a")},
         {{.pressed = {0}, .held = {0}, .pointer = {10, 10}},
          {.released = {0}, .pointer = {10, 10}},
          {.chars = {U'a'}, .text = "a", .pointer = {10, 10}}}},
        {"typing, then a click",
         {key(U'a', "a"), at(10, 10), press, release},
         {{.chars = {U'a'}, .text = "a", .pointer = {10, 10}},
          {.pressed = {0}, .held = {0}, .pointer = {10, 10}},
          {.released = {0}, .pointer = {10, 10}}}},
        {"two clicks in two places",
         {at(10, 10), press, release, at(50, 60), press, release},
         {{.pressed = {0}, .held = {0}, .pointer = {10, 10}},
          {.released = {0}, .pointer = {10, 10}},
          {.pressed = {0}, .held = {0}, .pointer = {50, 60}},
          {.released = {0}, .pointer = {50, 60}}}},
        {"a quick drag keeps its start",
         {at(10, 10), press, at(30, 10), at(50, 10), release},
         {{.pressed = {0}, .held = {0}, .pointer = {10, 10}},
          {.held = {0}, .pointer = {50, 10}},
          {.released = {0}, .pointer = {50, 10}}}},
        {"scrolling, then a click",
         {event::Wheel{0, -1, true}, at(10, 10), press, release},
         {{.pointer = {10, 10}, .scroll_y = -32},
          {.pressed = {0}, .held = {0}, .pointer = {10, 10}},
          {.released = {0}, .pointer = {10, 10}}}},
        {"auto-repeated arrows: a frame each",
         {event::KeyPressed{kKeyUp, {}, ""}, event::KeyPressed{kKeyUp, {}, ""}},
         {{}, {}}},
        {"typing, Backspace, typing",
         {key(U'a', "a"), key(U'b', "b"), event::KeyPressed{ui_core::input::kKeyBackspace, {}, ""},
          key(U'c', "c")},
         {{.chars = {U'a', U'b'}, .text = "ab"}, {}, {.chars = {U'c'}, .text = "c"}}},
        // Batched as before: typed text, wheel turns.
        {"press and release: the button is seen held", {at(10, 10), press, release},
         {{.pressed = {0}, .held = {0}, .pointer = {10, 10}},
          {.released = {0}, .pointer = {10, 10}}}},
        {"typing with Shift held",
         {shift, key(U'a', "A"), key(U'b', "B")},
         {{.chars = {U'a', U'b'}, .text = "AB", .shift = true}}},
        {"wheel turns add up", {event::Wheel{0, 1, true}, event::Wheel{0, 1, true}},
         {{.scroll_y = 64}}},
    };
    start();
    for (const auto& c : cases) {
        app.last_click.reset();
        send(none);
        send(at(0, 0));
        frame();
        frames.clear();
        for (const Event& e : c.events) send(e);
        const int renders = platform.renderer->renders;
        frame();
        // Only the last frame of the turn is drawn.
        EXPECT_EQ(platform.renderer->renders, renders + 1) << c.name;
        ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const Input& in = frames[k];
            const Want& w = c.frames[k];
            SCOPED_TRACE(std::string(c.name) + ", frame " + std::to_string(k));
            EXPECT_EQ(in.pressed, w.pressed);
            EXPECT_EQ(in.released, w.released);
            EXPECT_EQ(in.held, w.held);
            EXPECT_EQ(in.chars, w.chars);
            EXPECT_EQ(in.text, w.text);
            EXPECT_EQ(in.command, w.command);
            EXPECT_EQ(in.shift, w.shift);
            EXPECT_EQ(in.pointer, w.pointer);
            EXPECT_EQ(in.scroll.y, w.scroll_y);
        }
    }
}

TEST_F(Handler, ScrollAndPinchAddUp) {
    struct Case {
        const char* name;
        std::vector<event::Wheel> wheels;
        ui_core::input::Vec2 want;
    };
    const Case cases[] = {
        {"one line", {{0, 1, true}}, {0, 32}},
        {"one line back and sideways", {{-1, -1, true}}, {-32, -32}},
        {"pixels are not scaled", {{0, 10, false}}, {0, 10}},
        {"two events add up", {{0, 10, false}, {0, 10, false}}, {0, 20}},
    };
    start();
    for (const auto& c : cases) {
        for (const auto& w : c.wheels) send(w);
        EXPECT_EQ(frame().scroll, c.want) << c.name;
    }
    send(event::Pinch{0.25});
    send(event::Pinch{0.5});
    EXPECT_EQ(frame().pinch, 0.75f);
}

TEST_F(Handler, WhichEventsAskForAFrame) {
    struct Case {
        const char* name;
        Event event;
        int redraws;
    };
    const Case cases[] = {
        {"key release", event::KeyReleased{}, 0},
        {"modifier change", event::ModifiersChanged{.shift = true}, 1},
        {"pointer move", event::PointerMoved{5, 5}, 1},
        {"expose", event::Exposed{}, 1},
        {"appearance", event::AppearanceChanged{true}, 1},
        {"resize", event::Resized{800, 600}, 1},
        {"close", event::CloseRequested{}, 0},
        {"quit", event::QuitRequested{}, 0},
    };
    start();
    for (const auto& c : cases) {
        platform.redraws = 0;
        send(c.event);
        EXPECT_EQ(platform.redraws, c.redraws) << c.name;
    }
    EXPECT_TRUE(platform.exited);
}

TEST_F(Handler, FrameAsksForTheNextOnlyAfterInputOrRepaint) {
    start();
    struct Case {
        const char* name;
        std::optional<Event> event;
        bool repaint;
        int redraws;
    };
    const Case cases[] = {
        {"idle", std::nullopt, false, 0},
        {"pointer only", event::PointerMoved{1, 1}, false, 0},
        {"modifiers only", event::ModifiersChanged{.option = true}, false, 0},
        {"typed text", event::KeyPressed{{}, U'x', "x"}, false, 1},
        {"scroll", event::Wheel{0, 1, true}, false, 1},
        {"repaint flag", std::nullopt, true, 1},
    };
    for (const auto& c : cases) {
        if (c.event) send(*c.event);
        on_frame = [&](ui_core::Context& ctx) { ctx.repaint = c.repaint; };
        platform.redraws = 0;
        frame();
        EXPECT_EQ(platform.redraws, c.redraws) << c.name;
    }
}

TEST_F(Handler, WarmUpAfterTheFirstPresentedFrame) {
    start();
    platform.renderer->present = false;
    // Until a frame reaches the screen every idle turn asks for one.
    for (int i = 0; i < 20; ++i) {
        frame();
        app.about_to_wait(platform);
    }
    EXPECT_EQ(platform.redraws, 20);
    EXPECT_FALSE(app.presented_once);

    platform.renderer->present = true;
    platform.redraws = 0;
    frame();
    for (int i = 0; i < 20; ++i) app.about_to_wait(platform);
    EXPECT_EQ(platform.redraws, 8);
    EXPECT_EQ(app.warm_up, 0u);
}

TEST_F(Handler, FrameSizeThemeMetricsAndCursor) {
    start();
    ui_core::draw::TextMetrics m{.boundaries = {{0, 0.0f}, {1, 8.0f}}, .lines = 1};
    platform.renderer->next_metrics.emplace_back(42, m);
    send(event::AppearanceChanged{true});
    send(event::PointerMoved{300, 100});
    send(event::ModifiersChanged{.shift = true});
    on_frame = [&](ui_core::Context& ctx) {
        EXPECT_EQ(ctx.screen_width, 1100.0f);
        EXPECT_EQ(ctx.screen_height, 720.0f);
        EXPECT_EQ(ctx.theme, ui_core::Theme::light_palette());
        EXPECT_EQ(ctx.text_boundary_x(42, 1), std::nullopt);  // not before the next frame
        ctx.cursor = ui_core::kCursorResizeEW;
        ctx.button("OK", {0, 0, 10, 10});
    };
    const Input in = frame();
    EXPECT_EQ(in.pointer, (ui_core::input::Vec2{150, 50}));
    EXPECT_TRUE(in.shift);
    EXPECT_EQ(platform.cursor, ui_core::kCursorResizeEW);
    EXPECT_EQ(platform.renderer->last_cmds, 2u);
    EXPECT_EQ(app.context.text_boundary_x(42, 1), 8.0f);
    EXPECT_TRUE(platform.renderer->measured.empty());
}

TEST_F(Handler, ScaleChanges) {
    // Before the window exists the scale is only stored.
    send(event::ScaleChanged{3.0f});
    EXPECT_EQ(app.scale, 3.0f);
    EXPECT_EQ(platform.redraws, 0);

    start();
    platform.width = 1000;
    send(event::ScaleChanged{0.01f});
    EXPECT_EQ(platform.renderer->w, 1000u);
    EXPECT_EQ(platform.renderer->scale, 0.01f);
    EXPECT_EQ(platform.redraws, 1);
    // The logical size never divides by less than 0.1.
    on_frame = [](ui_core::Context& ctx) { EXPECT_EQ(ctx.screen_width, 10000.0f); };
    frame();
}

// A close request ends the loop only when the close callback agrees, and
// a refusal leaves the handler as it was (input gathered before the close
// still reaches the next frame); a quit ends it without asking.
TEST(HandlerExit, ACloseAsksTheApplicationAQuitDoesNot) {
    struct Case {
        const char* name;
        Event event;
        bool answer;
        int asked;
        bool exited;
    };
    const Case cases[] = {
        {"close, kept open", event::CloseRequested{}, false, 1, false},
        {"close, agreed", event::CloseRequested{}, true, 1, true},
        {"quit", event::QuitRequested{}, false, 0, true},
    };
    for (const Case& c : cases) {
        int asked = 0;
        std::vector<Input> frames;
        FakePlatform platform;
        WindowApp app([&frames](ui_core::Context& ctx) { frames.push_back(ctx.input); },
                      "Ledgra — close", [&] {
                          ++asked;
                          return c.answer;
                      });
        app.resumed(platform);
        app.window_event(platform, event::KeyPressed{{}, U'x', "x"});
        app.window_event(platform, c.event);
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(platform.exited, c.exited) << c.name;
        app.window_event(platform, event::RedrawRequested{});
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].text, "x") << c.name;
        // Once the loop has ended nothing is asked.
        app.exiting();
        app.window_event(platform, event::CloseRequested{});
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(HandlerExit, CallbackGoesFirstAndNoFrameRunsAfterwards) {
    std::vector<std::string> releases;
    struct Tracker {
        std::vector<std::string>* releases;
        ~Tracker() { releases->push_back("callback"); }
    };
    auto tracker = std::make_shared<Tracker>(&releases);
    int frames = 0;
    FakePlatform platform;
    WindowApp app([&frames, tracker](ui_core::Context&) { ++frames; }, "Ledgra — exit");
    tracker.reset();
    app.resumed(platform);
    platform.renderer->releases = &releases;
    app.window_event(platform, event::RedrawRequested{});
    app.window_event(platform, event::CloseRequested{});
    EXPECT_TRUE(platform.exited);
    app.exiting();
    EXPECT_EQ(releases, (std::vector<std::string>{"callback", "renderer"}));
    app.window_event(platform, event::RedrawRequested{});
    EXPECT_EQ(frames, 1);
}

// ---------------------------------------------------------------------------
// The real event loop on SDL. CTest runs these on a virtual X server (see
// window.cmake), with LEDGRA_WINDOW_TESTS set and the leak suppressions the
// X, D-Bus and GL client libraries need; elsewhere they skip.

bool have_display() {
    const char* d = std::getenv("DISPLAY");
    const char* on = std::getenv("LEDGRA_WINDOW_TESTS");
    return d && *d && on && *on == '1';
}

// Stands in for the GPU renderer: presents by swapping nothing, so the loop
// can be driven without a GL context.
class NullRenderer final : public FrameRenderer {
  public:
    explicit NullRenderer(SDL_Window* window) {
        SDL_GL_GetDrawableSize(window, &w_, &h_);
        window_id = SDL_GetWindowID(window);
    }
    bool render(std::span<const ui_core::draw::DrawCmd>) override {
        ++renders;
        return true;
    }
    void resize(std::uint32_t w, std::uint32_t h, float) override {
        w_ = static_cast<int>(w);
        h_ = static_cast<int>(h);
    }
    std::uint32_t width() const override { return static_cast<std::uint32_t>(w_); }
    std::uint32_t height() const override { return static_cast<std::uint32_t>(h_); }
    std::vector<Measured>& metrics() override { return metrics_; }

    static inline Uint32 window_id = 0;
    // Frames drawn: the frames that run between two draws are one turn of
    // the loop, made from one batch of events.
    static inline int renders = 0;

  private:
    int w_ = 0;
    int h_ = 0;
    std::vector<Measured> metrics_;
};

std::unique_ptr<FrameRenderer> null_renderer(SDL_Window* w) {
    return std::make_unique<NullRenderer>(w);
}

void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_key(SDL_Keycode sym, Uint16 mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = NullRenderer::window_id;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    push(e);
}

void push_text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = NullRenderer::window_id;
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    push(e);
}

void push_button(Uint8 button, bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = NullRenderer::window_id;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    push(e);
}

void push_close() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = NullRenderer::window_id;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    push(e);
}

// A quit in 30 s, so that a loop whose awaited events never come still
// ends; the timer is removed once the loop has.
SDL_TimerID quit_in_30s() {
    return SDL_AddTimer(
        30'000,
        [](Uint32, void*) -> Uint32 {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            return 0;
        },
        nullptr);
}

TEST(WindowSdl, InjectedEventsBatchIntoFramesAndCloseEndsTheLoop) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    std::vector<Input> inputs;
    int released = 0;
    struct Tracker {
        int* released;
        ~Tracker() { ++*released; }
    };
    auto tracker = std::make_shared<Tracker>(&released);
    {
        WindowApp app(
            [&, tracker](ui_core::Context& ctx) {
                inputs.push_back(ctx.input);
                EXPECT_EQ(ctx.screen_width, 1100.0f);
                EXPECT_EQ(ctx.screen_height, 720.0f);
                const Input& in = ctx.input;
                if (inputs.size() == 1) {
                    SDL_Event wheel{};
                    wheel.type = SDL_MOUSEWHEEL;
                    wheel.wheel.windowID = NullRenderer::window_id;
                    wheel.wheel.y = 1;
                    wheel.wheel.preciseY = 1.0f;
                    push(wheel);
                    push_button(SDL_BUTTON_LEFT, true, 100, 50);
                    push_button(SDL_BUTTON_LEFT, false, 100, 50);
                    push_text("h\xC3\xA9");
                    push_key(SDLK_RETURN, KMOD_NONE);
                    push_text("\r");
                } else if (in.has_key(ui_core::input::kKeyEnter)) {
                    push_key(SDLK_LCTRL, KMOD_LCTRL);
                    push_key(SDLK_v, KMOD_LCTRL);
                    push_key(SDLK_SPACE, KMOD_LCTRL);
                } else if (in.shortcut(U'v')) {
                    push_close();
                }
            },
            "Ledgra — window test");
        tracker.reset();
        const auto result = run(app, null_renderer);
        ASSERT_TRUE(result.has_value()) << result.error();
        // The callback, and the application object it owns, went when the
        // loop ended, before the window.
        EXPECT_EQ(released, 1);
    }
    EXPECT_EQ(released, 1);

    // The wheel, the click's press and release, the typing and Enter of one
    // batch: five frames, in the order they came.
    ASSERT_GE(inputs.size(), 7u);
    EXPECT_EQ(inputs[1].scroll, (ui_core::input::Vec2{0, 32}));
    EXPECT_TRUE(inputs[1].pressed.empty());
    const Input& a = inputs[2];
    EXPECT_EQ(a.pressed, std::vector<std::uint8_t>{0});
    EXPECT_EQ(a.held, std::vector<std::uint8_t>{0});
    EXPECT_EQ(a.pointer, (ui_core::input::Vec2{100, 50}));
    EXPECT_EQ(a.scroll, (ui_core::input::Vec2{0, 0}));
    EXPECT_EQ(inputs[3].released, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(inputs[3].held.empty());
    EXPECT_EQ(inputs[4].text, "h\xC3\xA9");
    EXPECT_TRUE(inputs[4].keys.empty());
    EXPECT_EQ(inputs[5].keys, std::vector<std::uint8_t>{ui_core::input::kKeyEnter});
    EXPECT_FALSE(inputs[5].command);

    const Input& b = inputs.back();
    EXPECT_TRUE(b.command);  // Ctrl plays Command
    EXPECT_FALSE(b.control);
    EXPECT_TRUE(b.shortcut(U'v'));
    EXPECT_EQ(b.chars, std::vector<char32_t>{U'v'});  // neither Ctrl nor space is a character
    EXPECT_TRUE(b.keys.empty());
    EXPECT_TRUE(b.text.empty());
}

void push_window_event(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = NullRenderer::window_id;
    e.window.event = what;
    push(e);
}

void push_wheel(float x, float y, Uint32 direction) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = NullRenderer::window_id;
    e.wheel.x = static_cast<Sint32>(x);
    e.wheel.y = static_cast<Sint32>(y);
    e.wheel.preciseX = x;
    e.wheel.preciseY = y;
    e.wheel.direction = direction;
    push(e);
}

// The frames of one turn of the loop (one batch of events, however cut) as
// one input: lists and text joined in order, scrolling summed, the state
// (held buttons, pointer, modifiers) of the last.
Input merged(const std::vector<Input>& frames) {
    Input all = frames.back();
    all.pressed.clear();
    all.released.clear();
    all.keys.clear();
    all.chars.clear();
    all.text.clear();
    all.scroll = {};
    for (const Input& in : frames) {
        all.pressed.insert(all.pressed.end(), in.pressed.begin(), in.pressed.end());
        all.released.insert(all.released.end(), in.released.begin(), in.released.end());
        all.keys.insert(all.keys.end(), in.keys.begin(), in.keys.end());
        all.chars.insert(all.chars.end(), in.chars.begin(), in.chars.end());
        all.text += in.text;
        all.scroll.x += in.scroll.x;
        all.scroll.y += in.scroll.y;
    }
    return all;
}

// Collects a run's frames by turn: a turn starts with the first frame after
// a draw. `on_turn` runs at the start of each turn with its number (1 first).
struct Turns {
    std::vector<std::vector<Input>> frames;
    int seen_renders = -1;
    template <class F>
    void add(const Input& in, F on_turn) {
        if (NullRenderer::renders != seen_renders) {
            seen_renders = NullRenderer::renders;
            frames.emplace_back();
            frames.back().push_back(in);
            on_turn(frames.size());
            return;
        }
        frames.back().push_back(in);
    }
};

TEST(WindowSdl, SdlEventsMapOntoKeysModifiersWheelAndFocus) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    using namespace ui_core::input;
    struct Case {
        const char* name;
        void (*events)();  // pushed during one frame, seen by the next
        std::vector<std::uint8_t> keys;
        std::vector<char32_t> chars;
        std::string text;
        bool command, control, option;
        Vec2 scroll;
        std::vector<std::uint8_t> pressed, released, held;
    };
    const Case cases[] = {
        {"named keys; F5 and Insert give nothing",
         [] {
             for (SDL_Keycode k :
                  {SDLK_F2, SDLK_F4, SDLK_HOME, SDLK_END, SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_DELETE,
                   SDLK_BACKSPACE, SDLK_ESCAPE, SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT,
                   SDLK_KP_ENTER, SDLK_TAB, SDLK_F5, SDLK_INSERT}) {
                 push_key(k, KMOD_NONE);
             }
         },
         {kKeyF2, kKeyF4, kKeyHome, kKeyEnd, kKeyPageUp, kKeyPageDown, kKeyDelete, kKeyBackspace,
          kKeyEscape, kKeyUp, kKeyDown, kKeyLeft, kKeyRight, kKeyEnter, kKeyTab},
         {},
         "",
         false,
         false,
         false,
         {},
         {},
         {},
         {}},
        {"character keys, keypad digits and non-ASCII keys",
         [] {
             push_key(SDLK_a, KMOD_LSHIFT);
             push_text("A");
             push_key(SDLK_KP_7, KMOD_NONE);
             push_text("7");
             push_key(0xE9, KMOD_NONE);  // a layout's é key
             push_text("\xC3\xA9");
         },
         {},
         {U'a', U'7', U'\u00E9'},
         "A7\xC3\xA9",
         false,
         false,
         false,
         {},
         {},
         {},
         {}},
        {"Super is control and Alt is option; no text under control",
         [] {
             push_key(SDLK_LGUI, KMOD_LGUI);
             push_key(SDLK_x, KMOD_LGUI | KMOD_LALT);
             push_text("x");
         },
         {},
         {U'x'},
         "",
         false,
         true,
         true,
         {},
         {},
         {},
         {}},
        {"horizontal and flipped wheels",
         [] {
             push_wheel(1, 0, SDL_MOUSEWHEEL_NORMAL);
             push_wheel(0, 1, SDL_MOUSEWHEEL_FLIPPED);
         },
         {},
         {},
         "",
         false,
         true,  // still held from the case before
         true,
         {-32, -32},
         {},
         {},
         {}},
        {"losing the focus releases buttons and modifiers",
         [] {
             push_button(SDL_BUTTON_RIGHT, true, 10, 10);
             push_button(SDL_BUTTON_MIDDLE, true, 10, 10);
             push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
         },
         {},
         {},
         "",
         false,
         false,
         false,
         {},
         {kButtonRight, kButtonMiddle},
         {kButtonRight, kButtonMiddle},
         {}},
        {"modifiers still down when the focus is back are reported again",
         [] { push_key(SDLK_x, KMOD_LGUI | KMOD_LALT); },
         {},
         {U'x'},
         "",
         false,
         true,
         true,
         {},
         {},
         {},
         {}},
    };
    constexpr std::size_t kCases = std::size(cases);

    Turns turns;
    WindowApp app(
        [&](ui_core::Context& ctx) {
            turns.add(ctx.input, [&](std::size_t turn) {
                if (turn <= kCases) {
                    cases[turn - 1].events();
                } else {
                    push_close();
                }
            });
        },
        "Ledgra — event mapping");
    const auto result = run(app, null_renderer);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(turns.frames.size(), kCases + 1);
    for (std::size_t i = 0; i < kCases; ++i) {
        const Case& c = cases[i];
        const Input in = merged(turns.frames[i + 1]);
        EXPECT_EQ(in.keys, c.keys) << c.name;
        EXPECT_EQ(in.chars, c.chars) << c.name;
        EXPECT_EQ(in.text, c.text) << c.name;
        EXPECT_EQ(in.command, c.command) << c.name;
        EXPECT_EQ(in.control, c.control) << c.name;
        EXPECT_EQ(in.option, c.option) << c.name;
        EXPECT_EQ(in.scroll, c.scroll) << c.name;
        EXPECT_EQ(in.pressed, c.pressed) << c.name;
        EXPECT_EQ(in.released, c.released) << c.name;
        EXPECT_EQ(in.held, c.held) << c.name;
    }
}

// Sends the window a left button press or release from the X server,
// stamped with the given server time, as a busy program finds it queued.
void send_x_button(bool press, Time time) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = SDL_GetWindowFromID(NullRenderer::window_id);
    ASSERT_TRUE(window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
                info.subsystem == SDL_SYSWM_X11);
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = info.info.x11.display;
    e.xbutton.window = info.info.x11.window;
    e.xbutton.root = DefaultRootWindow(info.info.x11.display);
    e.xbutton.time = time;
    e.xbutton.x = e.xbutton.x_root = 100;
    e.xbutton.y = e.xbutton.y_root = 50;
    e.xbutton.state = press ? 0 : Button1Mask;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    XSendEvent(info.info.x11.display, info.info.x11.window, False,
               press ? ButtonPressMask : ButtonReleaseMask, &e);
    XFlush(info.info.x11.display);
}

// Asks the window to close as a window manager does (its close button,
// Alt+F4): WM_DELETE_WINDOW from the X server.
void send_x_close() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = SDL_GetWindowFromID(NullRenderer::window_id);
    ASSERT_TRUE(window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
                info.subsystem == SDL_SYSWM_X11);
    Display* display = info.info.x11.display;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = info.info.x11.window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, info.info.x11.window, False, NoEventMask, &e);
    XFlush(display);
}

// The window manager's close asks the application, and a refusal keeps the
// loop running (no quit follows the close of the last window); the next
// close it agrees to ends the loop, and a quit ends it without asking.
TEST(WindowSdl, ClosingTheWindowAsksTheApplicationFirst) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    for (const bool quit_after_refusal : {false, true}) {
        int asked = 0;
        int frames = 0;
        int frames_after_refusal = 0;
        WindowApp app(
            [&](ui_core::Context&) {
                if (++frames == 1) send_x_close();
                if (asked == 0 || ++frames_after_refusal > 1) return;
                if (quit_after_refusal) {
                    SDL_Event quit{};
                    quit.type = SDL_QUIT;
                    push(quit);
                } else {
                    send_x_close();
                }
            },
            "Ledgra — close test",
            [&] {
                // The first is refused; a frame shows the window went on.
                if (++asked > 1) return true;
                wake();
                return false;
            });
        // Should a close never arrive, the loop still ends.
        const SDL_TimerID guard = quit_in_30s();
        const auto result = run(app, null_renderer);
        SDL_RemoveTimer(guard);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(asked, quit_after_refusal ? 1 : 2) << quit_after_refusal;
        EXPECT_GE(frames_after_refusal, 1) << quit_after_refusal;
    }
}

// Presses that reach the loop together are told apart by the X server's
// time of each: the second of three quick deliveries came a second after
// the first and starts a pair with the third, 100 ms after it.
TEST(WindowSdl, DoubleClicksGoByTheTimeOfEachPress) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    constexpr Time kStart = 5'000'000;
    std::vector<bool> double_clicks;
    int turn = 0;
    WindowApp app(
        [&](ui_core::Context& ctx) {
            if (ctx.input.was_pressed(ui_core::input::kButtonLeft))
                double_clicks.push_back(ctx.input.double_click);
            if (++turn == 1) {
                for (Time t : {kStart, kStart + 1000, kStart + 1100}) {
                    send_x_button(true, t);
                    send_x_button(false, t + 20);
                }
            } else if (double_clicks.size() == 3) {
                push_close();
            }
        },
        "Ledgra — double click times");
    // SDL drops a press that comes within 10 ms of the window getting the
    // focus, as the click that focused it; here the focus is no matter.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Should the presses never arrive, the loop still ends.
    const SDL_TimerID guard = quit_in_30s();
    const auto result = run(app, null_renderer);
    SDL_RemoveTimer(guard);
    SDL_ResetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(double_clicks, (std::vector<bool>{false, false, true}));
}

// The window's title reads right to a window manager whatever the locale:
// _NET_WM_NAME in UTF-8, and WM_NAME in Latin-1 where that holds the title,
// else in UTF-8.
TEST(WindowSdl, TheTitleReadsAsWindowManagersReadIt) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    struct Case {
        std::string title;
        std::string wm_name_type;
        std::string wm_name;
    };
    const Case cases[] = {
        {"Ledgra \u2014 Untitled", "UTF8_STRING", "Ledgra \u2014 Untitled"},
        {"Ledgra \u00c5r", "STRING", "Ledgra \xc5r"},
        {"Ledgra", "STRING", "Ledgra"},
    };
    for (const Case& c : cases) {
        // What the window's properties hold, read as the first frame runs.
        std::map<std::string, std::pair<std::string, std::string>> read;
        WindowApp app(
            [&](ui_core::Context&) {
                SDL_SysWMinfo info;
                SDL_VERSION(&info.version);
                SDL_Window* window = SDL_GetWindowFromID(NullRenderer::window_id);
                if (window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
                    info.subsystem == SDL_SYSWM_X11) {
                    Display* d = info.info.x11.display;
                    for (const char* name : {"WM_NAME", "_NET_WM_NAME"}) {
                        Atom type = 0;
                        int format = 0;
                        unsigned long count = 0, after = 0;
                        unsigned char* data = nullptr;
                        if (XGetWindowProperty(d, info.info.x11.window, XInternAtom(d, name, False),
                                               0, 1024, False, AnyPropertyType, &type, &format,
                                               &count, &after, &data) == Success && data) {
                            char* type_name = XGetAtomName(d, type);
                            read[name] = {type_name,
                                          std::string(reinterpret_cast<char*>(data), count)};
                            XFree(type_name);
                            XFree(data);
                        }
                    }
                }
                push_close();
            },
            c.title);
        const auto result = run(app, null_renderer);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(read["_NET_WM_NAME"], std::make_pair(std::string("UTF8_STRING"), c.title));
        EXPECT_EQ(read["WM_NAME"], std::make_pair(c.wm_name_type, c.wm_name)) << c.title;
    }
}

// A key's character is the one the layout types with the modifiers held,
// Control aside (the virtual X server has a US layout): Ctrl+Shift+1 asks for
// "!", not "1". Capitals still come lowered, keypad keys keep their digits,
// and a key the layout does not know keeps the character SDL reports.
TEST(WindowSdl, KeyCharactersComeFromTheLayoutWithShift) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        char32_t ch;
    };
    static constexpr Case kCases[] = {
        {SDLK_1, KMOD_LCTRL | KMOD_LSHIFT, U'!'},
        {SDLK_EQUALS, KMOD_LCTRL | KMOD_LSHIFT, U'+'},
        {SDLK_a, KMOD_LCTRL | KMOD_LSHIFT, U'a'},
        {SDLK_SEMICOLON, KMOD_LSHIFT, U':'},
        {SDLK_SLASH, KMOD_RSHIFT, U'?'},
        {SDLK_a, KMOD_CAPS, U'a'},
        {SDLK_1, KMOD_LCTRL, U'1'},
        {SDLK_LEFTBRACKET, KMOD_NONE, U'['},
        {SDLK_KP_7, KMOD_LSHIFT, U'7'},
        {0xE9, KMOD_LSHIFT, U'\u00E9'},  // no such key on the layout
        {SDLK_2, KMOD_LCTRL | KMOD_LSHIFT, U'@'},
    };
    Turns turns;
    WindowApp app(
        [&](ui_core::Context& ctx) {
            turns.add(ctx.input, [&](std::size_t turn) {
                if (turn == 1) {
                    for (const Case& c : kCases) push_key(c.sym, c.mod);
                } else {
                    push_close();
                }
            });
        },
        "Ledgra — key characters");
    const auto result = run(app, null_renderer);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_GE(turns.frames.size(), 2u);
    // The presses come in frames of their own where their modifiers differ
    // (each shortcut alone), in order.
    const auto& frames = turns.frames[1];
    std::vector<char32_t> want;
    for (const Case& c : kCases) want.push_back(c.ch);
    EXPECT_EQ(merged(frames).chars, want);
    const auto any = [&](char32_t c) {
        return std::ranges::any_of(frames, [c](const Input& in) { return in.shortcut(c); });
    };
    EXPECT_TRUE(any(U'!'));
    EXPECT_TRUE(any(U'@'));
    EXPECT_FALSE(any(U'2'));
    EXPECT_TRUE(frames.back().command);
    EXPECT_TRUE(frames.back().shift);
}

// Pushes an SDL event from the timer thread after a delay.
Uint32 snapshot_then_quit(Uint32, void* param) {
    auto* state = static_cast<std::pair<std::atomic<int>*, std::atomic<int>*>*>(param);
    state->second->store(state->first->load());
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    return 0;
}

TEST(WindowSdl, GoesIdleAfterTheWarmUp) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    std::atomic<int> frames = 0;
    std::atomic<int> at_idle = -1;
    std::pair<std::atomic<int>*, std::atomic<int>*> state{&frames, &at_idle};
    int frames_at_first = 0;
    WindowApp app(
        [&](ui_core::Context&) {
            if (frames.fetch_add(1) == 0) {
                frames_at_first = 1;
                // Long enough for the warm-up frames and any expose from the
                // X server to pass.
                SDL_AddTimer(700, snapshot_then_quit, &state);
            }
        },
        "Ledgra — idle test");
    const auto result = run(app, null_renderer);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(app.presented_once);
    EXPECT_EQ(app.warm_up, 0u);
    // The first frame plus eight warm-up frames, and perhaps a few for
    // exposes; then nothing until the quit.
    EXPECT_GE(frames.load(), 9);
    EXPECT_LT(frames.load(), 20);
    EXPECT_EQ(at_idle.load(), frames.load());
    EXPECT_EQ(frames_at_first, 1);
}

struct WakeState {
    std::atomic<int> frames = 0;
    std::atomic<int> at_wake = -1;
    std::atomic<int> at_quit = -1;
};

// From the timer thread: wakes the idle loop, then quits a while later.
Uint32 wake_from_timer(Uint32, void* param) {
    auto* state = static_cast<WakeState*>(param);
    state->at_wake.store(state->frames.load());
    wake();
    return 0;
}
Uint32 quit_from_timer(Uint32, void* param) {
    auto* state = static_cast<WakeState*>(param);
    state->at_quit.store(state->frames.load());
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    return 0;
}

TEST(WindowSdl, WakeFromAnotherThreadDrawsOneFrame) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    wake();  // no loop yet: nothing happens
    WakeState state;
    WindowApp app(
        [&](ui_core::Context&) {
            if (state.frames.fetch_add(1) == 0) {
                SDL_AddTimer(700, wake_from_timer, &state);
                SDL_AddTimer(1100, quit_from_timer, &state);
            }
        },
        "Ledgra — wake test");
    const auto result = run(app, null_renderer);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(app.warm_up, 0u);
    EXPECT_EQ(state.at_quit.load(), state.at_wake.load() + 1);
    wake();  // the loop has ended: nothing happens
}

// Keeps every library loaded now mapped until the process ends. The GL
// driver is unloaded at SDL_Quit, and the leak checker can then neither name
// nor suppress what the driver keeps for the life of the process.
using gpu::detail::pin_loaded_libraries;

TEST(WindowSdl, GpuRendererDrawsAndMeasurementsComeBack) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    const auto key = ui_core::draw::text_key_rich("Sum", false, false, std::nullopt, 13.0f, {});
    std::optional<float> boundary;
    int frames = 0;
    WindowApp app(
        [&](ui_core::Context& ctx) {
            if (++frames == 1) pin_loaded_libraries();
            ctx.draw.text_hit({10, 10, 200, 20}, "Sum", ctx.theme.color(4));
            ctx.button("OK", {10, 40, 80, 24});
            if (frames == 1) return;
            // Measured in the first frame, visible from the second on.
            boundary = ctx.text_boundary_x(key, 3);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        },
        "Ledgra — renderer test");
    const auto result = run(app);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(app.presented_once);
    ASSERT_TRUE(boundary);
    EXPECT_GT(*boundary, 10.0f);  // three characters at 13 points
}

}  // namespace
}  // namespace ui_gpu::window

namespace ui_gpu::window {
namespace {

TEST(WindowSdl, GpuRendererKeepsSidesWithinTheTextureLimit) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window =
        SDL_CreateWindow("Ledgra — renderer sizes", SDL_WINDOWPOS_UNDEFINED,
                         SDL_WINDOWPOS_UNDEFINED, 320, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
        gpu::GpuRenderer renderer(window);
        pin_loaded_libraries();
        EXPECT_EQ(renderer.width(), 320u);
        EXPECT_EQ(renderer.height(), 200u);
        EXPECT_EQ(renderer.scale(), 1.0f);

        const std::uint32_t max = renderer.max_texture_dimension();
        ASSERT_GE(max, 1024u);
        struct Case {
            const char* name;
            std::uint32_t w, h;
            float scale;
            std::uint32_t want_w, want_h;
        };
        const Case cases[] = {
            {"minimised window", 0, 0, 1, 1, 1},
            {"one side past the limit", max + 1, 5, 2, max, 5},
            {"both sides far past it", UINT32_MAX, UINT32_MAX, 1, max, max},
            {"scale change at the same size", 320, 200, 2, 320, 200},
        };
        for (const Case& c : cases) {
            renderer.resize(c.w, c.h, c.scale);
            EXPECT_EQ(renderer.width(), c.want_w) << c.name;
            EXPECT_EQ(renderer.height(), c.want_h) << c.name;
            EXPECT_EQ(renderer.scale(), c.scale) << c.name;
        }

        // The next frame draws at the new scale; measurements stay in points.
        ui_core::draw::DrawList list;
        list.rect({0, 0, 10, 10}, ui_core::rgba(0xFF0000));
        list.text_hit({10, 10, 200, 20}, "Sum", ui_core::rgba(0x000000));
        EXPECT_TRUE(renderer.render(list.cmds));
        ASSERT_EQ(renderer.metrics().size(), 1u);
        const auto& boundaries = renderer.metrics()[0].second.boundaries;
        ASSERT_EQ(boundaries.size(), 4u);
        EXPECT_GT(boundaries[3].x, 10.0f);
        EXPECT_LT(boundaries[3].x, 60.0f);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
}  // namespace ui_gpu::window

namespace ui_gpu::window {
namespace {

// The desktop portal's Settings interface on a private session bus, serving
// the colour-scheme setting from a thread of its own (the window loop blocks
// the main thread while it asks).
class FakePortal {
  public:
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kIface = "org.freedesktop.portal.Settings";

    explicit FakePortal(std::uint32_t scheme) : scheme_(scheme) {
        // Starting the test bus clears DISPLAY along with the bus variables.
        const std::string display = std::getenv("DISPLAY");
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        setenv("DISPLAY", display.c_str(), 1);

        conn_ = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (conn_ == nullptr) return;
        info_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>",
            nullptr);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(conn_, kPath, info_->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        GVariant* owned = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        ready_ = registration_ != 0 && owned != nullptr;
        thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
    }

    ~FakePortal() {
        if (thread_.joinable()) {
            g_main_context_invoke(
                context_,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
            thread_.join();
        }
        if (registration_) g_dbus_connection_unregister_object(conn_, registration_);
        if (conn_) {
            g_dbus_connection_close_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
        if (info_) g_dbus_node_info_unref(info_);
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        const std::string display = std::getenv("DISPLAY");
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        setenv("DISPLAY", display.c_str(), 1);
    }

    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }

    // Process id of the bus daemon, as the bus itself reports it; 0 if unknown.
    [[nodiscard]] pid_t daemon_pid() const {
        GVariant* reply = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.DBus"),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply == nullptr) return 0;
        std::uint32_t pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        return static_cast<pid_t>(pid);
    }

    // Announces a new colour scheme, as the portal does when the user
    // switches the desktop's appearance.
    void change(std::uint32_t scheme) {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(conn_, nullptr, kPath, kIface, "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                    "color-scheme", g_variant_new_uint32(scheme)),
                                      nullptr);
        g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    }

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        g_variant_get(params, "(&s&s)", &ns, &key);
        if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 ||
            g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
        }
        // Read wraps the value in one more variant.
        const std::uint32_t scheme = static_cast<FakePortal*>(self)->scheme_.load();
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
    }

    std::atomic<std::uint32_t> scheme_;
    GTestDBus* bus_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    bool ready_ = false;
    std::thread thread_;
};

Uint32 quit_after(Uint32, void*) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    return 0;
}

TEST(WindowSdl, AppearanceFollowsTheDesktopPortal) {
    if (!have_display()) GTEST_SKIP() << "needs LEDGRA_WINDOW_TESTS=1 and an X display";
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (daemon == nullptr) GTEST_SKIP() << "needs dbus-daemon for a private session bus";
    g_free(daemon);

    FakePortal portal(2);  // prefer light
    ASSERT_TRUE(portal.ready());
    std::vector<bool> dark;  // each frame's palette
    bool bus_gone = false;
    int frames_after = 0;
    WindowApp app(
        [&](ui_core::Context& ctx) {
            dark.push_back(ctx.theme.dark);
            if (dark.size() == 1) {
                portal.change(1);                          // prefer dark
                SDL_AddTimer(10000, quit_after, nullptr);  // in case the change never comes
            } else if (ctx.theme.dark && !bus_gone) {
                // The session bus dies under the running window: the watch
                // ends, the program goes on.
                GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
                ASSERT_NE(shared, nullptr);
                const pid_t pid = portal.daemon_pid();
                ASSERT_GT(pid, 0);
                kill(pid, SIGKILL);
                for (int i = 0; i < 300 && !g_dbus_connection_is_closed(shared); ++i) {
                    SDL_Delay(10);
                }
                bus_gone = g_dbus_connection_is_closed(shared);
                g_object_unref(shared);
                // The connection reports its end in GLib's default main
                // context, which a native file dialog's loop runs.
                for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
                push_wheel(0, 1, SDL_MOUSEWHEEL_NORMAL);
            } else if (bus_gone) {
                // A few more frames of input; a quit caused by the bus's end
                // would stop the loop before them.
                if (++frames_after < 5) {
                    push_wheel(0, 1, SDL_MOUSEWHEEL_NORMAL);
                } else {
                    push_close();
                }
            }
        },
        "Ledgra — appearance");
    const auto result = run(app, null_renderer);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_GE(dark.size(), 2u);
    EXPECT_FALSE(dark.front());
    EXPECT_TRUE(dark.back());
    EXPECT_EQ(app.palette, ui_core::Theme::dark_palette());
    EXPECT_TRUE(bus_gone);
    EXPECT_EQ(frames_after, 5);
}

}  // namespace
}  // namespace ui_gpu::window
