// Editing commands at their sizes of interest: spell checking a drawn cell
// text (runs for every cell of every frame while switched on), finding the
// next match among a million stored cells, and sorting a million rows.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "app/find.hpp"
#include "app/sort.hpp"
#include "app/spell.hpp"
#include "sheet-model/sheet_model.hpp"

namespace {

using sheet_model::CellValue;
using sheet_model::Sheet;

// A cell text of three correct words: the common case, which must not
// allocate.
void BM_SpellCheckThreeWords(benchmark::State& state) {
    (void)app::spell::misspelled_ranges("warm up");  // the word set is built on first use
    const std::string text = "Quarterly sales report";
    for (auto _ : state) benchmark::DoNotOptimize(app::spell::misspelled_ranges(text));
}
BENCHMARK(BM_SpellCheckThreeWords);

void BM_SpellCheckThreeWordsOneWrong(benchmark::State& state) {
    (void)app::spell::misspelled_ranges("warm up");
    const std::string text = "Quartrely sales report";
    for (auto _ : state) benchmark::DoNotOptimize(app::spell::misspelled_ranges(text));
}
BENCHMARK(BM_SpellCheckThreeWordsOneWrong);

// 100,000 rows of 10 columns: texts, whole and fractional numbers and
// formulas, as a sheet of data holds them.
Sheet million_cells() {
    Sheet s("Data");
    for (uint32_t r = 0; r < 100'000; ++r) {
        for (uint32_t c = 0; c < 10; ++c) {
            CellValue v;
            switch (c % 4) {
                case 0:
                    v = CellValue::text("Customer " + std::to_string(r * 7 % 9973));
                    break;
                case 1:
                    v = CellValue::number(r * 3 + c);
                    break;
                case 2:
                    v = CellValue::number((r % 1000) / 8.0);
                    break;
                default:
                    v = CellValue::formula("B" + std::to_string(r + 1) + "*2",
                                           CellValue::number(r * 6.0));
            }
            s.set_value({r, c}, std::move(v));
        }
    }
    return s;
}

// One Find Next step over a million stored cells, part of the cell and
// without match case: the slowest matching.
void BM_FindStep(benchmark::State& state) {
    const Sheet s = million_cells();
    sheet_model::coord::Coord at{0, 0};
    for (auto _ : state) {
        const auto found = app::find::find_from(s, "customer 42", false, false, at, true);
        at = found->at;
        benchmark::DoNotOptimize(at);
    }
    state.counters["cells"] = static_cast<double>(s.cells.size());
}
BENCHMARK(BM_FindStep)->Unit(benchmark::kMillisecond);

// Sorting a million rows by a number column: the keys, the stable order and
// moving every row's three cells, as the sort command does after the undo
// snapshot (a copy of the sheet, sharing its storage) was taken.
void BM_SortMillionRows(benchmark::State& state) {
    Sheet s("Data");
    for (uint32_t r = 0; r < 1'000'000; ++r) {
        const uint32_t mixed = r * 2654435761u;
        s.set_value({r, 0}, CellValue::number(mixed % 1'000'003));
        s.set_value({r, 1}, CellValue::text("Item " + std::to_string(mixed % 997)));
        s.set_value({r, 2}, CellValue::number(r));
    }
    // Dropped outside the timed part.
    std::optional<Sheet> sheet;
    std::optional<Sheet> snapshot;
    for (auto _ : state) {
        state.PauseTiming();
        sheet = s;
        snapshot = sheet;
        state.ResumeTiming();
        const auto plan = app::sort::plan(*sheet, {0, 0, 999'999, 2}, {0, 0}, true);
        app::sort::apply_permutation(*sheet, plan->first, plan->left, plan->right,
                                     plan->permutation);
        benchmark::DoNotOptimize(sheet->cells.size());
    }
}
BENCHMARK(BM_SortMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same sort by a text column, whose keys are lower-cased texts.
void BM_SortMillionRowsByText(benchmark::State& state) {
    Sheet s("Data");
    for (uint32_t r = 0; r < 1'000'000; ++r) {
        const uint32_t mixed = r * 2654435761u;
        s.set_value({r, 0}, CellValue::text("Item " + std::to_string(mixed % 99991)));
        s.set_value({r, 1}, CellValue::number(r));
    }
    std::optional<Sheet> sheet;
    std::optional<Sheet> snapshot;
    for (auto _ : state) {
        state.PauseTiming();
        sheet = s;
        snapshot = sheet;
        state.ResumeTiming();
        const auto plan = app::sort::plan(*sheet, {0, 0, 999'999, 1}, {0, 0}, true);
        app::sort::apply_permutation(*sheet, plan->first, plan->left, plan->right,
                                     plan->permutation);
        benchmark::DoNotOptimize(sheet->cells.size());
    }
}
BENCHMARK(BM_SortMillionRowsByText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
