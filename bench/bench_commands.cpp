// Editing commands on large sheets. Commands on whole columns, whole rows
// or the whole sheet cost what the sheet stores, never its area: bolding
// column A, or the whole sheet, of a sheet with 1,000,000 stored rows stays
// under 100 ms. Inserting a row at the top of a 1,000,000-row sheet with
// 100,000 formulas, their rewrite and the recalculation included, stays
// under 300 ms. Each measured command is the whole edit pattern, undo step
// included.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <utility>

#include "app/app.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::value::CellValue;

constexpr uint32_t kRows = 1'000'000;

// Numbers in column A and texts in column B on every row; with `formulas`,
// a formula in column C on every tenth row.
app::App million_rows(bool formulas) {
    app::App app;
    auto& sheet = app.doc().workbook.active();
    const CellValue label = CellValue::text("item");
    for (uint32_t r = 0; r < kRows; ++r) {
        sheet.set_value(Coord{r, 0}, CellValue::number(r));
        sheet.set_value(Coord{r, 1}, label);
        if (formulas && r % 10 == 0) {
            sheet.set_value(Coord{r, 2}, CellValue::formula("A" + std::to_string(r + 1) + "*2"));
        }
    }
    app.doc().recalc();
    return app;
}

void select(app::App& app, app::grid::SelKind kind) {
    app.doc().grid.anchor = app.doc().grid.cursor = Coord{0, 0};
    app.doc().grid.kind = kind;
}

// User and system CPU time of the process so far, in milliseconds. The
// system part is mostly the kernel handing out and clearing fresh pages: a
// command that writes every row copies the cell storage it shares with the
// undo step it just recorded.
std::pair<double, double> cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {ms(u.ru_utime), ms(u.ru_stime)};
}

// Runs `command` once per iteration and reports its user and system time.
// Between iterations (not measured) `reset` runs and the history is
// emptied, so that the copies kept for undo do not pile up over the run.
template <class Command, class Reset>
void measure(benchmark::State& state, app::Document& doc, Command&& command, Reset&& reset) {
    double user = 0;
    double sys = 0;
    for (auto _ : state) {
        const auto before = cpu_ms();
        command();
        const auto after = cpu_ms();
        user += after.first - before.first;
        sys += after.second - before.second;
        state.PauseTiming();
        reset();
        doc.history = {};
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["user_ms"] = user / n;
    state.counters["sys_ms"] = sys / n;
}

void BM_BoldColumnA(benchmark::State& state) {
    app::App app = million_rows(false);
    select(app, app::grid::SelKind::Columns);
    measure(
        state, app.doc(), [&] { app.apply_format(app::ribbon::RibbonAction::Bold{}); }, [] {});
}
BENCHMARK(BM_BoldColumnA)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BoldWholeSheet(benchmark::State& state) {
    app::App app = million_rows(false);
    select(app, app::grid::SelKind::All);
    measure(
        state, app.doc(), [&] { app.apply_format(app::ribbon::RibbonAction::Bold{}); }, [] {});
}
BENCHMARK(BM_BoldWholeSheet)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InsertRowAtTop(benchmark::State& state) {
    app::App app = million_rows(true);
    app::Document& doc = app.doc();
    measure(
        state, doc,
        [&] {
            doc.apply_shift({std::nullopt, 0, 1, false, false});
        },
        // Back to the million rows, so that every insertion finds the same sheet.
        [&] {
            doc.apply_shift({std::nullopt, 0, 1, false, true});
        });
}
BENCHMARK(BM_InsertRowAtTop)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
