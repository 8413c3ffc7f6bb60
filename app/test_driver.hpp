// Test support for the interface: drives `App::frame` frame by frame the way
// the window does, without a window or a GPU.
//
//   FrameDriver d;                           // one blank document, 1100 x 720
//   d.click(120, 200);                       // press, then release, at a point
//   d.type("42");                            // one frame of typed text
//   d.key(ui_core::input::kKeyEnter);        // one frame with a named key
//   EXPECT_TRUE(d.text("42"));               // a text command drawn last frame
//   EXPECT_EQ(d.app.doc().workbook.active().value({0, 0}), CellValue::number(42));
//
// Each step is one frame: `begin_frame` with the step's input, `App::frame`,
// `end_frame`; then the frame's text commands that ask to be measured are
// measured by the real text engine (the CPU half of the renderer, at scale
// 1) and the measurements reach the context for the next frame, as in the
// window. Like the window, the driver keeps the held buttons, the pointer and
// the modifiers between frames: a press holds its button until a release;
// set `command`, `shift`, `option` or `control` to hold a modifier.
//
// The application gets a fake platform and clipboard (app/test_platform.hpp)
// so that dialogs, questions and the clipboard never leave the test: answer
// questions through `platform().answer`, read shown messages from
// `platform().messages`. The updater is never started.
//
// `settle` runs the frames the window would run with no further input: one
// after a frame that had input (buttons, keys, text, scrolling) or set the
// context's repaint flag, and none otherwise.
//
// After each frame `cmds` holds the frame's draw list. The finders below
// look through it by text, colour and rectangle; a test that needs more
// walks `cmds` itself (std::get_if<ui_core::draw::TextCmd>(&cmd) ...).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/test_platform.hpp"
#include "ui-core/ui_core.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/text.hpp"

namespace app::testing {

namespace draw = ui_core::draw;
namespace input = ui_core::input;

// One text engine for the whole test program: loading the fonts is the
// slow part, and measurements do not depend on earlier texts.
inline ui_gpu::text::TextEngine& shared_text_engine() {
    static ui_gpu::text::TextEngine engine(std::make_unique<ui_gpu::text::MemoryAtlasTexture>());
    return engine;
}

// A blank application whose dialogs, questions and clipboard are fakes.
inline App test_app() {
    App app;
    app.platform = std::make_unique<FakePlatform>();
    app.system_clipboard = std::make_unique<FakeClipboard>();
    return app;
}

class FrameDriver {
  public:
    App app;
    ui_core::Context ctx;
    float width;
    float height;
    // The last frame's draw commands.
    std::vector<draw::DrawCmd> cmds;

    // Modifiers held in the coming frames.
    bool command = false;
    bool control = false;
    bool shift = false;
    bool option = false;

    explicit FrameDriver(App application = test_app(), float w = 1100.0f, float h = 720.0f)
        : app(std::move(application)), width(w), height(h) {}

    [[nodiscard]] FakePlatform& platform() { return dynamic_cast<FakePlatform&>(*app.platform); }
    [[nodiscard]] FakeClipboard& clipboard() {
        return dynamic_cast<FakeClipboard&>(*app.system_clipboard);
    }

    // ---- steps: each runs one frame ----

    // A frame with this input; the held buttons, pointer and modifiers are
    // the driver's (a press or release in `in` updates the held buttons).
    void frame(input::Input in = {}) {
        for (std::uint8_t b : in.pressed) {
            if (std::ranges::find(held_, b) == held_.end()) held_.push_back(b);
        }
        for (std::uint8_t b : in.released) std::erase(held_, b);
        in.held = held_;
        in.pointer = pointer_;
        in.command = command;
        in.control = control;
        in.shift = shift;
        in.option = option;
        const bool had_input = !in.pressed.empty() || !in.released.empty() || !in.keys.empty() ||
                               !in.chars.empty() || !in.text.empty() || in.scroll.x != 0 ||
                               in.scroll.y != 0 || in.pinch != 0;
        ctx.begin_frame(std::move(in), width, height);
        app.frame(ctx);
        wants_frame_ = had_input || ctx.repaint;
        const draw::DrawList& list = ctx.end_frame();
        cmds = list.cmds;
        measure();
    }

