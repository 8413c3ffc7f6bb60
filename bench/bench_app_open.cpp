// Opening a workbook of 100,000 rows x 10 columns through the application,
// reading and recalculation included: eight number columns, a text column
// and a formula summing each row; and a workbook of 800,000 formulas,
// opened to its first frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "bench/package_file.hpp"
#include "bench/workbooks.hpp"
#include "xlsx-core/read.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::value::CellValue;

sheet_model::Workbook rows_of_ten() {
    sheet_model::Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r < 100'000; ++r) {
        for (uint32_t c = 0; c < 8; ++c)
            sheet.set_value(Coord{r, c}, CellValue::number((r * 7 + c * 13) % 1000 + 0.5));
        sheet.set_value(Coord{r, 8}, CellValue::text("item " + std::to_string(r % 500)));
        const std::string row = std::to_string(r + 1);
        sheet.set_value(Coord{r, 9}, CellValue::formula("SUM(A" + row + ":H" + row + ")"));
    }
    return wb;
}

// The workbook, written once and removed when the program ends.
const std::filesystem::path& workbook_file() {
    static const bench::PackageFile file("open", rows_of_ten());
    return file.path;
}

void BM_OpenWithRecalc(benchmark::State& state) {
    const auto& file = workbook_file();
    for (auto _ : state) {
        auto app = app::App::open(file.string());
        if (!app) state.SkipWithError(app.error().display().c_str());
        benchmark::DoNotOptimize(app);
        state.PauseTiming();
        app = std::unexpected(xlsx_core::error::XlsxError{});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWithRecalc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The two halves of opening: reading the package, and the first
// recalculation of what was read.
void BM_OpenReadOnly(benchmark::State& state) {
    const auto& file = workbook_file();
    for (auto _ : state) {
        auto wb = xlsx_core::read::read(file);
        benchmark::DoNotOptimize(wb);
        state.PauseTiming();
        wb = sheet_model::Workbook{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_OpenRecalcOnly(benchmark::State& state) {
    const auto& file = workbook_file();
    for (auto _ : state) {
        state.PauseTiming();
        app::Document doc = app::Document::blank();
        doc.workbook = *xlsx_core::read::read(file);
        state.ResumeTiming();
        doc.recalc();
        state.PauseTiming();
        doc = app::Document::blank();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenRecalcOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The workbook of 100,000 rows with eight formulas each (800,000 formulas,
// a column of running totals among them) opened as the screenshot mode
// opens it: read, recalculated for the first time, and its first frame
// laid out. Each open runs on a new thread, whose compiled formula texts
// start empty as in a new process.
void BM_Open800kFormulasFirstFrame(benchmark::State& state) {
    static const bench::PackageFile file("open-formulas", bench::prefix_workbook());
    for (auto _ : state) {
        std::optional<app::App> opened;
        std::thread([&] {
            auto app = app::App::open(file.path.string());
            if (!app) {
                state.SkipWithError(app.error().display().c_str());
                return;
            }
            opened.emplace(std::move(*app));
            ui_core::Context ctx;
            ctx.begin_frame(ui_core::input::Input{}, 1280, 800);
            opened->frame(ctx);
            benchmark::DoNotOptimize(ctx.end_frame());
        }).join();
        state.PauseTiming();
        opened.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Open800kFormulasFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
