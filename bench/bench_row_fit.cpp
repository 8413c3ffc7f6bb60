// What fitting rows to their content costs the window's frames.
//
//   BM_PageDown/stored:0  page after page down a sheet of 1,000,000 rows x 10
//                         columns of text whose rows have no stored height.
//   BM_PageDown/stored:1  the same cells with every row stored lower than
//                         its text needs (9 points for 11-point text), so
//                         every row that comes into view grows.
//   BM_PageDownDeep/from  page after page down 1,000,000 rows of 20-point
//                         text without stored heights, each row growing as
//                         it comes into view: from the first row (from:0),
//                         and after 300,000 rows were passed and grown
//                         (from:300000). A page costs the same at either.
//   BM_IdleWideRows       a steady frame over 60 rows of 16,384 cells each:
//                         nothing changed since the frame before.
//
// Each timed iteration is one frame of `App::frame`, with the text engine
// measuring for the frame as in the window; the renderer's CPU half then
// measures what the frame asked for, untimed. A page costs what the rows on
// screen cost, whatever the sheet holds above or below them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "bench/renderer.hpp"
#include "bench/workbooks.hpp"
#include "ui-core/ui_core.hpp"

namespace {

using sheet_model::value::CellValue;

constexpr float kWidth = 1100;
constexpr float kHeight = 720;
constexpr std::uint32_t kRows = 1'000'000;
constexpr std::uint32_t kCols = 10;
constexpr std::uint32_t kWideRows = 60;
constexpr std::uint32_t kWideCols = 16'384;

// 1,000,000 rows of 10 short texts; `stored` also gives every row a
// stored height of 9 points, below what 11-point text needs.
sheet_model::Workbook tall_book(bool stored) {
    static const sheet_model::Workbook plain = [] {
        sheet_model::Workbook wb;
        auto& sheet = wb.sheets[0];
        std::vector<std::pair<sheet_model::coord::Coord, CellValue>> writes;
        writes.reserve(static_cast<size_t>(kRows) * kCols);
        for (std::uint32_t r = 0; r < kRows; ++r) {
            for (std::uint32_t c = 0; c < kCols; ++c) {
                writes.emplace_back(sheet_model::coord::Coord{r, c},
                                    CellValue::text("Item " + std::to_string((r * 7 + c) % 1000)));
            }
        }
        sheet.set_values(std::move(writes));
        return wb;
    }();
    sheet_model::Workbook wb = plain;  // the copy shares the cells
    if (stored) {
        wb.sheets[0].row_heights.set(0, kRows - 1, 9.0f);
    }
    return wb;
}

// 60 rows of 16,384 numbers each.
const sheet_model::Workbook& wide_book() {
    static const sheet_model::Workbook book = [] {
        sheet_model::Workbook wb;
        std::vector<std::pair<sheet_model::coord::Coord, CellValue>> writes;
        writes.reserve(static_cast<size_t>(kWideRows) * kWideCols);
        for (std::uint32_t r = 0; r < kWideRows; ++r) {
            for (std::uint32_t c = 0; c < kWideCols; ++c) {
                writes.emplace_back(sheet_model::coord::Coord{r, c},
                                    CellValue::number(static_cast<double>(r * kWideCols + c)));
            }
        }
        wb.sheets[0].set_values(std::move(writes));
        return wb;
    }();
    return book;
}

void frame(app::App& a, ui_core::Context& ctx, bench::Renderer& r) {
    ctx.begin_frame({}, kWidth, kHeight);
    ctx.text_measure = r.measure();
    a.frame(ctx);
    benchmark::DoNotOptimize(ctx.end_frame().cmds.data());
}

void BM_PageDown(benchmark::State& state) {
    auto a = std::make_unique<app::App>();
    a->documents[0].workbook = tall_book(state.range(0) != 0);
    ui_core::Context ctx;
    bench::Renderer renderer(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) {
        frame(*a, ctx, renderer);
        renderer.run(ctx);
    }
    auto& grid = a->doc().grid;
    const float page = kHeight - grid.top - grid.header_h;
    for (auto _ : state) {
        grid.scroll_y += page;
        frame(*a, ctx, renderer);
        state.PauseTiming();
        renderer.run(ctx);
        // Far from the end of the rows, back to the top now and then.
        if (grid.scroll_y > 1e7f) grid.scroll_y = 0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageDown)->ArgName("stored")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rows before `from` fitted as paging down to it would have fitted
// them, a few thousand at a time (untimed: paging there frame by frame
// would take minutes where a page's cost grows with the rows passed).
void pass_rows(app::App& a, ui_core::Context& ctx, bench::Renderer& r, std::uint32_t from) {
    auto& grid = a.doc().grid;
    const auto& sheet = a.doc().workbook.active();
    constexpr std::uint32_t kStep = 4096;
    for (std::uint32_t first = 0; first < from; first += kStep) {
        std::vector<app::grid::Band> bands;
        for (std::uint32_t row = first; row < std::min(first + kStep, from); ++row)
            bands.push_back({row, 0.0f, 0.0f});
        grid.fit_rows(sheet, bands, r.measure());
    }
    grid.scroll_y = grid.row_top(sheet, from);
    frame(a, ctx, r);
    r.run(ctx);
}

void BM_PageDownDeep(benchmark::State& state) {
    auto a = std::make_unique<app::App>();
    a->documents[0].workbook = bench::tall_text_workbook();
    ui_core::Context ctx;
    bench::Renderer renderer(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) {
        frame(*a, ctx, renderer);
        renderer.run(ctx);
    }
    const auto from = static_cast<std::uint32_t>(state.range(0));
    pass_rows(*a, ctx, renderer, from);
    auto& grid = a->doc().grid;
    const float page = kHeight - grid.top - grid.header_h;
    const float start = grid.scroll_y;
    for (auto _ : state) {
        grid.scroll_y += page;
        frame(*a, ctx, renderer);
        state.PauseTiming();
        renderer.run(ctx);
        // 5,000 pages on, back to where the benchmark started.
        if (grid.scroll_y > start + 5000 * page) grid.scroll_y = start;
        state.ResumeTiming();
    }
    state.counters["rows_kept"] = static_cast<double>(grid.row_needs().size());
}
BENCHMARK(BM_PageDownDeep)
    ->ArgName("from")
    ->Arg(0)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

void BM_IdleWideRows(benchmark::State& state) {
    auto a = std::make_unique<app::App>();
    a->documents[0].workbook = wide_book();
    ui_core::Context ctx;
    bench::Renderer renderer(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) {
        frame(*a, ctx, renderer);
        renderer.run(ctx);
    }
    for (auto _ : state) frame(*a, ctx, renderer);
}
BENCHMARK(BM_IdleWideRows)->Unit(benchmark::kMillisecond);

}  // namespace
