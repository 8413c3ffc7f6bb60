// Opening a workbook of 100,000 rows x 10 columns through the application,
// reading and recalculation included: eight number columns, a text column
// and a formula summing each row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/write.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::value::CellValue;

// The workbook, written once and removed when the program ends.
struct TempWorkbook {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("ledgra-bench-open-" + std::to_string(::getpid()) + ".xlsx");
    TempWorkbook() {
        sheet_model::Workbook wb;
        auto& sheet = wb.sheets[0];
        for (uint32_t r = 0; r < 100'000; ++r) {
            for (uint32_t c = 0; c < 8; ++c)
                sheet.set_value(Coord{r, c}, CellValue::number((r * 7 + c * 13) % 1000 + 0.5));
            sheet.set_value(Coord{r, 8}, CellValue::text("item " + std::to_string(r % 500)));
            const std::string row = std::to_string(r + 1);
            sheet.set_value(Coord{r, 9}, CellValue::formula("SUM(A" + row + ":H" + row + ")"));
        }
        if (!xlsx_core::write::write_package(wb, path)) std::abort();
    }
    ~TempWorkbook() { std::filesystem::remove(path); }
};

const std::filesystem::path& workbook_file() {
    static const TempWorkbook file;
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

}  // namespace
