// Opening a workbook of 1,000 script cells through the application,
// reading and recalculation included: cells that each try to make a text of
// 99,999,999 characters (far beyond what a cell may make), against cells
// running the same code with a count of 10. A call made from a cell fails
// before it builds a value too large for its limits, so both open in about
// the same time; every huge cell must show "#VALUE!".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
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

// `n` cells down from A1, cell r holding =PY("{code(r)}").
sheet_model::Workbook py_cells(uint32_t n, const std::function<std::string(uint32_t)>& code) {
    sheet_model::Workbook wb;
    for (uint32_t r = 0; r < n; ++r)
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula("PY(\"" + code(r) + "\")"));
    return wb;
}

// Opens the workbook through the application once an iteration and hands
// its first sheet to `look` outside the timing; an error `look` names, or a
// failed open, ends the benchmark with it.
void open_each_iteration(benchmark::State& state, const bench::PackageFile& file,
                         const std::function<const char*(const sheet_model::Sheet&)>& look) {
    for (auto _ : state) {
        auto app = app::App::open(file.path.string());
        state.PauseTiming();
        if (!app) {
            state.SkipWithError(app.error().display().c_str());
            state.ResumeTiming();
            break;
        }
        const char* error = look(app->doc().workbook.sheets[0]);
        if (error) state.SkipWithError(error);
        app = std::unexpected(xlsx_core::error::XlsxError{});
        state.ResumeTiming();
        if (error) break;
    }
}

// 1,000 cells in A1:A1000, each =PY("'x'*{count}+'{r}'"): every cell's
// code differs, so nothing one cell computes serves another.
sheet_model::Workbook script_cells(const std::string& count) {
    return py_cells(kCells,
                    [&](uint32_t r) { return "'x'*" + count + "+'" + std::to_string(r) + "'"; });
}

const bench::PackageFile& workbook_file(bool huge) {
    static const bench::PackageFile ordinary("script-cells", script_cells("10"));
    static const bench::PackageFile hostile("script-cells-huge", script_cells("99999999"));
    return huge ? hostile : ordinary;
}

// Arg 0: ordinary script cells; 1: cells trying to make a 99 MB text.
void BM_OpenScriptCells(benchmark::State& state) {
    const bool huge = state.range(0) != 0;
    open_each_iteration(state, workbook_file(huge), [&](const sheet_model::Sheet& sheet) {
        for (uint32_t r = 0; r < kCells; ++r) {
            const CellValue want =
                huge ? CellValue::error("#VALUE!") : CellValue::text(ordinary_text(r));
            if (sheet.value(Coord{r, 0}).last_result() != want)
                return "a cell does not show what it should";
        }
        return static_cast<const char*>(nullptr);
    });
    state.counters["cells"] = kCells;
}
BENCHMARK(BM_OpenScriptCells)
    ->ArgName("huge")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Cell r of the holding workbook keeps 75 texts just under 4 MB (300 MB)
// and gives 75 + r; cell r of the loop workbook counts to 3,000,000 in a
// loop of two steps a round and gives 3,000,000 + r. The code lines are
// joined by line feeds inside the formula's text.
std::string holding_code(uint32_t r) {
    return "t=[]\nfor i in range(75):\n    t=t+['x'*3999990+str(i)]\nlen(t)+" +
           std::to_string(r);
}
std::string loop_code(uint32_t r) {
    return "i=0\nwhile i<3000000:\n    i=i+1\ni+" + std::to_string(r);
}

const bench::PackageFile& heavy_file(bool loops) {
    static const bench::PackageFile holding("script-cells-holding", py_cells(40, holding_code));
    static const bench::PackageFile looping("script-cells-loops", py_cells(100, loop_code));
    return loops ? looping : holding;
}

// Arg 0: 40 cells keeping 300 MB each; 1: 100 loop cells. Counters: how
// many cells show their result and how many an error.
void BM_OpenHeavyScriptCells(benchmark::State& state) {
    const bool loops = state.range(0) != 0;
    const auto& file = heavy_file(loops);
    const uint32_t n = loops ? 100 : 40;
    uint32_t results = 0;
    uint32_t errors = 0;
    open_each_iteration(state, file, [&](const sheet_model::Sheet& sheet) {
        results = errors = 0;
        for (uint32_t r = 0; r < n; ++r) {
            const CellValue shown = sheet.value(Coord{r, 0}).last_result();
            const double want = loops ? 3'000'000.0 + r : 75.0 + r;
            if (shown == CellValue::number(want)) {
                ++results;
            } else if (shown == CellValue::error("#PY!") || shown == CellValue::error("#VALUE!")) {
                ++errors;
            } else {
                return "a cell shows neither its result nor an error";
            }
        }
        return static_cast<const char*>(nullptr);
    });
    state.counters["results"] = results;
    state.counters["errors"] = errors;
}
BENCHMARK(BM_OpenHeavyScriptCells)
    ->ArgName("loops")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
