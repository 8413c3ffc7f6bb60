// The cost of drawing one cell whatever it holds: the cell renderer's draw
// commands plus the renderer's CPU half (text layout, glyphs, vertices) for
// a text the text engine has not laid out before, in an 1100-point-wide
// grid at zoom 1. Goal: under 2 ms for any single cell, however long its
// text or however many runs it has, because only what can show is laid out.
//
//   BM_CellText/<chars>    a plain left-aligned text of that many characters
//                          (words of Latin letters), overflowing into the
//                          empty cells to its right.
//   BM_CellTextRight/<chars> the same text right-aligned, clipped to its cell.
//   BM_CellWrapped/<chars> the same text wrapped in its cell.
//   BM_CellFormula/<chars> a formula whose last result is such a text.
//   BM_CellRuns/<runs>     a rich text of that many two-character runs in
//                          alternating bold and plain.
//   BM_CellRunsWrapped/<runs> the same rich text wrapped in its cell.
//   BM_GridMerges/<n>      the grid's drawing pass over a sheet of n merged
//                          ranges of two cells, one a row (the merges on
//                          screen are found from the sheet's index).

#include <benchmark/benchmark.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/grid/cell.hpp"
#include "app/grid/show.hpp"
#include "ui-core/ui_core.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/text.hpp"

namespace {

using sheet_model::format::TextRun;
using sheet_model::value::CellValue;

constexpr float kWidth = 1100;
constexpr float kHeight = 720;

// A text of `chars` characters of words; `salt` makes it new to the engine.
std::string words(std::size_t chars, int salt) {
    static const std::string kWords = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
    std::string out = std::to_string(salt) + " ";
    out.reserve(chars);
    while (out.size() < chars) out += kWords;
    out.resize(chars);
    return out;
}

// One cell drawn and rendered (CPU half) each iteration; the text changes
// between iterations, untimed, so every layout is a fresh one.
class OneCell {
  public:
    OneCell() : engine_(std::make_unique<ui_gpu::text::MemoryAtlasTexture>()), source_(engine_) {}

    void run(benchmark::State& state, const std::function<void(sheet_model::Sheet&, int)>& fill) {
        int salt = 0;
        for (auto _ : state) {
            state.PauseTiming();
            fill(sheet_, ++salt);
            state.ResumeTiming();
            ctx_.draw.clear();
            app::grid::draw_cell(ctx_, grid_, sheet_, 0, 0, {40, 60, 64, 20}, 1.0f, 4.0f, kWidth,
                                 lines_, -std::numeric_limits<float>::infinity());
            ui_gpu::gpu::build_batches(ctx_.draw.cmds, static_cast<std::uint32_t>(kWidth),
                                       static_cast<std::uint32_t>(kHeight), 1.0f, source_,
                                       batches_);
            benchmark::DoNotOptimize(batches_.vertices.data());
        }
        state.counters["vertices"] = static_cast<double>(batches_.vertices.size());
    }

  private:
    ui_gpu::text::TextEngine engine_;
    ui_gpu::gpu::detail::EngineSource source_;
    ui_gpu::gpu::FrameBatches batches_;
    ui_core::Context ctx_;
    app::grid::GridState grid_;
    sheet_model::Sheet sheet_{"Sheet1"};
    std::vector<app::grid::LineCount> lines_;
};

void text_cell(benchmark::State& state, std::optional<sheet_model::format::HAlign> align,
               bool wrap) {
    OneCell cell;
    const auto chars = static_cast<std::size_t>(state.range(0));
    cell.run(state, [&](sheet_model::Sheet& sheet, int salt) {
        sheet.set_value({0, 0}, CellValue::text(words(chars, salt)));
        auto f = sheet.format({0, 0});
        f.h_align = align;
        f.wrap = wrap;
        sheet.set_format({0, 0}, f);
    });
}

void BM_CellText(benchmark::State& state) {
    text_cell(state, std::nullopt, false);
}
BENCHMARK(BM_CellText)
    ->Arg(100)
    ->Arg(32767)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_CellTextRight(benchmark::State& state) {
    text_cell(state, sheet_model::format::HAlign::Right, false);
}
BENCHMARK(BM_CellTextRight)->Arg(32767)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_CellWrapped(benchmark::State& state) {
    text_cell(state, std::nullopt, true);
}
BENCHMARK(BM_CellWrapped)->Arg(32767)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_CellFormula(benchmark::State& state) {
    OneCell cell;
    const auto chars = static_cast<std::size_t>(state.range(0));
    cell.run(state, [&](sheet_model::Sheet& sheet, int salt) {
        sheet.set_value({0, 0}, CellValue::formula("PY(\"'x'*99999999\")",
                                                   CellValue::text(words(chars, salt))));
    });
}
BENCHMARK(BM_CellFormula)->Arg(32767)->Unit(benchmark::kMillisecond);

void runs_cell(benchmark::State& state, bool wrap) {
    OneCell cell;
    const auto count = static_cast<std::size_t>(state.range(0));
    cell.run(state, [&](sheet_model::Sheet& sheet, int salt) {
        std::vector<TextRun> runs;
        std::string text;
        runs.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            TextRun run;
            run.text = k == 0 ? std::to_string(salt) : k % 2 ? "ab" : "cd";
            // Wrapped, a space now and then gives the lines somewhere to break.
            if (wrap && k % 4 == 3) run.text = " e";
            run.bold = k % 2 == 1;
            text += run.text;
            runs.push_back(std::move(run));
        }
        sheet.set_value_rich({0, 0}, CellValue::text(text), std::move(runs));
        auto f = sheet.format({0, 0});
        f.wrap = wrap;
        sheet.set_format({0, 0}, f);
    });
}

void BM_CellRuns(benchmark::State& state) {
    runs_cell(state, false);
}
BENCHMARK(BM_CellRuns)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_CellRunsWrapped(benchmark::State& state) {
    runs_cell(state, true);
}
BENCHMARK(BM_CellRunsWrapped)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_GridMerges(benchmark::State& state) {
    sheet_model::Sheet sheet("Sheet1");
    std::vector<sheet_model::MergeRange> merges;
    const auto n = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t r = 0; r < n; ++r) merges.push_back({{r, 0}, {r, 1}});
    sheet.merges = std::move(merges);
    ui_core::Context ctx;
    app::grid::GridState grid;
    std::vector<app::grid::LineCount> lines;
    for (auto _ : state) {
        ctx.draw.clear();
        app::grid::draw_grid(ctx, grid, sheet, {kWidth, kHeight}, lines);
        benchmark::DoNotOptimize(ctx.draw.cmds.data());
    }
}
BENCHMARK(BM_GridMerges)->Arg(10)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
