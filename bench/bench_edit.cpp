// Editing commands at their sizes of interest: spell checking a drawn cell
// text (runs for every cell of every frame while switched on), finding the
// next match among a million stored cells, sorting a million rows, and
// copying 100,000 rows of 10 columns to the system clipboard and pasting
// them into another sheet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/find.hpp"
#include "app/sort.hpp"
#include "app/spell.hpp"
#include "app/test_platform.hpp"
#include "sheet-model/sheet_model.hpp"

namespace {

using sheet_model::CellValue;
using sheet_model::Sheet;

// The large operations run one at a time, several times over: the first
// run also pays for the fresh memory the process takes from the system,
// which the median of the runs leaves out.
void one_by_one(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}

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

// The fastest of the runs, shown beside their median: on a shared machine
// it is the run least slowed by others.
double fastest(const std::vector<double>& runs) {
    return *std::ranges::min_element(runs);
}
// And the slowest, which a goal must hold for as well.
double slowest(const std::vector<double>& runs) {
    return *std::ranges::max_element(runs);
}

// Sorts the sheet's rows 1 to 1,000,000 of columns A to `right` by column
// A, as the sort command does after its undo snapshot (a copy of the sheet,
// sharing its storage) was taken: the keys, the stable order and moving
// every row's cells.
void sort_million_rows(benchmark::State& state, const Sheet& s, uint32_t right) {
    // Dropped outside the timed part.
    std::optional<Sheet> sheet;
    std::optional<Sheet> snapshot;
    for (auto _ : state) {
        state.PauseTiming();
        sheet = s;
        snapshot = sheet;
        state.ResumeTiming();
        const auto plan = app::sort::plan(*sheet, {0, 0, 999'999, right}, {0, 0}, true);
        app::sort::apply_permutation(*sheet, plan->first, plan->left, plan->right,
                                     plan->permutation);
        benchmark::DoNotOptimize(sheet->cells.size());
    }
}

// By a number column, the rows holding a number, a text and a number.
void BM_SortMillionRows(benchmark::State& state) {
    Sheet s("Data");
    for (uint32_t r = 0; r < 1'000'000; ++r) {
        const uint32_t mixed = r * 2654435761u;
        s.set_value({r, 0}, CellValue::number(mixed % 1'000'003));
        s.set_value({r, 1}, CellValue::text("Item " + std::to_string(mixed % 997)));
        s.set_value({r, 2}, CellValue::number(r));
    }
    sort_million_rows(state, s, 2);
}
BENCHMARK(BM_SortMillionRows)
    ->Apply(one_by_one)
    ->ComputeStatistics("min", fastest)
    ->ComputeStatistics("max", slowest);

// By a text column, whose keys are lower-cased texts.
void BM_SortMillionRowsByText(benchmark::State& state) {
    Sheet s("Data");
    for (uint32_t r = 0; r < 1'000'000; ++r) {
        const uint32_t mixed = r * 2654435761u;
        s.set_value({r, 0}, CellValue::text("Item " + std::to_string(mixed % 99991)));
        s.set_value({r, 1}, CellValue::number(r));
    }
    sort_million_rows(state, s, 1);
}
BENCHMARK(BM_SortMillionRowsByText)
    ->Apply(one_by_one)
    ->ComputeStatistics("min", fastest)
    ->ComputeStatistics("max", slowest);

// An application whose first sheet holds the million cells and whose
// system clipboard is a stand-in that keeps the text.
struct ClipboardApp {
    app::App app;
    app::testing::FakeClipboard* system = new app::testing::FakeClipboard;

    ClipboardApp() {
        app.system_clipboard.reset(system);
        app.platform = std::make_unique<app::testing::FakePlatform>();
        auto& wb = app.doc().workbook;
        wb.sheets[0] = million_cells();
        wb.sheets.emplace_back("Pasted");
        app.doc().recalc();
        select(0, {99'999, 9});
        app.copy(false);
    }
    void select(size_t sheet, sheet_model::coord::Coord corner) {
        auto& d = app.doc();
        d.workbook.active_index = sheet;
        d.grid.anchor = {0, 0};
        d.grid.cursor = corner;
        d.grid.kind = app::grid::SelKind::Cells;
    }
    // The second sheet emptied and made active with B2 selected, the
    // history forgotten.
    void reset_target() {
        auto& d = app.doc();
        d.workbook.sheets[1].clear_all();
        d.history = {};
        select(1, {1, 1});
        d.grid.anchor = {1, 1};
    }
};

// Copy: the cells into the application clipboard, their text onto the
// system clipboard.
void BM_CopyHundredThousandRows(benchmark::State& state) {
    ClipboardApp t;
    for (auto _ : state) {
        t.app.copy(false);
        benchmark::DoNotOptimize(t.system->text->size());
    }
    state.counters["bytes"] = static_cast<double>(t.system->text->size());
}
BENCHMARK(BM_CopyHundredThousandRows)->Apply(one_by_one);

// Pastes at B2 of the other sheet, emptied before each run.
void paste_into_other_sheet(benchmark::State& state, ClipboardApp& t) {
    for (auto _ : state) {
        state.PauseTiming();
        t.reset_target();
        state.ResumeTiming();
        t.app.paste(0);
        benchmark::DoNotOptimize(t.app.doc().workbook.sheets[1].cells.size());
    }
}

// When the system clipboard holds the program's own text: recognising it,
// writing the cells with their formulas moved, the undo step and the
// recalculation of the workbook.
void BM_PasteHundredThousandRowsOwnText(benchmark::State& state) {
    ClipboardApp t;
    paste_into_other_sheet(state, t);
}
BENCHMARK(BM_PasteHundredThousandRowsOwnText)->Apply(one_by_one);

// The same text coming from another program: parsed into values first.
void BM_PasteHundredThousandRowsOtherText(benchmark::State& state) {
    ClipboardApp t;
    *t.system->text += "\n";
    paste_into_other_sheet(state, t);
}
BENCHMARK(BM_PasteHundredThousandRowsOtherText)->Apply(one_by_one);

}  // namespace
