// Edit to result: a number typed into a cell of a document whose sheet
// holds 800,000 formulas, timed from the edit's undo step until every
// result is current (the edit pattern: undo step, the cell written, the
// document recalculated). Argument: the row typed into, in column A. Row 1
// (A2) feeds every running total below it, row 50,000 half of them, row
// 99,999 its own row's formulas and the last few totals.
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
    app::Document doc = app::Document::blank();
    doc.workbook = bench::prefix_workbook();
    doc.recalc();
    int typed = 0;
    for (auto _ : state) {
        // One undo step kept, so that memory stays bounded over the runs; the
        // edit still writes its results into storage that step shares.
        state.PauseTiming();
        doc.history = {};
        state.ResumeTiming();
        doc.record_undo_step();
        doc.workbook.active().set_value(Coord{row, 0},
                                        CellValue::from_input(std::to_string(++typed % 90 + 1)));
        doc.modified = true;
        doc.recalc();
    }
    sheet_model::Workbook whole = doc.workbook;
    formula::recalculate_workbook(whole, formula::eval::NoHost{});
    if (!(whole == doc.workbook)) state.SkipWithError("results differ from a whole recalculation");
}
BENCHMARK(BM_EditToResult)->Arg(1)->Arg(50'000)->Arg(99'999)->Unit(benchmark::kMillisecond);

}  // namespace
