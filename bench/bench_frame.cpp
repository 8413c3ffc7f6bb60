// The cost of building one frame of the window: `App::frame` between the
// context's begin_frame and end_frame, in a 1100 x 720 window showing a sheet
// of 100,000 rows x 10 columns with number formats, fonts and fills.
//
//   BM_Frame            a steady frame: nothing changed, the texts measured
//                       in the frames before (as in the window).
//   BM_FrameScrolling   a frame whose input is one wheel line down.
//   BM_FrameWithCommand a frame whose input is a tap on the ribbon's Bold
//                       button: the command is carried out (one undo step,
//                       the active cell bolded or not) in the same frame.
//                       The frame after it, untimed here, recalculates the
//                       workbook for the changed flag the command raised.
//   BM_FirstFrame       the first frame after opening: a fresh document
//                       view and context (cold geometry, nothing measured).
//   BM_FrameAndBatches  a steady frame and the renderer's CPU half (text
//                       layout from its caches, vertices, batches), for the
//                       whole CPU cost of a redraw.
//   BM_FirstFrameOfRuns/shape:N
//                       the first frames after opening a sheet of 40 x 10
//                       texts of 1,000 words each, with the renderer's CPU
//                       half and a fresh text engine (cold font caches and
//                       atlas): the three frames the window draws before
//                       its texts are measured. Shape 0 is plain text;
//                       in shape 1 each word is a run of its own size (1 to
//                       255 points), in shape 2 a run naming its own family
//                       that no font has: a thousand fonts asked for in
//                       every cell.
//   BM_FrameAndBatchesOfRuns/shape:N
//                       a steady frame and the renderer's CPU half on those
//                       sheets.
//   BM_ReadMarks        reading a workbook of 600 cells, each a letter and
//                       32,766 combining marks (the longest text a cell
//                       holds), no two alike, from its file.
//   BM_FirstFrameOfMarks
//                       the first frames after opening that workbook, as
//                       BM_FirstFrameOfRuns: rows fitted to their texts' ink
//                       and the cells drawn, each cell's text one character
//                       with its marks. Both report the process's CPU
//                       seconds (`cpu_s`), the read's threads included.
//
// The frame touches only the rows and columns on screen, so these figures
// do not grow with the sheet.

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bench/cpu_time.hpp"
#include "bench/package_file.hpp"
#include "bench/renderer.hpp"
#include "ui-core/ui_core.hpp"

