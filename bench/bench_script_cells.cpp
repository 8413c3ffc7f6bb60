// Opening a workbook of 1,000 script cells through the application,
// reading and recalculation included: cells that each try to make a text of
// 99,999,999 characters (far beyond what a cell may make), against cells
// running the same code with a count of 10. A call made from a cell fails
// before it builds a value too large for its limits, so both open in about
// the same time; every huge cell must show "#VALUE!".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "app/app.hpp"
#include "bench/package_file.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::value::CellValue;

constexpr uint32_t kCells = 1'000;

// The text cell r of the ordinary workbook shows.
std::string ordinary_text(uint32_t r) {
    return "xxxxxxxxxx" + std::to_string(r);
}

// 1,000 cells in A1:A1000, each =PY("'x'*{count}+'{r}'"): every cell's
// code differs, so nothing one cell computes serves another.
sheet_model::Workbook script_cells(const std::string& count) {
    sheet_model::Workbook wb;
    for (uint32_t r = 0; r < kCells; ++r) {
        const std::string code = "'x'*" + count + "+'" + std::to_string(r) + "'";
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula("PY(\"" + code + "\")"));
    }
    return wb;
}

const bench::PackageFile& workbook_file(bool huge) {
    static const bench::PackageFile ordinary("script-cells", script_cells("10"));
    static const bench::PackageFile hostile("script-cells-huge", script_cells("99999999"));
    return huge ? hostile : ordinary;
}

// Arg 0: ordinary script cells; 1: cells trying to make a 99 MB text.
void BM_OpenScriptCells(benchmark::State& state) {
    const bool huge = state.range(0) != 0;
    const auto& file = workbook_file(huge);
    for (auto _ : state) {
        auto app = app::App::open(file.path.string());
        state.PauseTiming();
        if (!app) {
            state.SkipWithError(app.error().display().c_str());
            state.ResumeTiming();
            break;
        }
        const auto& sheet = app->doc().workbook.sheets[0];
        for (uint32_t r = 0; r < kCells; ++r) {
            const CellValue want =
                huge ? CellValue::error("#VALUE!") : CellValue::text(ordinary_text(r));
            if (sheet.value(Coord{r, 0}).last_result() != want) {
                state.SkipWithError("a cell does not show what it should");
                break;
            }
        }
        app = std::unexpected(xlsx_core::error::XlsxError{});
        state.ResumeTiming();
    }
    state.counters["cells"] = kCells;
}
BENCHMARK(BM_OpenScriptCells)
    ->ArgName("huge")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
