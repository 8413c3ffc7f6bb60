// The filter menu of a table column holding 1,000,000 distinct values.
//
//   BM_FilterMenuOpen    building the menu's list when it opens: every
//                        stored cell of the column read once, sorted and
//                        made distinct (texts; ...Numbers: numbers).
//   BM_FilterMenuFrame   one frame with the menu open: only the rows on
//                        show are drawn, so the figure does not grow with
//                        the list.
//   BM_FilterMenuToggle  a frame in which one entry is ticked or unticked.

#include <benchmark/benchmark.h>

#include <string>

#include "app/app.hpp"
#include "ui-core/ui_core.hpp"

namespace {

using sheet_model::value::CellValue;

constexpr uint32_t kRows = 1'000'000;

app::App with_column(bool numbers) {
    app::App a;
    auto& sheet = a.doc().workbook.active();
    sheet.set_value({0, 0}, CellValue::text("Value"));
    for (uint32_t r = 1; r <= kRows; ++r) {
        const uint64_t n = r * 7919ull % 10'000'019;
        sheet.set_value({r, 0}, numbers ? CellValue::number(static_cast<double>(n) / 8)
                                        : CellValue::text("item " + std::to_string(n)));
    }
    sheet.tables.push_back({"Big", {0, 0}, {kRows, 0}, {}, true, false, false});
    return a;
}

app::App& shared() {
    static app::App a = with_column(false);
    return a;
}

void BM_FilterMenuOpen(benchmark::State& state) {
    const auto& sheet = shared().doc().workbook.active();
    for (auto _ : state) {
        auto menu = app::filter_menu_for(sheet, {0, 0}, {100, 100});
        benchmark::DoNotOptimize(menu);
    }
    state.counters["entries"] =
        static_cast<double>(app::filter_menu_for(sheet, {0, 0}, {}).value().entries.size());
}
BENCHMARK(BM_FilterMenuOpen)->Unit(benchmark::kMillisecond);

// The same on a column of 1,000,000 distinct numbers, each listed by its
// General text.
void BM_FilterMenuOpenNumbers(benchmark::State& state) {
    static const app::App a = with_column(true);
    const auto& sheet = a.doc().workbook.active();
    for (auto _ : state) {
        auto menu = app::filter_menu_for(sheet, {0, 0}, {100, 100});
        benchmark::DoNotOptimize(menu);
    }
}
BENCHMARK(BM_FilterMenuOpenNumbers)->Unit(benchmark::kMillisecond);

void run_frames(benchmark::State& state, bool toggle) {
    app::App& a = shared();
    a.filter_menu = app::filter_menu_for(a.doc().workbook.active(), {0, 0}, {100, 100});
    ui_core::Context ctx;
    for (auto _ : state) {
        ui_core::input::Input in;
        in.pointer = {150, 137};  // the first entry row
        if (toggle) in.pressed.push_back(ui_core::input::kButtonLeft);
        ctx.begin_frame(in, 1100, 720);
        a.frame(ctx);
        benchmark::DoNotOptimize(ctx.end_frame());
        if (toggle) {
            in.pressed.clear();
            in.released.push_back(ui_core::input::kButtonLeft);
            ctx.begin_frame(in, 1100, 720);
            a.frame(ctx);
            benchmark::DoNotOptimize(ctx.end_frame());
        }
    }
    a.filter_menu.reset();
}

void BM_FilterMenuFrame(benchmark::State& state) {
    run_frames(state, false);
}
BENCHMARK(BM_FilterMenuFrame)->Unit(benchmark::kMicrosecond);

void BM_FilterMenuToggle(benchmark::State& state) {
    run_frames(state, true);
}
BENCHMARK(BM_FilterMenuToggle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
