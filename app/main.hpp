// Start-up: the command line, the window and the screenshot mode.
//
// Without arguments Ledgra opens its window on a blank workbook; with one it
// opens that workbook (a blank one when it cannot be read, after a line on
// standard error, and the window then says why in a message box). "--screenshot [out.png [book.xlsx]]" draws an 800 x 520
// frame offscreen at scale 2 into a PNG, without a window, of the workbook
// or, without one, of a built-in demo: the frame the window settles on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/window.hpp"

namespace ledgra {

// The screenshot's frame in logical points, and its scale.
inline constexpr float kShotWidth = 800.0f;
inline constexpr float kShotHeight = 520.0f;
inline constexpr float kShotScale = 2.0f;
// At most this many frames are laid out before the one captured settles:
// a frame's measurements change the next (lines of wrapped text, and with
// them row heights), which needs two or three.
inline constexpr int kMostShotFrames = 6;
inline constexpr std::string_view kDefaultShotPath = "ledgra.png";

// Runs Ledgra with the process arguments after the program's path and
// returns the exit status. An argument that is not valid UTF-8 stops the
// program with a message first.
[[nodiscard]] int main(std::span<const std::string_view> args);

// The application the window starts with, and what it tells once it shows.
struct Start {
    std::unique_ptr<app::App> app;
    // Why the workbook given could not be opened, as the box that opening it
    // with Ctrl+O shows says it; empty when it opened or none was given.
    std::string failure;
};

// Opens the workbook at `path` when given; one that cannot be opened gives
// a blank workbook, the line "could not open {path}: {why}; starting empty"
// on standard error, where `why` is the reader's own detail, and the
// failure's text in the user's words (`app::open_failure`).
[[nodiscard]] Start open_at_start(const std::optional<std::string>& path);

// True when `tell_at_start` has something to show.
[[nodiscard]] bool has_news(const Start& start);

// Shows, once, the box of a workbook that could not be opened (the error
// box Ctrl+O shows) or what opening it changed in it.
void tell_at_start(Start& start);

// The window's handler for the application of `start`, under `title`: each
// frame runs the application's frame; the one release check of the run
// starts with the second frame, and what `tell_at_start` shows is shown
// over it. Closing the window asks first when a document holds unsaved
// work, workbook changes or module text (app::doc_tabs::may_close_window);
// a quit ends it at once.
[[nodiscard]] std::unique_ptr<ui_gpu::window::WindowCore> window_handler(Start start,
                                                                         std::string title);

// Opens the window, on the workbook at `path` when given (as typed), and
// runs it (`window_handler`) until it is closed: 0 then; 1 when the window
// system cannot start, after "window error: {}" on standard error. The GL
// driver and the fonts are loaded (ui_gpu::window::Preload) while the
// workbook is read. Message boxes are shown apart
// (app::platform::show_boxes_apart), so that SIGTERM ends the program, and
// closing the window asks, while one is up.
[[nodiscard]] int run_window(std::optional<std::string> path);

// What the renderer measures of a frame's commands, as it hands the window
// its measurements after drawing them (`ui_gpu::gpu::Capturer::measure`).
using MeasureFrame = std::function<std::vector<ui_gpu::gpu::MeasuredText>(
    std::span<const ui_core::draw::DrawCmd>)>;

// Runs frames of `a` in `ctx` at the screenshot's size, as the window runs
// them once it opens: each frame's commands are measured by `measure` and
// the measurements kept for the next frame, until a frame neither changes a
// measurement nor asks for another frame, or kMostShotFrames frames ran.
// The last frame's commands stay in `ctx.draw`; returns how many frames ran.
int settle_frames(app::App& a, ui_core::Context& ctx, const MeasureFrame& measure);

// Draws the settled frame of the workbook at `workbook`, or of the demo,
// into a PNG at `out` and prints "Wrote {} ({}x{}) — {} draw commands",
// counting the captured frame's commands. A workbook that
// cannot be opened or a PNG that cannot be written stops the program with
// "open file for screenshot" or "write png" and the error, status 1.
[[nodiscard]] int screenshot(const std::string& out, const std::optional<std::string>& workbook);

// The demo the screenshot shows without a workbook: a small priced table
// with a blue header row, E2 selected, and two more documents in tabs, the
// last with unsaved changes.
[[nodiscard]] app::App demo_app();

// The window's title: "Ledgra — " and the path as typed, or "Untitled".
[[nodiscard]] std::string window_title(const std::optional<std::string>& path);

}  // namespace ledgra