namespace {

using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::value::CellValue;

constexpr float kWidth = 1100;
constexpr float kHeight = 720;
constexpr std::uint32_t kRows = 100000;

// A ledger: a header row, then dates, texts, amounts in currency, counts,
// percentages and totals by formula, with bold and filled columns.
const sheet_model::Workbook& ledger() {
    static const sheet_model::Workbook book = [] {
        sheet_model::Workbook wb;
        auto& sheet = wb.sheets[0];
        const char* header[] = {"Date",  "Account", "Amount", "Count", "Share",
                                "Total", "Region",  "Code",   "Rate",  "Note"};
        for (std::uint32_t c = 0; c < 10; ++c) {
            sheet.set_value({0, c}, CellValue::text(header[c]));
            CellFormat f;
            f.bold = true;
            f.fill = Rgb{0x2A, 0x63, 0xD0};
            f.font_color = Rgb{0xFF, 0xFF, 0xFF};
            sheet.set_format({0, c}, f);
        }
        CellFormat date, money, pct, bold;
        date.number_format = NumberFormat::ShortDate{};
        money.number_format = NumberFormat::Currency{2};
        pct.number_format = NumberFormat::Percent{1};
        bold.bold = true;
        bold.fill = Rgb{0xF2, 0xF2, 0xF2};
        for (std::uint32_t r = 1; r < kRows; ++r) {
            const double x = r;
            sheet.set_value({r, 0}, CellValue::number(45000 + r % 365));
            sheet.set_format({r, 0}, date);
            sheet.set_value({r, 1}, CellValue::text("Account " + std::to_string(r % 97)));
            sheet.set_value({r, 2}, CellValue::number(x * 1.25));
            sheet.set_format({r, 2}, money);
            sheet.set_value({r, 3}, CellValue::number(r % 40));
            sheet.set_value({r, 4}, CellValue::number((r % 100) / 100.0));
            sheet.set_format({r, 4}, pct);
            sheet.set_value({r, 5}, CellValue::formula(
                                        "C" + std::to_string(r + 1) + "*D" + std::to_string(r + 1),
                                        CellValue::number(x * 1.25 * (r % 40))));
            sheet.set_format({r, 5}, money);
            sheet.set_value({r, 6}, CellValue::text(r % 2 ? "North" : "South"));
            sheet.set_value({r, 7}, CellValue::text("C-" + std::to_string(r % 1000)));
            sheet.set_value({r, 8}, CellValue::number(0.05 + (r % 9) / 100.0));
            sheet.set_value({r, 9}, CellValue::text(r % 5 ? "" : "check"));
            sheet.set_format({r, 9}, bold);
        }
        sheet.col_widths[1] = 14;
        return wb;
    }();
    return book;
}

// An application showing a copy of the ledger (copies share the cells).
std::unique_ptr<app::App> ledger_app() {
    auto a = std::make_unique<app::App>();
    a->documents[0].workbook = ledger();
    return a;
}


void frame(app::App& a, ui_core::Context& ctx, ui_core::input::Input in = {}) {
    ctx.begin_frame(std::move(in), kWidth, kHeight);
    a.frame(ctx);
    benchmark::DoNotOptimize(ctx.end_frame().cmds.data());
}

// A few frames as the window draws them, so that every text on screen has
// been measured and laid out once.
void warm_up(app::App& a, ui_core::Context& ctx, bench::Renderer& measurer) {
    for (int i = 0; i < 3; ++i) {
        frame(a, ctx);
        measurer.run(ctx);
    }
}

void BM_Frame(benchmark::State& state) {
    auto a = ledger_app();
    ui_core::Context ctx;
    bench::Renderer measurer(kWidth, kHeight);
    warm_up(*a, ctx, measurer);
    for (auto _ : state) frame(*a, ctx);
    state.counters["commands"] = static_cast<double>(ctx.draw.size());
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

void BM_FrameScrolling(benchmark::State& state) {
    auto a = ledger_app();
    ui_core::Context ctx;
    bench::Renderer measurer(kWidth, kHeight);
    warm_up(*a, ctx, measurer);
    ui_core::input::Input wheel;
    wheel.pointer = {500, 400};
    wheel.scroll = {0, -32};  // one line down
    auto& grid = a->doc().grid;
    for (auto _ : state) {
        // Far from the end of the rows, back to the top now and then.
        if (grid.scroll_y > 1.5e6f) grid.scroll_y = 0;
        frame(*a, ctx, wheel);
    }
}
BENCHMARK(BM_FrameScrolling)->Unit(benchmark::kMillisecond);

void BM_FrameWithCommand(benchmark::State& state) {
    auto a = ledger_app();
    ui_core::Context ctx;
    bench::Renderer measurer(kWidth, kHeight);
    warm_up(*a, ctx, measurer);
    ui_core::input::Input tap;
    tap.pointer = {290, 83};  // Bold
    tap.pressed = {ui_core::input::kButtonLeft};
    tap.released = {ui_core::input::kButtonLeft};
    for (auto _ : state) {
        frame(*a, ctx, tap);
        state.PauseTiming();
        frame(*a, ctx);
        state.ResumeTiming();
    }
    if (a->doc().history.undo_stack.empty()) state.SkipWithError("the command did not run");
}
BENCHMARK(BM_FrameWithCommand)->Unit(benchmark::kMillisecond);

void BM_FirstFrame(benchmark::State& state) {
    auto a = ledger_app();
    for (auto _ : state) {
        state.PauseTiming();
        a->documents[0] = app::Document::blank();
        a->documents[0].workbook = ledger();
        auto ctx = std::make_unique<ui_core::Context>();
        state.ResumeTiming();
        frame(*a, *ctx);
    }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

// The sheets of texts of 1,000 words by shape (see above).
const sheet_model::Workbook& runs_book(std::int64_t shape) {
    static const std::array<sheet_model::Workbook, 3> books = [] {
        std::array<sheet_model::Workbook, 3> out;
        for (std::uint32_t b = 0; b < out.size(); ++b) {
            auto& sheet = out[b].sheets[0];
            for (std::uint32_t k = 0; k < 400; ++k) {
                std::vector<sheet_model::TextRun> runs;
                std::string text;
                for (std::uint32_t j = 0; j < 1000; ++j) {
                    sheet_model::TextRun run;
                    run.text = "w" + std::to_string(j) + " ";
                    if (b == 1) run.size = static_cast<std::uint8_t>(1 + (j * 97 + k) % 255);
                    if (b == 2) run.font = "Family" + std::to_string(k) + "x" + std::to_string(j);
                    text += run.text;
                    runs.push_back(std::move(run));
                }
                if (b == 0) runs.clear();
                sheet.set_value_rich({k / 10, k % 10}, CellValue::text(text), std::move(runs));
            }
        }
        return out;
    }();
    return books.at(static_cast<std::size_t>(shape));
}

void BM_FirstFrameOfRuns(benchmark::State& state) {
    auto a = std::make_unique<app::App>();
    for (auto _ : state) {
        state.PauseTiming();
        a->documents[0] = app::Document::blank();
        a->documents[0].workbook = runs_book(state.range(0));
        auto ctx = std::make_unique<ui_core::Context>();
        auto measurer = std::make_unique<bench::Renderer>(kWidth, kHeight);
        ctx->text_measure = measurer->measure();
        state.ResumeTiming();
        warm_up(*a, *ctx, *measurer);
        state.PauseTiming();
        ctx.reset();
        measurer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFrameOfRuns)->ArgName("shape")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_FrameAndBatchesOfRuns(benchmark::State& state) {
    auto a = std::make_unique<app::App>();
    a->documents[0].workbook = runs_book(state.range(0));
    ui_core::Context ctx;
    bench::Renderer measurer(kWidth, kHeight);
    ctx.text_measure = measurer.measure();
    warm_up(*a, ctx, measurer);
    for (auto _ : state) {
        frame(*a, ctx);
        measurer.run(ctx);
    }
}
BENCHMARK(BM_FrameAndBatchesOfRuns)
    ->ArgName("shape")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

// 600 cells in 60 rows of 10, each a letter and 32,766 combining marks
// (U+0300 to U+036F in turn, from an offset of the cell's own), written to
// a file once.
const std::filesystem::path& marks_file() {
    static const bench::PackageFile file("marks", [] {
        sheet_model::Workbook wb;
        for (std::uint32_t k = 0; k < 600; ++k) {
            std::string text(1, static_cast<char>((k % 52 < 26 ? 'a' : 'A') + k % 26));
            for (std::uint32_t i = 0; i < 32'766; ++i) {
                const std::uint32_t mark = 0x300 + (k / 52 + i) % 0x70;
                text += static_cast<char>(0xC0 | (mark >> 6));
                text += static_cast<char>(0x80 | (mark & 0x3F));
            }
            wb.sheets[0].set_value({k / 10, k % 10}, CellValue::text(std::move(text)));
        }
        return wb;
    }());
    return file.path;
}

void BM_ReadMarks(benchmark::State& state) {
    const auto& file = marks_file();
    double cpu = 0;
    for (auto _ : state) {
        const double before = bench::cpu_seconds();
        auto opened = app::App::open(file.string());
        cpu += bench::cpu_seconds() - before;
        if (!opened) state.SkipWithError(opened.error().display().c_str());
        benchmark::DoNotOptimize(opened);
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadMarks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FirstFrameOfMarks(benchmark::State& state) {
    auto opened = app::App::open(marks_file().string());
    if (!opened) {
        state.SkipWithError(opened.error().display().c_str());
        return;
    }
    const sheet_model::Workbook book = opened->doc().workbook;
    auto a = std::make_unique<app::App>();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a->documents[0] = app::Document::blank();
        a->documents[0].workbook = book;
        auto ctx = std::make_unique<ui_core::Context>();
        auto measurer = std::make_unique<bench::Renderer>(kWidth, kHeight);
        ctx->text_measure = measurer->measure();
        state.ResumeTiming();
        const double before = bench::cpu_seconds();
        warm_up(*a, *ctx, *measurer);
        cpu += bench::cpu_seconds() - before;
        state.PauseTiming();
        ctx.reset();
        measurer.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstFrameOfMarks)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FrameAndBatches(benchmark::State& state) {
    auto a = ledger_app();
    ui_core::Context ctx;
    bench::Renderer measurer(kWidth, kHeight);
    warm_up(*a, ctx, measurer);
    for (auto _ : state) {
        frame(*a, ctx);
        measurer.run(ctx);
    }
}
BENCHMARK(BM_FrameAndBatches)->Unit(benchmark::kMillisecond);

}  // namespace
