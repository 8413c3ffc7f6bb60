// Whole-workbook recalculation of generated workbooks: 100,000 formula cells
// of the common kinds over 10,000 rows of data, 800,000 formulas over
// 100,000 rows with a column of running totals, ranges over the whole grid,
// subtotals among many sheets, and a chain of 1,000,000 formulas each
// reading the next; a document's recalculator after one typed number; and
// parsing a Python cell of many references.
//
// A thread keeps what one recalculation learnt (compiled sources, working
// storage) for the next; the "First" variants run each recalculation on a
// new thread, on a workbook whose formulas hold no results yet, as after
// opening a file; one runs the document's recalculator, as opening does.
#include <benchmark/benchmark.h>

#include <bit>
#include <memory>
#include <thread>

#include "bench/cpu_time.hpp"
#include "bench/workbooks.hpp"
#include "formula/formula.hpp"

namespace {

using bench::prefix_workbook;
using formula::eval::NoHost;
using sheet_model::Coord;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

// Data in A:J of rows 2..10001 on two sheets; formulas in K:O of the first
// (five per row, 50,000) and in K:O of the second reading the first sheet.
Workbook mixed_workbook() {
    Workbook wb;
    wb.sheets.emplace_back("Other");
    for (uint32_t s = 0; s < 2; ++s) {
        auto& sheet = wb.sheets[s];
        for (uint32_t r = 1; r <= 10'000; ++r) {
            for (uint32_t c = 0; c < 10; ++c)
                sheet.set_value(Coord{r, c}, CellValue::number((r * 7 + c * 13) % 101));
            const std::string row = std::to_string(r + 1);
            if (s == 0) {
                sheet.set_value(Coord{r, 10}, CellValue::formula("A" + row + "*2"));
                sheet.set_value(Coord{r, 11}, CellValue::formula("IF(A" + row + ">B" + row + ",A" +
                                                                 row + ",B" + row + ")"));
                sheet.set_value(Coord{r, 12},
                                CellValue::formula("AVERAGE(A" + row + ":J" + row + ")"));
                sheet.set_value(Coord{r, 13}, CellValue::formula("ROUND(A" + row + "/3,2)"));
                sheet.set_value(Coord{r, 14}, CellValue::formula("SUM($A$2:A" + row + ")"));
            } else {
                sheet.set_value(Coord{r, 10}, CellValue::formula("Sheet1!K" + row + "+A" + row));
                sheet.set_value(Coord{r, 11}, CellValue::formula("Sheet1!L" + row + "*B" + row));
                sheet.set_value(Coord{r, 12}, CellValue::formula("Sheet1!M" + row + "-C" + row));
                sheet.set_value(Coord{r, 13}, CellValue::formula("Sheet1!N" + row + "&\"x\""));
                sheet.set_value(Coord{r, 14},
                                CellValue::formula("MAX(Sheet1!A" + row + ":J" + row + ")"));
            }
        }
    }
    return wb;
}

void BM_RecalcMixed100k(benchmark::State& state) {
    Workbook wb = mixed_workbook();
    for (auto _ : state) formula::recalculate_workbook(wb, NoHost{});
    state.counters["formulas_per_s"] =
        benchmark::Counter(100'000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecalcMixed100k)->Unit(benchmark::kMillisecond);

// Recalculates a copy of `fresh` on a new thread; only that is timed. The
// processor time of all threads per recalculation is reported beside it.
void recalc_first(benchmark::State& state, const Workbook& fresh) {
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Workbook wb = fresh;
        state.ResumeTiming();
        const double before = bench::cpu_seconds();
        std::thread([&] { formula::recalculate_workbook(wb, NoHost{}); }).join();
        cpu += bench::cpu_seconds() - before;
        state.PauseTiming();
        wb = Workbook{};
        state.ResumeTiming();
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_RecalcMixed100kFirst(benchmark::State& state) {
    recalc_first(state, mixed_workbook());
    state.counters["formulas_per_s"] =
        benchmark::Counter(100'000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecalcMixed100kFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ranges over the whole grid cost what their stored cells cost: 100 formulas
// each reading every cell of a sheet that holds 100,000 numbers.
void BM_RecalcWholeGridRanges(benchmark::State& state) {
    Workbook wb;
    wb.sheets.emplace_back("Data");
    for (uint32_t r = 0; r < 10'000; ++r) {
        for (uint32_t c = 0; c < 10; ++c)
            wb.sheets[1].set_value(Coord{r, c}, CellValue::number(r % 97 + c));
    }
    const char* kinds[] = {"SUM", "COUNTA", "AVERAGE", "MAX"};
    for (uint32_t r = 0; r < 100; ++r) {
        wb.sheets[0].set_value(
            Coord{r, 0}, CellValue::formula(std::string(kinds[r % 4]) + "(Data!A1:XFD1048576)"));
    }
    for (auto _ : state) formula::recalculate_workbook(wb, NoHost{});
    if (wb.sheets[0].value(Coord{1, 0}).last_result() != CellValue::number(100'000))
        state.SkipWithError("wrong result");
    state.counters["cells_per_s"] =
        benchmark::Counter(100.0 * 100'000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecalcWholeGridRanges)->Unit(benchmark::kMillisecond);

// FNV-1a over the bits of every formula's stored result in cell order,
// leaving out one column.
uint64_t results_digest(const Workbook& wb, uint32_t skipped_col) {
    uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&](uint64_t x) {
        for (int i = 0; i < 8; ++i) {
            h ^= (x >> (8 * i)) & 0xff;
            h *= 0x100000001b3ULL;
        }
    };
    for (const auto& [at, cell] : wb.sheets[0].cells) {
        if (!cell.value.is_formula() || at.col == skipped_col) continue;
        const CellValue& v = cell.value.last_result();
        mix(static_cast<uint64_t>(v.kind()));
        if (v.is_number()) mix(std::bit_cast<uint64_t>(v.number_value()));
        if (v.is_text() || v.is_error())
            for (char ch : v.text_value()) mix(static_cast<unsigned char>(ch));
    }
    return h;
}

// The digest of the workbook's results but the ROUND column's, as the plain
// recalculation (each prefix sum added up from its first cell) gave them:
// the speed work must leave every bit of them as it was.
constexpr uint64_t kPrefixResultsDigest = 0x8395701404304e59ULL;

// Recalculating it again, as after an edit: the thread's compiled texts and
// working storage are warm.
void BM_Recalc800kPrefixSums(benchmark::State& state) {
    Workbook wb = prefix_workbook();
    formula::recalculate_workbook(wb, NoHost{});
    for (auto _ : state) formula::recalculate_workbook(wb, NoHost{});
    if (results_digest(wb, 16) != kPrefixResultsDigest) state.SkipWithError("results changed");
}
BENCHMARK(BM_Recalc800kPrefixSums)->Unit(benchmark::kMillisecond);

// Its first recalculation after opening, on a thread that has compiled none
// of its texts.
void BM_Recalc800kPrefixSumsFirst(benchmark::State& state) {
    recalc_first(state, prefix_workbook());
}
BENCHMARK(BM_Recalc800kPrefixSumsFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// The document's recalculator on its first call, as opening the workbook
// makes it: the whole recalculation on a thread that has compiled none of
// its texts, and the copy it keeps. The index of which formulas read which
// cells is built on a thread of its own after the call; with argument 1 the
// first typed number (in A2, where every running total changes) is timed
// too, which waits for the index.
void BM_Recalc800kRecalculatorFirst(benchmark::State& state) {
    const bool typed = state.range(0) != 0;
    const Workbook fresh = prefix_workbook();
    Workbook wb;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wb = fresh;
        auto recalculator = std::make_unique<formula::Recalculator>();
        state.ResumeTiming();
        const double before = bench::cpu_seconds();
        std::thread([&] {
            recalculator->recalculate(wb, NoHost{}, 0);
            if (!typed) return;
            wb.sheets[0].set_value(Coord{1, 0}, CellValue::number(2.5));
            recalculator->recalculate(wb, NoHost{}, 0);
        }).join();
        cpu += bench::cpu_seconds() - before;
        state.PauseTiming();
        recalculator.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    if (!typed && results_digest(wb, 16) != kPrefixResultsDigest)
        state.SkipWithError("results changed");
}
BENCHMARK(BM_Recalc800kRecalculatorFirst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One typed number in the 800,000-formula workbook, recalculated by the
// document's recalculator; only the recalculation is timed. Arguments: the
// row typed into (1 is A2, where every running total changes), and whether
// an undo snapshot is kept as the edit pattern keeps one: the results then
// go into storage the snapshot shares, which copies it.
void BM_Recalc800kTypedNumber(benchmark::State& state) {
    const auto row = static_cast<uint32_t>(state.range(0));
    const bool snapshot = state.range(1) != 0;
    Workbook wb = prefix_workbook();
    formula::Recalculator recalculator;
    recalculator.recalculate(wb, NoHost{}, 0);
    Workbook undo;
    double typed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (snapshot) undo = wb;
        wb.sheets[0].set_value(Coord{row, 0}, CellValue::number(typed += 0.25));
        state.ResumeTiming();
        recalculator.recalculate(wb, NoHost{}, 0);
    }
    if (recalculator.last_report().whole) state.SkipWithError("recomputed whole");
    state.counters["formulas"] = static_cast<double>(recalculator.last_report().computed);
    Workbook whole = wb;
    formula::recalculate_workbook(whole, NoHost{});
    if (!(whole == wb)) state.SkipWithError("results differ from a whole recalculation");
}
BENCHMARK(BM_Recalc800kTypedNumber)
    ->ArgNames({"row", "snapshot"})
    ->Args({1, 1})
    ->Args({50'000, 1})
    ->Args({1, 0})
    ->Args({50'000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_RecalcSubtotalsAmongManySheets(benchmark::State& state) {
    Workbook wb;
    for (int i = 2; i <= 100; ++i) wb.sheets.emplace_back("Sheet" + std::to_string(i));
    for (uint32_t r = 0; r < 1'000; ++r) {
        wb.sheets[79].set_value(Coord{r, 0}, CellValue::number(r));
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula("SUBTOTAL(109,Sheet80!A1:A1000)"));
    }
    wb.sheets[79].hidden_rows.insert(5);
    for (auto _ : state) formula::recalculate_workbook(wb, NoHost{});
    if (wb.sheets[0].value(Coord{0, 0}).last_result() != CellValue::number(499'495))
        state.SkipWithError("wrong result");
}
BENCHMARK(BM_RecalcSubtotalsAmongManySheets)->Unit(benchmark::kMillisecond);

// A Python cell with 32,000 distinct references, parsed.
void BM_ParsePythonCellManyRefs(benchmark::State& state) {
    std::string code = "py 0";
    for (uint32_t r = 1; r <= 32'000; ++r) code += "+A" + std::to_string(r);
    for (auto _ : state) benchmark::DoNotOptimize(formula::parser::parse(code));
}
BENCHMARK(BM_ParsePythonCellManyRefs)->Unit(benchmark::kMillisecond);

void BM_RecalcChain1M(benchmark::State& state) {
    constexpr uint32_t n = 1'000'000;
    Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r + 1 < n; ++r)
        sheet.set_value(Coord{r, 0}, CellValue::formula("A" + std::to_string(r + 2) + "+1"));
    sheet.set_value(Coord{n - 1, 0}, CellValue::number(0));
    formula::recalculate_workbook(wb, NoHost{});
    for (auto _ : state) formula::recalculate_workbook(wb, NoHost{});
    if (sheet.value(Coord{0, 0}).last_result() != CellValue::number(n - 1))
        state.SkipWithError("wrong result");
}
BENCHMARK(BM_RecalcChain1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecalcChain1MFirst(benchmark::State& state) {
    constexpr uint32_t n = 1'000'000;
    Workbook wb;
    for (uint32_t r = 0; r + 1 < n; ++r) {
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula("A" + std::to_string(r + 2) + "+1"));
    }
    wb.sheets[0].set_value(Coord{n - 1, 0}, CellValue::number(0));
    recalc_first(state, wb);
}
BENCHMARK(BM_RecalcChain1MFirst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
