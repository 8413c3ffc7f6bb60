#include "app/main.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/doc_tabs.hpp"
#include "app/platform.hpp"
#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/png.hpp"
#include "ui-gpu/window.hpp"

namespace ledgra {
namespace {

using sheet_model::coord::Coord;
using sheet_model::value::CellValue;

// Ends the program at start-up with a message on standard error.
[[noreturn]] void stop(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(1);
}

struct DemoRow {
    const char* item;
    const char* region;
    double qty;
    double unit;
};
constexpr DemoRow kDemoRows[] = {
    {"Widget", "North", 42, 9.99}, {"Gadget", "South", 17, 24.5},       {"Gizmo", "East", 88, 3.25},
    {"Doohickey", "West", 5, 120}, {"Contraption", "North", 31, 47.75},
};

}  // namespace

app::App demo_app() {
    app::App a;
    app::Document& doc = a.doc();
    sheet_model::Sheet& sheet = doc.workbook.sheets.front();
    const char* header[] = {"Item", "Region", "Qty", "Unit $", "Total"};
    for (std::uint32_t c = 0; c < 5; ++c) sheet.set_value({0, c}, CellValue::text(header[c]));
    std::uint32_t row = 1;
    for (const DemoRow& r : kDemoRows) {
        sheet.set_value({row, 0}, CellValue::text(r.item));
        sheet.set_value({row, 1}, CellValue::text(r.region));
        sheet.set_value({row, 2}, CellValue::number(r.qty));
        sheet.set_value({row, 3}, CellValue::number(r.unit));
        // Stored with its result, so the frame shows it without a
        // recalculation.
        sheet.set_value({row, 4}, CellValue::formula("C" + std::to_string(row + 1) + "*D" +
                                                         std::to_string(row + 1),
                                                     CellValue::number(r.qty * r.unit)));
        ++row;
    }
    sheet.col_widths[0] = 16;
    sheet.col_widths[4] = 12;
    sheet.row_heights.set(0, 22);
    for (std::uint32_t c = 0; c < 5; ++c) {
        auto f = sheet.format({0, c});
        f.bold = true;
        f.font_color = sheet_model::format::Rgb{0xFF, 0xFF, 0xFF};
        f.fill = sheet_model::format::Rgb{0x2A, 0x63, 0xD0};
        f.h_align = sheet_model::format::HAlign::Center;
        sheet.set_format({0, c}, std::move(f));
    }
    for (std::uint32_t r = 1; r <= 5; ++r) {
        for (std::uint32_t c : {3u, 4u}) {
            auto f = sheet.format({r, c});
            f.number_format = sheet_model::format::NumberFormat::Currency{2};
            sheet.set_format({r, c}, std::move(f));
        }
    }
    auto& g = doc.grid;
    g.anchor = g.cursor = Coord{1, 4};
    g.kind = app::grid::SelKind::Cells;
    g.extra_ranges.clear();

    app::Document forecast = app::Document::blank();
    forecast.path = "Q3-forecast.xlsx";
    app::Document budget = app::Document::blank();
    budget.path = "budget-2026.xlsx";
    budget.modified = true;
    a.documents.push_back(std::move(forecast));
    a.documents.push_back(std::move(budget));
    a.active = 0;
    return a;
}

std::string window_title(const std::optional<std::string>& path) {
    return "Ledgra \u2014 " + (path ? *path : std::string("Untitled"));
}

int settle_frames(app::App& a, ui_core::Context& ctx, const MeasureFrame& measure) {
    for (int frame = 1;; ++frame) {
        ctx.begin_frame(ui_core::input::Input{}, kShotWidth, kShotHeight);
        a.frame(ctx);
        const bool repaint = ctx.repaint;
        const auto& list = ctx.end_frame();
        if (frame == kMostShotFrames) return frame;
        bool changed = repaint;
        for (auto& [key, metrics] : measure(list.cmds)) {
            const ui_core::draw::TextMetrics* cached = ctx.find_text_metrics(key);
            if (cached && *cached == metrics) continue;
            ctx.set_text_metrics(key, std::move(metrics));
            changed = true;
        }
        if (!changed) return frame;
    }
}

int screenshot(const std::string& out, const std::optional<std::string>& workbook) {
    // The renderer (the GL driver, shaders and fonts) is made ready on a
    // thread of its own while this one reads the workbook: a large one takes
    // about as long. The workbook is read here, as the reader's large heap
    // is set up for the program's first thread.
    std::optional<ui_gpu::gpu::Capturer> capturer;
    std::thread preparing;
    try {
        preparing = std::thread([&] { capturer.emplace().release(); });
    } catch (const std::system_error&) {
        // Made below, after the read.
    }
    std::optional<decltype(app::App::open(*workbook))> opened;
    if (workbook) opened.emplace(app::App::open(*workbook));
    if (preparing.joinable()) preparing.join();
    if (!capturer) capturer.emplace();

    std::optional<app::App> a;
    if (opened) {
        if (!*opened) stop("open file for screenshot: " + opened->error().display());
        a.emplace(std::move(**opened));
        opened.reset();
    } else {
        a.emplace(demo_app());
    }
    constexpr auto w = static_cast<std::uint32_t>(kShotWidth * kShotScale);
    constexpr auto h = static_cast<std::uint32_t>(kShotHeight * kShotScale);
    // The picture is the frame the window settles on: numbers fitted and
    // overflowing text placed by the text engine's widths at once, rows as
    // tall as the lines their wrapped text was measured to need.
    ui_core::Context ctx;
    ui_gpu::gpu::EngineTextMeasure measure(capturer->text(), kShotScale);
    ctx.text_measure = &measure;
    ctx.pixel_scale = kShotScale;
    settle_frames(*a, ctx, [&](std::span<const ui_core::draw::DrawCmd> cmds) {
        return capturer->measure(cmds, w, h, kShotScale);
    });
    ctx.text_measure = nullptr;
    const std::vector<ui_core::draw::DrawCmd>& cmds = ctx.draw.cmds;
    const auto pixels = capturer->capture(cmds, w, h, kShotScale);
    if (auto written = ui_gpu::write_png(out, pixels, w, h); !written) {
        stop("write png: " + written.error());
    }
    std::printf("Wrote %s (%ux%u) \u2014 %zu draw commands\n", out.c_str(), w, h, cmds.size());
    std::fflush(stdout);
#if !defined(__SANITIZE_ADDRESS__)
    // Nothing is left to do but give memory back, which the system does at
    // once for the whole process, where freeing a large workbook cell by cell
    // takes a tenth of a second. Sanitized builds free everything, so that
    // their leak check sees the whole run.
    std::_Exit(0);
#else
    return 0;
#endif
}

Start open_at_start(const std::optional<std::string>& path) {
    Start start;
    if (path) {
        if (auto opened = app::App::open(*path)) {
            start.app = std::make_unique<app::App>(std::move(*opened));
        } else {
            std::fprintf(stderr, "could not open %s: %s; starting empty\n", path->c_str(),
                         opened.error().display().c_str());
            start.failure = "Could not open file:\n" + app::open_failure(*path, opened.error());
        }
    }
    if (!start.app) start.app = std::make_unique<app::App>();
    return start;
}

bool has_news(const Start& start) {
    const app::Document& doc = start.app->doc();
    return !start.failure.empty() || !doc.open_changes.empty() || !doc.open_not_kept.empty();
}

void tell_at_start(Start& start) {
    if (!start.failure.empty()) start.app->error_dialog(std::exchange(start.failure, {}));
    start.app->tell_open_changes();
}

std::unique_ptr<ui_gpu::window::WindowCore> window_handler(Start start, std::string title) {
    // The documents are asked about from outside the frame callback, which
    // owns them; the handler drops this callback with the frame's.
    app::App* const application = start.app.get();
    // The release check starts with the second frame: its worker and the
    // program it runs would otherwise take processor time from the start of
    // the window, and the first frame shows nothing of it. Why the workbook
    // could not be opened, or what opening it changed, is told then too,
    // over the window.
    return std::unique_ptr<ui_gpu::window::WindowCore>(new ui_gpu::window::WindowApp(
        [start = std::move(start), frames = 0](ui_core::Context& ctx) mutable {
            if (frames < 2 && ++frames == 2) {
                start.app->updater.check();
                tell_at_start(start);
            }
            start.app->frame(ctx);
            if (frames == 1 && has_news(start)) ctx.repaint = true;
        },
        std::move(title), [application] { return app::doc_tabs::may_close_window(*application); }));
}

int run_window(std::optional<std::string> path) {
    // The GL driver and the fonts are loaded while the workbook is read.
    const ui_gpu::window::Preload preload;
    app::platform::show_boxes_apart("/proc/self/exe");
    Start start = open_at_start(path);
    // The check's worker wakes the event loop when its answer is there, so
    // no frames run while it waits.
    start.app->updater.set_wake(ui_gpu::window::wake);
    const auto handler = window_handler(std::move(start), window_title(path));
    if (auto ran = ui_gpu::window::run(*handler); !ran) {
        handler->exiting();  // the application goes first
        std::fprintf(stderr, "window error: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}

int main(std::span<const std::string_view> args) {
    for (std::string_view a : args) {
        if (!sheet_model::unicode::is_valid_utf8(a)) stop("argument is not valid UTF-8");
    }
    if (args.empty()) return run_window(std::nullopt);
    if (args[0] == app::platform::kBoxArgument) {
        // Leaves at once: SDL's box keeps what it loaded, and the program
        // made nothing else to free.
        std::_Exit(app::platform::run_box());
    }
    if (args[0] == "--screenshot") {
        const std::string out(args.size() > 1 ? args[1] : kDefaultShotPath);
        std::optional<std::string> workbook;
        if (args.size() > 2) workbook = std::string(args[2]);
        return screenshot(out, workbook);
    }
    return run_window(std::string(args[0]));
}

}  // namespace ledgra
