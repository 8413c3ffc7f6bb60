// Display text of a million number cells under a mix of number formats, as
// the grid renders them every frame, against plain snprintf("%.2f") of the
// same numbers. The goal is to stay within three times the snprintf time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/sheet_model.hpp"

namespace {

using sheet_model::Cell;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::value::CellValue;

constexpr size_t kCells = 1'000'000;

// Numbers with two decimals between -50,000 and 150,000: amounts, and
// serials from the 18th to the 24th century for the date cells.
const std::vector<double>& numbers() {
    static const std::vector<double> xs = [] {
        std::vector<double> out(kCells);
        uint64_t state = 0x9E3779B97F4A7C15u;
        for (double& x : out) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            x = static_cast<double>((state >> 33) % 20'000'000) / 100.0 - 50'000.0;
        }
        return out;
    }();
    return xs;
}

const std::vector<NumberFormat>& formats() {
    static const std::vector<NumberFormat> fs = {
        NumberFormat{},
        NumberFormat::parse_code("0.00"),
        NumberFormat::parse_code("#,##0"),
        NumberFormat::parse_code("0%"),
        NumberFormat::parse_code("m/d/yyyy"),
        NumberFormat::parse_code("#,##0.00;[Red]-#,##0.00"),
    };
    return fs;
}

const std::vector<Cell>& cells() {
    static const std::vector<Cell> out = [] {
        std::vector<sheet_model::FormatRef> refs;
        for (const NumberFormat& nf : formats()) {
            CellFormat f;
            f.number_format = nf;
            sheet_model::FormatRef ref;
            ref = f;
            refs.push_back(ref);
        }
        std::vector<Cell> cs(kCells);
        for (size_t i = 0; i < kCells; ++i) {
            cs[i].value = CellValue::number(numbers()[i]);
            cs[i].format = refs[i % refs.size()];
        }
        return cs;
    }();
    return out;
}

void BM_SnprintfFixed2(benchmark::State& state) {
    const auto& xs = numbers();
    char buf[64];
    for (auto _ : state) {
        for (double x : xs) {
            benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.2f", x));
            benchmark::DoNotOptimize(buf);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * xs.size()));
}
BENCHMARK(BM_SnprintfFixed2)->Unit(benchmark::kMillisecond);

// What the grid asks for: text and colour of each cell.
void BM_DisplayFormatted(benchmark::State& state) {
    const auto& cs = cells();
    for (auto _ : state) {
        for (const Cell& c : cs) {
            auto shown = c.display_formatted();
            benchmark::DoNotOptimize(shown);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cs.size()));
}
BENCHMARK(BM_DisplayFormatted)->Unit(benchmark::kMillisecond);

// The engine alone, with the code texts prepared once.
void BM_FormatValue(benchmark::State& state) {
    std::vector<std::string> codes;
    for (const NumberFormat& nf : formats()) codes.push_back(nf.code());
    const auto& xs = numbers();
    for (auto _ : state) {
        for (size_t i = 0; i < xs.size(); ++i) {
            auto shown = sheet_model::numfmt::format_value(codes[i % codes.size()], xs[i]);
            benchmark::DoNotOptimize(shown);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * xs.size()));
}
BENCHMARK(BM_FormatValue)->Unit(benchmark::kMillisecond);

}  // namespace
