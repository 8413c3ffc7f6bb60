// The window and its event loop. `WindowApp` is the handler the event loop
// calls for the application's single window: it creates the window and the
// renderer when the application first becomes active, gathers window events
// into the pending input snapshot, and on every redraw runs one frame (begin
// the widget context, call the application's frame callback, hand the draw
// list to the renderer, feed the renderer's text measurements back, set the
// pointer shape, decide whether another frame is needed).
//
// Redraws are event-driven, without timers: every handled input, resize,
// scale or appearance event asks for a frame; a frame asks for the next only
// when it had input or the application set the context's repaint flag; and a
// warm-up asks for a few more frames once the first one reached the screen.
//
// The events between two redraws become one input snapshot, except where one
// snapshot could not tell what happened in which order: widgets read the
// held buttons and modifiers as they are when the frame starts and act on a
// frame's keys, clicks and scrolling in an order of their own. So the
// gathered input is cut, and the part before the cut runs as a frame of its
// own (not drawn) ahead of the rest, where
// - the modifiers change after keys, clicks or scrolling were gathered (a
//   chord pressed and released within one batch keeps its modifiers);
// - a key press made with Command or Control follows other keys, or any key
//   follows it (one shortcut a frame, in the order pressed);
// - a named key (Enter, an arrow, Backspace...) follows keys or typed text,
//   or anything typed follows it: widgets act on a named key once a frame,
//   so each press, auto-repeats included, gets a frame;
// - keys follow clicks or scrolling, or clicks follow keys or scrolling, or
//   scrolling follows keys or clicks;
// - a button is released after its press was gathered (a quick click is a
//   press frame and a release frame, as a slow one is), or pressed again
//   after its release (the second click of a pair);
// - the pointer moves after a press or release, or a held button is
//   released where the pointer moved to (a quick drag keeps its start, its
//   way and its end).
// Text typed without named keys between stays together.
//
// Closing the window ends the loop only when the application agrees (it may
// ask the user about unsaved work first); a quit (SIGTERM, SIGINT) ends it
// without asking.
//
// The handler talks to the window library through `Platform` and to the
// renderer through `FrameRenderer`, so its policy runs in tests without a
// display. `run` drives it with SDL2 on an OpenGL 3.3 core window; the system
// appearance comes from the desktop portal's colour-scheme setting.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ui-core/ui_core.hpp"

struct SDL_Window;

