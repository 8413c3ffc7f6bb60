// Grid geometry on a sheet of 1,000,000 rows with varied heights, hidden
// rows and 100,000 wrapped rows: a screen point to a cell, a cell to its
// rectangle, and the rows on screen. Each query is a few binary searches,
// never a walk over the rows above.
#include <benchmark/benchmark.h>

#include <random>

#include "app/grid/state.hpp"

namespace {

using app::grid::GridState;
using sheet_model::Sheet;

constexpr uint32_t kRows = 1'000'000;

struct Fixture {
    Sheet sheet;
    GridState grid;
    float total = 0;  // sheet height of every row
};

Fixture& fixture() {
    static Fixture* f = [] {
        auto* fx = new Fixture;
        std::mt19937 rng(3);
        for (uint32_t r = 0; r < kRows; ++r) {
            if (r % 3 == 0) fx->sheet.row_heights.set(r, 12.0f + static_cast<float>(rng() % 40));
            if (r % 17 == 0) fx->sheet.hidden_rows.insert(r);
            if (r % 10 == 5) fx->grid.set_row_need(r, 15.0f * static_cast<float>(2 + rng() % 3));
        }
        fx->sheet.frozen_rows = 2;
        fx->sheet.frozen_cols = 1;
        fx->grid.top = 178.0f;
        fx->total = fx->grid.row_top(fx->sheet, kRows);  // builds the cache
        return fx;
    }();
    return *f;
}

void BM_CellAt(benchmark::State& state) {
    Fixture& f = fixture();
    std::mt19937 rng(5);
    for (auto _ : state) {
        f.grid.scroll_y = static_cast<float>(rng() % static_cast<uint32_t>(f.total));
        const float y = 300.0f + static_cast<float>(rng() % 400);
        benchmark::DoNotOptimize(f.grid.cell_at(f.sheet, 400.0f, y));
    }
}
BENCHMARK(BM_CellAt);

void BM_CellRect(benchmark::State& state) {
    Fixture& f = fixture();
    std::mt19937 rng(6);
    for (auto _ : state) {
        const uint32_t row = rng() % kRows;
        f.grid.scroll_y = f.grid.row_top(f.sheet, row) - 200.0f;
        benchmark::DoNotOptimize(f.grid.cell_rect(f.sheet, row, 3, 1100.0f, 670.0f));
    }
}
BENCHMARK(BM_CellRect);

// A 720-point window's worth of rows, about 25.
void BM_VisibleRows(benchmark::State& state) {
    Fixture& f = fixture();
    std::mt19937 rng(7);
    size_t listed = 0;
    for (auto _ : state) {
        f.grid.scroll_y = static_cast<float>(rng() % static_cast<uint32_t>(f.total));
        const auto rows = f.grid.visible_rows(f.sheet, 670.0f);
        listed += rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VisibleRows);

// What the first query after a change of row sizes pays once.
void BM_RebuildRowIndex(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.grid.rows_changed();
        benchmark::DoNotOptimize(f.grid.row_top(f.sheet, kRows / 2));
    }
}
BENCHMARK(BM_RebuildRowIndex)->Unit(benchmark::kMillisecond);

}  // namespace
