// Printing: the PDF of a sheet of 100,000 rows by 10 columns (about 2,000
// Letter pages), the pagination the preview repeats every frame, and a sheet
// whose used range reaches row 1,000,000 and column XFD through one stray
// cell: paginating it and drawing its last page. The print preview: one
// frame of a page of each.
#include <benchmark/benchmark.h>

#include <string>

#include "app/print.hpp"
#include "app/print_preview.hpp"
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
    boxed.borders.bottom = {
        {sheet_model::format::BorderStyle::Thin, sheet_model::format::Rgb{0x44, 0x4A, 0x55}}};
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

// One preview frame in a 1100 x 720 window: pagination, toolbar and the
// page's cells.
void preview_frames(benchmark::State& state, const Sheet& sheet,
                    app::print_preview::PrintPreviewState preview) {
    ui_core::Context ctx;
    size_t cmds = 0;
    for (auto _ : state) {
        ctx.begin_frame({}, 1100.0f, 720.0f);
        benchmark::DoNotOptimize(app::print_preview::show(ctx, preview, sheet));
        cmds = ctx.end_frame().size();
    }
    state.counters["page"] = static_cast<double>(preview.page + 1);
    state.counters["cmds"] = static_cast<double>(cmds);
}

// Arg: the page, counted from 0 (past the last page shows the last).
void BM_PreviewFrame100kRows(benchmark::State& state) {
    const Sheet sheet = rows_by_ten(100'000);
    preview_frames(state, sheet, {.page = static_cast<size_t>(state.range(0)), .options = {}});
}
BENCHMARK(BM_PreviewFrame100kRows)->Arg(0)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Arg: fit to width; the last page, the one with the stray cell.
void BM_PreviewFrameHugeUsedRange(benchmark::State& state) {
    const Sheet sheet = huge_used_range();
    const app::print::PrintOptions options{.fit_to_width = state.range(0) == 1};
    preview_frames(state, sheet, {.page = SIZE_MAX, .options = options});
}
BENCHMARK(BM_PreviewFrameHugeUsedRange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The 100,000 rows with a stray cell at column XFD, fit to width: the
// columns shrink so far that one page holds tens of thousands of rows.
void BM_PreviewFrameWideFit(benchmark::State& state) {
    Sheet sheet = rows_by_ten(100'000);
    sheet.set_value({0, 16'383}, CellValue::text("stray"));
    preview_frames(state, sheet, {.options = {.fit_to_width = true}});
}
BENCHMARK(BM_PreviewFrameWideFit)->Unit(benchmark::kMillisecond);

}  // namespace