namespace ui_gpu::window {

// Logical size of the window when it is created.
inline constexpr float kInitialWidth = 1100.0f;
inline constexpr float kInitialHeight = 720.0f;
// A wheel turned by one line scrolls this many points.
inline constexpr float kPointsPerLine = 32.0f;
// Idle turns that still ask for a frame after the first one was presented.
inline constexpr std::uint32_t kWarmUpFrames = 8;
// Two left presses at most this far apart in time (by one clock, the later
// not stamped before the earlier) and in x and y make a double click.
inline constexpr std::int64_t kDoubleClickMillis = 400;
inline constexpr float kDoubleClickDistance = 6.0f;

// Window events as the handler sees them; positions and sizes in physical
// pixels.
namespace event {
struct Resized {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The window's close button (or the window manager's close, Alt+F4): the
// application may keep the window open.
struct CloseRequested {};
// The program is asked to end (SIGTERM as at a logout, SIGINT): it ends at
// once, whatever the application would keep.
struct QuitRequested {};
// A key press or auto-repeat: a named key's code, the character of a
// character key as the layout gives it with the modifiers held but Control
// (Shift+1 is "!" on a US layout), and the text the press typed, each
// possibly absent.
struct KeyPressed {
    std::optional<std::uint8_t> key;
    std::optional<char32_t> ch;
    std::string text;
};
struct KeyReleased {};
struct ModifiersChanged {
    bool command = false;
    bool control = false;
    bool shift = false;
    bool option = false;
};
struct PointerMoved {
    float x = 0.0f;
    float y = 0.0f;
};
// Wheel or trackpad scrolling, in lines or in pixels; positive y reveals what
// lies above.
struct Wheel {
    float dx = 0.0f;
    float dy = 0.0f;
    bool lines = true;
};
// A button press or release; codes other than 0 (left), 1 (right) and
// 2 (middle) are ignored. `time` is when it happened, in milliseconds of the
// clock `clock` names, which wraps around; only the difference between two
// presses of one clock counts. A busy program handles a press long after it
// happened, so the time it is handled says nothing about a double click.
enum class Clock : std::uint8_t { WindowSystem, Library };
struct MouseButton {
    int button = 0;
    bool pressed = true;
    std::uint32_t time = 0;
    Clock clock = Clock::WindowSystem;
};
struct Pinch {
    double delta = 0.0;
};
struct ScaleChanged {
    float scale = 1.0f;
};
struct AppearanceChanged {
    bool light = false;
};
// The window lost the keyboard focus: buttons held now will never report
// their release to us.
struct FocusLost {};
// Part of the window must be drawn again.
struct Exposed {};
struct RedrawRequested {};
}  // namespace event

using Event =
    std::variant<event::Resized, event::CloseRequested, event::QuitRequested, event::KeyPressed,
                 event::KeyReleased, event::ModifiersChanged, event::PointerMoved, event::Wheel,
                 event::MouseButton, event::Pinch, event::ScaleChanged, event::AppearanceChanged,
                 event::FocusLost, event::Exposed, event::RedrawRequested>;

// A measured text command: its cache key and what widgets asked for.
using Measured = std::pair<std::uint64_t, ui_core::draw::TextMetrics>;

// The renderer as the window loop uses it.
class FrameRenderer {
  public:
    virtual ~FrameRenderer() = default;
    // Draws and presents one frame; false when it did not reach the screen.
    virtual bool render(std::span<const ui_core::draw::DrawCmd> cmds) = 0;
    // Applies a new drawable size in physical pixels and a scale factor.
    virtual void resize(std::uint32_t width, std::uint32_t height, float scale) = 0;
    // The configured drawable size in physical pixels.
    [[nodiscard]] virtual std::uint32_t width() const = 0;
    [[nodiscard]] virtual std::uint32_t height() const = 0;
    // Measurements of the last frame, in command order; the loop empties it.
    virtual std::vector<Measured>& metrics() = 0;
    // Measures texts at once as the next frame draws them; none when the
    // renderer cannot (the frame then goes by earlier frames' measurements).
    [[nodiscard]] virtual ui_core::TextMeasure* text_measure() { return nullptr; }
};

// What the handler needs of the window library.
class Platform {
  public:
    virtual ~Platform() = default;
    // Creates the window at a logical size; false on failure.
    virtual bool create_window(std::string_view title, float width, float height) = 0;
    // The window's inner size in physical pixels and its scale factor.
    [[nodiscard]] virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
    [[nodiscard]] virtual float scale_factor() const = 0;
    // True when the system appearance is light.
    [[nodiscard]] virtual bool light_appearance() const = 0;
    // Creates the renderer for the window; stops the program when it cannot.
    virtual std::unique_ptr<FrameRenderer> create_renderer() = 0;
    virtual void request_redraw() = 0;
    virtual void set_cursor(std::uint8_t kind) = 0;
    virtual void exit() = 0;
};

// The three calls the event loop makes, all on the main thread.
class EventHandler {
  public:
    virtual ~EventHandler() = default;
    // The application became active (also at start).
    virtual void resumed(Platform& platform) = 0;
    virtual void window_event(Platform& platform, const Event& event) = 0;
    // Every queued event was handled; the loop is about to sleep.
    virtual void about_to_wait(Platform& platform) = 0;
    // The loop ends: GPU objects must go while their window still exists.
    virtual void exiting() = 0;
};

// Everything of the handler except the frame callback. Fields are public so
// that the loop's state can be inspected; only the handler writes them.
class WindowCore : public EventHandler {
  public:
    explicit WindowCore(std::string title);

    void resumed(Platform& platform) override;
    void window_event(Platform& platform, const Event& event) override;
    void about_to_wait(Platform& platform) override;
    void exiting() override;

    struct LastClick {
        std::uint32_t time;  // the press's own time
        event::Clock clock;
        ui_core::input::Vec2 pointer;
    };

    std::string title;  // used once, when the window is created
    ui_core::Context context{};
    bool has_window = false;
    std::unique_ptr<FrameRenderer> renderer{};
    std::vector<std::uint8_t> held_buttons{};  // each once
    ui_core::input::Input pending{};           // gathered since the last frame or cut
    // Input cut off before `pending`, oldest first, each with the held
    // buttons, pointer and modifiers as they were at its cut.
    std::vector<ui_core::input::Input> cut{};
    ui_core::input::Vec2 pointer{};            // logical points
    event::ModifiersChanged modifiers{};
    std::optional<LastClick> last_click{};
    float scale = 1.0f;
    ui_core::Theme palette = ui_core::Theme::dark_palette();
    bool presented_once = false;
    std::uint32_t warm_up = kWarmUpFrames;

