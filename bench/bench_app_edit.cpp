// Edit to result: a number typed into a cell of a document whose sheet
// holds 800,000 formulas, timed from the edit's undo step until every
// result is current (the edit pattern: undo step, the cell written, the
// document recalculated). Arguments: the row typed into, in column A (row 1,
// A2, feeds every running total below it, row 50,000 half of them, row
// 99,999 its own row's formulas and the last few totals); and whether the
// document's recalculator follows the edit (1) or has forgotten everything,
// so that every formula is computed again (0).
#include <benchmark/benchmark.h>

#include <string>

#include "app/app.hpp"
#include "bench/workbooks.hpp"
#include "formula/formula.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::value::CellValue;

void BM_EditToResult(benchmark::State& state) {
    const auto row = static_cast<uint32_t>(state.range(0));
    const bool follow = state.range(1) != 0;
    app::Document doc = app::Document::blank();
    doc.workbook = bench::prefix_workbook();
    doc.recalc();
    int typed = 0;
    const auto type_number = [&] {
        doc.record_undo_step();
        doc.workbook.active().set_value(Coord{row, 0},
                                        CellValue::from_input(std::to_string(++typed % 90 + 1)));
        doc.modified = true;
        doc.recalc();
    };
    // A first edit untimed: it also pays for the fresh memory the process
    // takes from the system, which a document being edited already holds.
    type_number();
    for (auto _ : state) {
        // One undo step kept, so that memory stays bounded over the runs; the
        // edit still writes its results into storage that step shares.
        state.PauseTiming();
        doc.history = {};
        if (!follow) doc.recalculator.forget();
        state.ResumeTiming();
        type_number();
    }
    sheet_model::Workbook whole = doc.workbook;
    formula::recalculate_workbook(whole, formula::eval::NoHost{});
    if (!(whole == doc.workbook)) state.SkipWithError("results differ from a whole recalculation");
}
BENCHMARK(BM_EditToResult)
    ->ArgNames({"row", "follow"})
    ->ArgsProduct({{1, 50'000, 99'999}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
