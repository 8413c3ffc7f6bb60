// Printing: the PDF of a sheet of 100,000 rows by 10 columns (about 2,000
// Letter pages), the pagination the preview repeats every frame, and a sheet
// whose used range reaches row 1,000,000 and column XFD through one stray
// cell: paginating it and drawing its last page.
#include <benchmark/benchmark.h>

#include <string>

#include "app/print.hpp"
#include "sheet-model/sheet_model.hpp"

namespace {

using sheet_model::Cell;
using sheet_model::Sheet;
using sheet_model::format::CellFormat;
using sheet_model::value::CellValue;

Sheet rows_by_ten(uint32_t rows) {
    Sheet sheet("Data");
    CellFormat bold;
    bold.bold = true;
    CellFormat boxed;
    boxed.borders.bottom = {{sheet_model::format::BorderStyle::Thin, {0x44, 0x4A, 0x55}}};
    boxed.fill = sheet_model::format::Rgb{0xDD, 0xEB, 0xF7};
    const sheet_model::FormatRef bold_ref(bold), boxed_ref(boxed);
    const char* regions[] = {"North", "South", "East", "West", "Central"};
    for (uint32_t r = 0; r < rows; ++r) {
        const auto put = [&](uint32_t c, CellValue v, const sheet_model::FormatRef* f = nullptr) {
            Cell cell;
            cell.value = std::move(v);
            if (f) cell.format = *f;
            sheet.cells.set({r, c}, std::move(cell));
        };
        put(0, CellValue::number(r + 1));
        put(1, CellValue::text(regions[r % 5]), r % 10 == 0 ? &bold_ref : nullptr);
        put(2, CellValue::text("Item " + std::to_string(r)));
        put(3, CellValue::number((r % 1000) * 1.25 + 0.1));
        put(4, CellValue::number(r % 97), r % 7 == 0 ? &boxed_ref : nullptr);
        put(5, CellValue::text("Caf\u00e9 \u20ac"));
        put(6, CellValue::boolean(r % 3 == 0));
        put(7, CellValue::formula("A1*2", CellValue::number(2.0 * (r + 1))));
        put(8, CellValue::text("A longer description of row " + std::to_string(r)));
        put(9, CellValue::number(r * 0.001));
    }
    return sheet;
}

Sheet huge_used_range() {
    Sheet sheet("Huge");
    for (uint32_t r = 0; r < 20; ++r) sheet.set_value({r, 0}, CellValue::number(r));
    sheet.set_value({999'999, 16'383}, CellValue::text("stray"));
    return sheet;
}

void BM_RenderPdf100kRows(benchmark::State& state) {
    const Sheet sheet = rows_by_ten(100'000);
    size_t pages = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string pdf = app::print::render_pdf(sheet, {});
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    pages = app::print::paginate(sheet, {}).page_count();
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_RenderPdf100kRows)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Paginate100kRows(benchmark::State& state) {
    const Sheet sheet = rows_by_ten(100'000);
    for (auto _ : state) benchmark::DoNotOptimize(app::print::paginate(sheet, {}));
}
BENCHMARK(BM_Paginate100kRows)->Unit(benchmark::kMicrosecond);

void BM_PaginateHugeUsedRange(benchmark::State& state) {
    const Sheet sheet = huge_used_range();
    const app::print::PrintOptions options{.fit_to_width = state.range(0) == 1};
    size_t pages = 0;
    for (auto _ : state) {
        const app::print::Pagination p = app::print::paginate(sheet, options);
        pages = p.page_count();
        benchmark::DoNotOptimize(p.row_bands.data());
    }
    state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_PaginateHugeUsedRange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RenderLastPageOfHugeUsedRange(benchmark::State& state) {
    const Sheet sheet = huge_used_range();
    const app::print::Pagination p = app::print::paginate(sheet, {});
    const app::print::PrintPage last = p.page(p.page_count() - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::print::render_page(sheet, last, p.scale, {}).content.data());
    }
}
BENCHMARK(BM_RenderLastPageOfHugeUsedRange)->Unit(benchmark::kMicrosecond);

}  // namespace
