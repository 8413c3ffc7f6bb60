// What the first frame after a sort costs the window.
//
//   BM_SortThenFrame/sheet:0  200,000 rows of "Ålesund Ẫ n" and "Tromsø n"
//                             (n the row) in 20 points, without stored
//                             heights: sorted Z to A, then one frame.
//   BM_SortThenFrame/sheet:1  1,000,000 rows x 10 columns of numbers, sorted
//                             Z to A by the first column, then one frame.
//   BM_PlainFrame/sheet:...   the frame over the same sheet without a sort,
//                             for comparison: the first frame after opening.
//
// Each iteration starts from the sheet as opened and its first frame
// (untimed); the time is the sort with its frame, and `frame_ms` the frame
// alone. The frame fits every sorted row again, on screen or not, so that
// heights stay what they were; rows off screen need only the face's line.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "bench/renderer.hpp"
#include "ui-core/ui_core.hpp"

namespace {

using sheet_model::Cell;
using sheet_model::Coord;
using sheet_model::value::CellValue;

constexpr float kWidth = 1100;
constexpr float kHeight = 720;

const sheet_model::Workbook& accented_book() {
    static const sheet_model::Workbook book = [] {
        constexpr uint32_t rows = 200'000;
        sheet_model::format::CellFormat big;
        big.size = 20;
        const sheet_model::FormatRef shared(big);
        std::vector<std::pair<Coord, Cell>> writes;
        writes.reserve(rows);
        for (uint32_t r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            writes.emplace_back(
                Coord{r, 0},
                Cell{CellValue::text(r % 2 ? "Tromsø " + n : "Ålesund Ẫ " + n), shared, {}});
        }
        sheet_model::Workbook wb;
        wb.sheets[0].set_many(std::move(writes));
        return wb;
    }();
    return book;
}

const sheet_model::Workbook& number_book() {
    static const sheet_model::Workbook book = [] {
        constexpr uint32_t rows = 1'000'000;
        constexpr uint32_t cols = 10;
        std::vector<std::pair<Coord, CellValue>> writes;
        writes.reserve(size_t{rows} * cols);
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < cols; ++c)
                writes.emplace_back(Coord{r, c}, CellValue::number((r * 7919 + c * 13) % 100'003));
        }
        sheet_model::Workbook wb;
        wb.sheets[0].set_values(std::move(writes));
        return wb;
    }();
    return book;
}

const sheet_model::Workbook& book(int64_t sheet) {
    return sheet == 0 ? accented_book() : number_book();
}

struct Window {
    std::unique_ptr<app::App> a = std::make_unique<app::App>();
    ui_core::Context ctx;
    bench::Renderer renderer{kWidth, kHeight};

    // One frame with the text engine measuring; the renderer's half is run
    // after it with `measured`.
    void frame() {
        ctx.begin_frame({}, kWidth, kHeight);
        ctx.text_measure = renderer.measure();
        a->frame(ctx);
        benchmark::DoNotOptimize(ctx.end_frame().cmds.data());
    }
    void measured() { renderer.run(ctx); }
};

void BM_SortThenFrame(benchmark::State& state) {
    double frame_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        w->a->documents[0].workbook = book(state.range(0));
        w->frame();
        w->measured();
        w->frame();
        w->measured();
        state.ResumeTiming();
        w->a->sort_selection(false);
        const auto t0 = std::chrono::steady_clock::now();
        w->frame();
        frame_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["frame_ms"] = frame_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SortThenFrame)
    ->ArgName("sheet")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_PlainFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        w->a->documents[0].workbook = book(state.range(0));
        state.ResumeTiming();
        w->frame();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainFrame)->ArgName("sheet")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
