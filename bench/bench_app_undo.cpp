// BM_EditsAfterScrolling: a sheet of 1,000,000 rows of 20-point text
// without stored heights (with wrapped:1 a third column of wrapped texts),
// `passed` of its rows passed (and grown to their text, the wrapped ones
// counted in their lines), then 100 times a page down and a one-cell edit:
// the time of an edit (its undo step, the write and the recalculation; the
// page's frame is not timed) and the memory the 100 steps keep. Neither
// grows with the rows passed: the steps share the grid's kept row needs
// and line counts.
//
// Undo steps of a 1,000,000-cell workbook (100,000 rows x 10 columns): what
// taking and recording one snapshot costs in time and memory, and what 100
// recorded one-cell edits (the whole edit pattern, recalculation included)
// keep alive. Snapshots share the cell storage of the workbook until it is
// written, so a step costs about a pointer per 16 rows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/app.hpp"
#include "bench/renderer.hpp"
#include "bench/workbooks.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::value::CellValue;

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

// Numbers in nine columns and, with `formulas`, a formula in the tenth.
app::Document million_cells(bool formulas) {
    app::Document doc = app::Document::blank();
    auto& sheet = doc.workbook.active();
    for (uint32_t r = 0; r < 100'000; ++r) {
        for (uint32_t c = 0; c < 9; ++c) sheet.set_value(Coord{r, c}, CellValue::number(r + c));
        const std::string row = std::to_string(r + 1);
        sheet.set_value(Coord{r, 9},
                        formulas ? CellValue::formula("A" + row + "*2") : CellValue::number(r));
    }
    doc.recalc();
    return doc;
}

void BM_SnapshotAndRecord(benchmark::State& state) {
    app::Document doc = million_cells(state.range(0) != 0);
    size_t steps = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        // Past 100 steps the oldest is dropped; start over so that each
        // measured step adds one.
        if (doc.history.undo_stack.size() == app::history::kMaxSteps) {
            state.PauseTiming();
            doc.history = {};
            state.ResumeTiming();
        }
        const size_t before = heap_in_use();
        doc.record_undo_step();
        bytes += heap_in_use() - before;
        ++steps;
    }
    state.counters["bytes_per_step"] = static_cast<double>(bytes) / static_cast<double>(steps);
}
BENCHMARK(BM_SnapshotAndRecord)->Arg(0)->Arg(1)->ArgName("formulas")->Unit(benchmark::kMicrosecond);

// 100 edits, each the whole edit pattern on one cell; the memory they leave
// behind in the history is reported.
void BM_HundredRecordedEdits(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        app::Document doc = million_cells(state.range(0) != 0);
        const size_t before = heap_in_use();
        state.ResumeTiming();
        for (uint32_t i = 0; i < 100; ++i) {
            doc.record_undo_step();
            doc.workbook.active().set_value(Coord{i * 997 % 100'000, i % 9},
                                            CellValue::number(-1.0 * i));
            doc.modified = true;
            doc.recalc();
        }
        state.PauseTiming();
        state.counters["extra_MB"] = static_cast<double>(heap_in_use() - before) / 1e6;
        doc = app::Document::blank();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HundredRecordedEdits)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("formulas")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_EditsAfterScrolling(benchmark::State& state) {
    constexpr float kWidth = 1100;
    constexpr float kHeight = 720;
    const bool wrapped = state.range(0) != 0;
    const auto kPassed = static_cast<uint32_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto a = std::make_unique<app::App>();
        a->documents[0].workbook =
            wrapped ? bench::wrapped_text_workbook() : bench::tall_text_workbook();
        ui_core::Context ctx;
        bench::Renderer renderer(kWidth, kHeight);
        // A frame, and those the window runs after it without input (the
        // wrapped texts of a new page have their lines counted by the next).
        const auto frame = [&] {
            for (int k = 0; k < 5; ++k) {
                ctx.begin_frame({}, kWidth, kHeight);
                ctx.text_measure = renderer.measure();
                a->frame(ctx);
                const bool more = ctx.repaint;
                (void)ctx.end_frame();
                renderer.run(ctx);
                if (!more) break;
            }
        };
        frame();
        app::Document& doc = a->doc();
        // The rows passed, fitted a few thousand at a time as paging down
        // would have fitted them.
        for (uint32_t first = 0; first < kPassed; first += 4096) {
            std::vector<app::grid::Band> bands;
            for (uint32_t row = first; row < std::min(first + 4096, kPassed); ++row)
                bands.push_back({row, 0.0f, 0.0f});
            // The wrapped texts as drawing them would have counted their
            // lines.
            if (wrapped) {
                for (const auto& b : bands) doc.grid.set_wrapped_lines({b.index, 2}, 2);
            }
            doc.grid.fit_rows(doc.workbook.active(), bands, renderer.measure());
        }
        doc.grid.scroll_y = doc.grid.row_top(doc.workbook.active(), kPassed);
        frame();
        const float page = kHeight - doc.grid.top - doc.grid.header_h;
        const size_t before = heap_in_use();
        double seconds = 0;
        for (uint32_t i = 0; i < 100; ++i) {
            doc.grid.scroll_y += page;
            frame();
            const auto t0 = std::chrono::steady_clock::now();
            doc.record_undo_step();
            doc.workbook.active().set_value(Coord{kPassed + i, 1}, CellValue::number(i));
            doc.modified = true;
            doc.recalc();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        // Signed: the frames may also give memory back.
        state.counters["extra_MB"] =
            (static_cast<double>(heap_in_use()) - static_cast<double>(before)) / 1e6;
        state.counters["ms_per_edit"] = seconds * 1e3 / 100;
        a.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditsAfterScrolling)
    ->ArgNames({"wrapped", "passed"})
    ->ArgsProduct({{0, 1}, {0, 300'000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