    // Moves the pointer (a frame without buttons).
    void move(float x, float y) {
        pointer_ = {x, y};
        frame();
    }
    void press(float x, float y, std::uint8_t button = input::kButtonLeft) {
        pointer_ = {x, y};
        input::Input in;
        in.pressed.push_back(button);
        frame(std::move(in));
    }
    void release(float x, float y, std::uint8_t button = input::kButtonLeft) {
        pointer_ = {x, y};
        input::Input in;
        in.released.push_back(button);
        frame(std::move(in));
    }
    // A press frame, then a release frame, at the same point.
    void click(float x, float y, std::uint8_t button = input::kButtonLeft) {
        press(x, y, button);
        release(x, y, button);
    }
    // Typed text, as the window reports it: the text, and each character as
    // a key's character (lower-cased) unless Command or Control is held.
    void type(std::string_view text) {
        input::Input in;
        if (!command && !control) in.text = std::string(text);
        for (unsigned char c : text) {
            if (c < 0x80) in.chars.push_back(static_cast<char32_t>(std::tolower(c)));
        }
        frame(std::move(in));
    }
    // A named key (input::kKeyEnter ...).
    void key(std::uint8_t k) {
        input::Input in;
        in.keys.push_back(k);
        frame(std::move(in));
    }
    // Command with a character key ('s', '=', ...), Shift as held now.
    void shortcut(char32_t c) {
        const bool was = command;
        command = true;
        input::Input in;
        in.chars.push_back(c);
        frame(std::move(in));
        command = was;
    }
    // Wheel or trackpad scrolling in points; positive y reveals what lies
    // above.
    void wheel(float dx, float dy) {
        input::Input in;
        in.scroll = {dx, dy};
        frame(std::move(in));
    }

    // Frames without input while the last one asks for another, at most
    // `most`; the number run. Fewer than `most` means the window would
    // have gone idle.
    int settle(int most) {
        int run = 0;
        while (run < most && wants_frame_) {
            frame();
            ++run;
        }
        return run;
    }
    // Whether the window would run another frame without input.
    [[nodiscard]] bool wants_frame() const { return wants_frame_; }

    // ---- what the last frame drew ----

    template <class T>
    [[nodiscard]] std::vector<const T*> all() const {
        std::vector<const T*> out;
        for (const draw::DrawCmd& c : cmds) {
            if (const T* t = std::get_if<T>(&c)) out.push_back(t);
        }
        return out;
    }
    // Text commands showing exactly `text`.
    [[nodiscard]] std::vector<const draw::TextCmd*> texts(std::string_view text) const {
        auto out = all<draw::TextCmd>();
        std::erase_if(out, [&](const draw::TextCmd* t) { return t->text != text; });
        return out;
    }
    // The first text command showing exactly `text`, or null.
    [[nodiscard]] const draw::TextCmd* text(std::string_view text) const {
        const auto found = texts(text);
        return found.empty() ? nullptr : found.front();
    }
    // Filled rectangles of a colour, in drawing order.
    [[nodiscard]] std::vector<const draw::RectCmd*> rects(ui_core::Color color) const {
        auto out = all<draw::RectCmd>();
        std::erase_if(out, [&](const draw::RectCmd* r) { return r->color != color; });
        return out;
    }
    [[nodiscard]] bool has_rect(ui_core::Rect r, ui_core::Color color) const {
        return std::ranges::any_of(rects(color), [&](const auto* c) { return c->rect == r; });
    }
    // Outlines of a colour, in drawing order.
    [[nodiscard]] std::vector<const draw::BorderCmd*> borders(ui_core::Color color) const {
        auto out = all<draw::BorderCmd>();
        std::erase_if(out, [&](const draw::BorderCmd* b) { return b->color != color; });
        return out;
    }
    [[nodiscard]] bool has_border(ui_core::Rect r, ui_core::Color color, float width) const {
        return std::ranges::any_of(
            borders(color), [&](const auto* b) { return b->rect == r && b->width == width; });
    }
    // The colour a point shows, as far as filled rectangles go: the last one
    // drawn over it (clips not considered); none over no rectangle.
    [[nodiscard]] std::optional<ui_core::Color> fill_at(float x, float y) const {
        std::optional<ui_core::Color> out;
        for (const auto* r : all<draw::RectCmd>()) {
            if (r->rect.contains(x, y)) out = r->color;
        }
        return out;
    }

  private:
    void measure() {
        ui_gpu::gpu::detail::EngineSource source(shared_text_engine());
        ui_gpu::gpu::build_batches(cmds, static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height), 1.0f, source, batches_);
        for (auto& [key, metrics] : batches_.metrics) ctx.set_text_metrics(key, std::move(metrics));
    }

    std::vector<std::uint8_t> held_;
    input::Vec2 pointer_{};
    bool wants_frame_ = false;
    ui_gpu::gpu::FrameBatches batches_;
};

}  // namespace app::testing
