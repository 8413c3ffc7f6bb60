// Memory and copy cost of the cell store: number cells, their heap bytes
// per cell, what an undo snapshot (a whole-workbook copy) and a write into
// that copy cost, writes of a block in several orders, and a recalculation's
// results written into storage an undo snapshot shares.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

// Resident set size in bytes, from the kernel's page count.
size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages_total = 0;
    unsigned long pages_resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &pages_total, &pages_resident);
    std::fclose(f);
    return read == 2 ? pages_resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A sheet of rows x 10 numbers, written row by row.
Workbook numbers(uint32_t rows) {
    Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < 10; ++c)
            sheet.set_value(Coord{r, c}, CellValue::number(r * 10.0 + c));
    }
    return wb;
}

Workbook million_numbers() {
    return numbers(100'000);
}

// Heap and resident bytes per stored cell of a sheet of `rows` x 10
// numbers: the million-row sheet is the size the window must open within
// its memory bound.
void BM_BytesPerCell(benchmark::State& state) {
    for (auto _ : state) {
        const size_t before = heap_in_use();
        const size_t resident_before = resident_bytes();
        Workbook wb = numbers(static_cast<uint32_t>(state.range(0)));
        const size_t after = heap_in_use();
        const size_t resident_after = resident_bytes();
        const auto cells = static_cast<double>(wb.sheets[0].cells.size());
        state.counters["bytes_per_cell"] = static_cast<double>(after - before) / cells;
        state.counters["resident_bytes_per_cell"] =
            static_cast<double>(resident_after - resident_before) / cells;
        benchmark::DoNotOptimize(wb);
    }
}
BENCHMARK(BM_BytesPerCell)
    ->ArgName("rows")
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CopyWorkbook(benchmark::State& state) {
    const Workbook wb = million_numbers();
    size_t extra = 0;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        Workbook copy = wb;
        extra = heap_in_use() - before;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["extra_bytes"] = static_cast<double>(extra);
}
BENCHMARK(BM_CopyWorkbook)->Unit(benchmark::kMicrosecond);

void BM_CopyThenChangeOneCell(benchmark::State& state) {
    const Workbook wb = million_numbers();
    size_t extra = 0;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        Workbook copy = wb;
        copy.sheets[0].set_value(Coord{50'000, 5}, CellValue::number(-1));
        extra = heap_in_use() - before;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["extra_bytes"] = static_cast<double>(extra);
}
BENCHMARK(BM_CopyThenChangeOneCell)->Unit(benchmark::kMicrosecond);

// Writing a block of number cells in three orders: fill, paste, sort and
// scripts write in any order, and each should cost about what row order
// costs. Arguments: rows, columns, order (0 rows, 1 columns, 2 shuffled).
// The cells of a block of rows x columns in one order: 0 rows, 1 columns,
// 2 shuffled.
std::vector<Coord> block_in_order(uint32_t rows, uint32_t cols, int64_t kind) {
    std::vector<Coord> order;
    order.reserve(size_t{rows} * cols);
    if (kind == 1) {
        for (uint32_t c = 0; c < cols; ++c)
            for (uint32_t r = 0; r < rows; ++r) order.push_back(Coord{r, c});
    } else {
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c) order.push_back(Coord{r, c});
    }
    if (kind == 2) std::shuffle(order.begin(), order.end(), std::mt19937(5));
    return order;
}

// Freed memory stays with the process, so that every order writes into
// memory already mapped rather than paying for fresh pages by chance of
// how the one before freed its own.
void keep_freed_memory() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 256 << 20);
}

// The block a write order benchmark writes, in its order, with freed
// memory kept.
std::vector<Coord> write_order_of(const benchmark::State& state) {
    keep_freed_memory();
    return block_in_order(static_cast<uint32_t>(state.range(0)),
                          static_cast<uint32_t>(state.range(1)), state.range(2));
}

void write_orders(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rows", "cols", "order"});
    for (const int64_t order : {0, 1, 2}) b->Args({1000, 1000, order});
    for (const int64_t order : {0, 1, 2}) b->Args({16, 16384, order});
}

void BM_WriteOrder(benchmark::State& state) {
    const std::vector<Coord> order = write_order_of(state);
    for (auto _ : state) {
        Workbook wb;
        for (const Coord c : order) wb.sheets[0].set_value(c, CellValue::number(c.row + c.col));
        benchmark::DoNotOptimize(wb);
    }
}
BENCHMARK(BM_WriteOrder)->Apply(write_orders)->Unit(benchmark::kMillisecond);

// The same blocks gathered and written at once, as fill, paste and scripts
// write them: the gathering is timed too.
void BM_WriteOrderBatch(benchmark::State& state) {
    const std::vector<Coord> order = write_order_of(state);
    for (auto _ : state) {
        Workbook wb;
        std::vector<std::pair<Coord, CellValue>> writes;
        writes.reserve(order.size());
        for (const Coord c : order) writes.emplace_back(c, CellValue::number(c.row + c.col));
        wb.sheets[0].set_values(std::move(writes));
        benchmark::DoNotOptimize(wb);
    }
}
BENCHMARK(BM_WriteOrderBatch)->Apply(write_orders)->Unit(benchmark::kMillisecond);

// New results for one formula of every row of 100,000 rows of 10 numbers
// and 8 formulas, written into cells an undo snapshot shares, as after an
// edit that changes a running total: every leaf of storage is copied, and
// with it every formula's reference count. Argument: 1 to share the writes
// out over threads, 0 to write on the calling thread. Dropping the
// snapshot, which frees the old storage, is not timed.
void BM_WriteResultsIntoSharedCells(benchmark::State& state) {
    keep_freed_memory();
    sheet_model::CoordMap<sheet_model::Cell> cells;
    std::vector<Coord> keys;
    for (uint32_t r = 0; r < 100'000; ++r) {
        for (uint32_t c = 0; c < 18; ++c) {
            sheet_model::Cell cell;
            cell.value = c < 10 ? CellValue::number(r * 18.0 + c)
                                : CellValue::formula("A1+B1", CellValue::number(0));
            cells.set(Coord{r, c}, std::move(cell));
        }
        keys.push_back(Coord{r, 11});
    }
    const bool threads = state.range(0) != 0;
    double result = 0;
    std::unique_ptr<sheet_model::CoordMap<sheet_model::Cell>> snapshot;
    for (auto _ : state) {
        state.PauseTiming();
        snapshot.reset();
        snapshot = std::make_unique<sheet_model::CoordMap<sheet_model::Cell>>(cells);
        result += 1;
        state.ResumeTiming();
        const auto wants = [](size_t, const sheet_model::Cell&) { return true; };
        const auto write = [&](size_t, sheet_model::Cell& c) {
            c.value.set_last_result(CellValue::number(result));
        };
        if (threads) {
            cells.update_each_parallel(keys, wants, write);
        } else {
            cells.update_each(keys, wants, write);
        }
    }
}
BENCHMARK(BM_WriteResultsIntoSharedCells)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