  protected:
    virtual void call_frame(ui_core::Context& ctx) = 0;
    // Asked when the window's close is requested, outside any frame; false
    // keeps the window open as it was. May block on a question to the user.
    [[nodiscard]] virtual bool should_close() = 0;

  private:
    void frame(Platform& platform);
    // Runs one frame with this input; true when the application asked for
    // a repaint.
    bool run_frame(ui_core::input::Input in, bool draw, Platform& platform);
    // The pending input stamped with the buttons, pointer and modifiers held
    // now; `pending` starts over.
    ui_core::input::Input take_pending();
    // Closes `pending` as a snapshot of its own and starts a fresh one.
    void cut_pending();
    void key_pressed(const event::KeyPressed& e);
    void mouse_button(const event::MouseButton& e);

    bool pending_chord_ = false;  // `pending` holds a Command or Control key press
    ui_core::input::Vec2 pending_from_{};  // the pointer when `pending` began
};

// Lets the window close whenever asked.
struct CloseAtOnce {
    [[nodiscard]] bool operator()() const { return true; }
};

// The handler, generic over the frame callback: a callable taking the widget
// context, called once per frame between begin_frame and end_frame; and over
// the close callback, asked when the window's close is requested (a quit is
// never asked). When the loop ends both callbacks are released, the frame
// callback first, so the application object it owns goes before the
// renderer and the window; no frame runs and nothing is asked afterwards.
template <class F, class C = CloseAtOnce>
requires std::invocable<F&, ui_core::Context&> && std::predicate<C&>
class WindowApp final : public WindowCore {
  public:
    WindowApp(F frame_callback, std::string window_title, C close_callback = {})
        : WindowCore(std::move(window_title)),
          frame_(std::in_place, std::move(frame_callback)),
          close_(std::in_place, std::move(close_callback)) {}

    void exiting() override {
        frame_.reset();
        close_.reset();
        WindowCore::exiting();
    }

  private:
    void call_frame(ui_core::Context& ctx) override {
        if (frame_) (*frame_)(ctx);
    }
    bool should_close() override { return !close_ || (*close_)(); }
    std::optional<F> frame_;
    std::optional<C> close_;
};

// Asks the running event loop for a frame; callable from any thread, so that
// background work can have its result drawn without frames running while it
// waits. Does nothing when no loop runs.
void wake();

// Makes the renderer for an OpenGL window.
using RendererFactory = std::function<std::unique_ptr<FrameRenderer>(SDL_Window*)>;

// The GPU renderer over an SDL OpenGL window.
[[nodiscard]] std::unique_ptr<FrameRenderer> make_gpu_renderer(SDL_Window* window);

// False for SDL's headless video drivers ("offscreen", "dummy", "evdev"),
// which SDL picks by itself when no window system answers: a window made
// with them is never shown.
[[nodiscard]] bool shows_windows(const char* video_driver);

// Work the window's start waits for that needs no window, begun on threads
// of their own as soon as this is made, so that it goes on while the program
// does other things first (reads the workbook, starts the window system):
// - the GL driver of the display is loaded and started once, on a
//   connection of its own that is closed again. With a software renderer
//   that is most of making the GL window (the driver and its compiler are
//   large libraries); the window's own start then finds them loaded. They
//   stay loaded for the rest of the run, as the window keeps them anyway.
// - the installed fonts are set up for the renderer's text engine
//   (text::prepare_fonts).
// Nothing is drawn and no window is made. Without an X display the driver
// is left for the window to load. The window is made (by run) once the
// driver's thread has finished, so that the GL libraries are never set up
// on two threads at once; ending the object waits for it as well.
class Preload {
  public:
    Preload();
    ~Preload();
    Preload(const Preload&) = delete;
    Preload& operator=(const Preload&) = delete;

  private:
    std::thread driver_;
};

// Runs the event loop on the calling thread until the window is closed;
// SDL starts at once, and the window is made once the driver of any
// Preload is loaded. An error (the text SDL gives) when the video system
// cannot start or SDL could only start a headless driver; a window or GL
// context that cannot be created stops the program with "create window".
[[nodiscard]] std::expected<void, std::string> run(EventHandler& handler,
                                                   RendererFactory factory = make_gpu_renderer);

}  // namespace ui_gpu::window
