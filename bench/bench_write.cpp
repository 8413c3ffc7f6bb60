// Saving large workbooks as .xlsx packages: generated sheets of 100,000 and
// 1,000,000 rows by 10 columns holding numbers, repeated and distinct texts,
// booleans, dates, formulas with results and a few formats. Reports rows per
// second, the processor time of all threads per save (a save deflates on
// several threads, so on a busy machine this says more than the wall time),
// the resident memory holding the workbook, the peak resident memory during
// the save, and the deflated size against deflating every entry whole at
// zlib's default level; the same size for 5,000 rows of varied formats, whose
// style part and shared strings repeat long runs of markup; and a sheet of
// half a million notes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/cpu_time.hpp"
#include "sheet-model/sheet_model.hpp"
#include "xlsx-core/write.hpp"

namespace {

using bench::cpu_seconds;
using sheet_model::Cell;
using sheet_model::Sheet;
using sheet_model::Workbook;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::value::CellValue;

Workbook generated(uint32_t rows) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    CellFormat date;
    date.number_format = NumberFormat::ShortDate{};
    CellFormat money;
    money.number_format = NumberFormat::Currency{2};
    CellFormat bold;
    bold.bold = true;
    const sheet_model::FormatRef date_ref(date), money_ref(money), bold_ref(bold);
    const char* regions[] = {"North", "South", "East", "West", "Central"};
    for (uint32_t r = 0; r < rows; ++r) {
        const auto put = [&](uint32_t c, CellValue v, const sheet_model::FormatRef* f = nullptr) {
            Cell cell;
            cell.value = std::move(v);
            if (f) cell.format = *f;
            s.cells.set({r, c}, std::move(cell));
        };
        put(0, CellValue::number(r + 1));
        put(1, CellValue::text(regions[r % 5]), r % 10 == 0 ? &bold_ref : nullptr);
        put(2, CellValue::text("Item " + std::to_string(r)));
        put(3, CellValue::number((r % 1000) * 1.25 + 0.1), &money_ref);
        put(4, CellValue::number(r % 97));
        put(5, CellValue::number(44927 + r % 365), &date_ref);
        put(6, CellValue::boolean(r % 3 == 0));
        put(7, CellValue::formula("D" + std::to_string(r + 1) + "*E" + std::to_string(r + 1),
                                  CellValue::number((r % 1000) * 1.25 * (r % 97))));
        put(8, CellValue::number(r / 7.0));
        put(9, CellValue::text(r % 2 ? "yes" : "no"));
    }
    return wb;
}

// The resident high-water mark since the last reset_peak_rss, from the
// kernel's VmHWM; the workbook's own generation is not part of it.
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Starts the high-water mark afresh at the current resident size.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double current_rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// The deflated bytes of the archive's entries against deflating each
// entry's text whole at zlib's default level.
double deflated_vs_level6(const std::filesystem::path& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) return 0;
    double ours = 0, level6 = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        std::string text(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!f) continue;
        const auto n = zip_fread(f, text.data(), text.size());
        zip_fclose(f);
        if (n < 0) continue;
        uLongf bound = compressBound(static_cast<uLong>(text.size()));
        std::string packed(bound, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                      reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            continue;
        ours += static_cast<double>(st.comp_size);
        level6 += static_cast<double>(bound) - 6;  // without the zlib header and checksum
    }
    zip_close(za);
    return level6 > 0 ? ours / level6 : 0;
}

// Saves `wb` into a temporary file once per iteration and counts the CPU
// seconds a save takes; `inspect` looks at the last file before it goes.
template <typename Inspect>
void save_each_iteration(benchmark::State& state, const Workbook& wb, const std::string& tag,
                         Inspect inspect) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ledgra-bench-" + tag + std::to_string(getpid()) + ".xlsx");
    const double cpu_before = cpu_seconds();
    for (auto _ : state) {
        const auto result = xlsx_core::write::write_package(wb, path);
        if (!result) state.SkipWithError(result.error().display().c_str());
    }
    state.counters["cpu_s"] =
        (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    inspect(path);
    std::filesystem::remove(path);
}

double file_mb(const std::filesystem::path& path) {
    return static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

void BM_WritePackage(benchmark::State& state) {
    const auto rows = static_cast<uint32_t>(state.range(0));
    const Workbook wb = generated(rows);
    const double workbook_rss = current_rss_mb();
    reset_peak_rss();
    save_each_iteration(state, wb, "", [&](const std::filesystem::path& path) {
        state.counters["rows_per_second"] =
            benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                               benchmark::Counter::kIsRate);
        state.counters["rss_with_workbook_MB"] = workbook_rss;
        state.counters["peak_rss_MB"] = peak_rss_mb();
        state.counters["file_MB"] = file_mb(path);
        state.counters["deflated_vs_level6"] = deflated_vs_level6(path);
    });
}

// 5,000 rows by 10 columns whose formats vary from cell to cell: fonts,
// sizes, colours, fills, borders, alignment and number formats combined, so
// that the style part and the style indices of the sheet are large and
// varied. Measures how well the small parts of an ordinary workbook deflate.
Workbook styled(uint32_t rows) {
    using sheet_model::format::BorderStyle;
    using sheet_model::format::HAlign;
    using sheet_model::format::Rgb;
    Workbook wb;
    Sheet& s = wb.sheets[0];
    const char* fonts[] = {"Calibri", "Arial", "Cambria", "Courier New"};
    const NumberFormat numbers[] = {NumberFormat::General{},     NumberFormat::Number{true, 2},
                                    NumberFormat::Currency{2},   NumberFormat::Percent{1},
                                    NumberFormat::ShortDate{},   NumberFormat::Scientific{3},
                                    NumberFormat::Accounting{0}, NumberFormat::Custom{"0.000"}};
    const BorderStyle lines[] = {BorderStyle::Thin, BorderStyle::Medium, BorderStyle::Dashed};
    const HAlign aligns[] = {HAlign::Left, HAlign::Center, HAlign::Right};
    const Rgb palette[] = {{0x1F, 0x4E, 0x79}, {0xC0, 0x00, 0x00}, {0x37, 0x56, 0x23},
                           {0x7F, 0x60, 0x00}, {0x70, 0x30, 0xA0}, {0x40, 0x40, 0x40},
                           {0xFF, 0xF2, 0xCC}, {0xDD, 0xEB, 0xF7}, {0xE2, 0xEF, 0xDA},
                           {0xFC, 0xE4, 0xD6}};
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"};
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < 10; ++c) {
            const uint32_t k = r * 10 + c;
            CellFormat f;
            f.bold = k % 3 == 0;
            f.italic = k % 5 == 1;
            f.underline = k % 11 == 2;
            f.size = static_cast<uint8_t>(9 + k % 7);
            f.font = fonts[(k / 3) % 4];
            if (k % 4 != 0) f.font_color = palette[(k / 2) % 6];
            if (k % 6 < 3) f.fill = palette[6 + (r / 7) % 4];
            f.number_format = numbers[k % 8];
            if (k % 7 < 3) f.borders.bottom = std::pair{lines[k % 3], palette[c % 3]};
            if (k % 9 == 0) f.borders.top = std::pair{BorderStyle::Thin, Rgb{128, 128, 128}};
            if (k % 5 < 3) f.h_align = aligns[k % 3];
            f.wrap = k % 13 == 0;
            Cell cell;
            cell.value = c % 3 == 1
                             ? CellValue::text(std::string(words[k % 7]) + " " + std::to_string(r))
                             : CellValue::number((r * 31 + c * 7) % 10'000 / 8.0);
            cell.format = sheet_model::FormatRef(f);
            s.cells.set({r, c}, std::move(cell));
        }
    }
    return wb;
}

// The styled sheet above: the deflated size of every entry against zlib's
// default level (the archive must stay within 10 % of it), and the time.
void BM_WriteStyles(benchmark::State& state) {
    const Workbook wb = styled(static_cast<uint32_t>(state.range(0)));
    save_each_iteration(state, wb, "styles-", [&](const std::filesystem::path& path) {
        state.counters["file_KB"] = file_mb(path) * 1024.0;
        state.counters["deflated_vs_level6"] = deflated_vs_level6(path);
    });
}
BENCHMARK(BM_WriteStyles)->Arg(5'000)->Unit(benchmark::kMillisecond);

// The worksheet text alone, without the tables and the archive around it.
void BM_WorksheetXml(benchmark::State& state) {
    const auto rows = static_cast<uint32_t>(state.range(0));
    const Workbook wb = generated(rows);
    const auto strings = xlsx_core::write::SharedStrings::build(wb.sheets);
    const auto styles = xlsx_core::write::Styles::build(wb);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text =
            xlsx_core::write::worksheet_xml(wb.sheets[0], strings, styles, false, 0);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["part_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_WorksheetXml)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A sheet of 500,000 notes (a few authors, short texts) beside a column of
// numbers: the comments part and the note drawing, some 350 MB of text
// between them, written in pieces.
void BM_WriteNotes(benchmark::State& state) {
    const auto notes = static_cast<uint32_t>(state.range(0));
    Workbook wb;
    Sheet& s = wb.sheets[0];
    const char* authors[] = {"", "Reviewer", "Auditor"};
    for (uint32_t r = 0; r < notes; ++r) {
        s.set_value({r, 0}, CellValue::number(r));
        s.set_note({r, 1}, sheet_model::Note{authors[r % 3], "Checked row " + std::to_string(r)});
    }
    const double workbook_rss = current_rss_mb();
    reset_peak_rss();
    save_each_iteration(state, wb, "notes-", [&](const std::filesystem::path& path) {
        state.counters["rss_with_workbook_MB"] = workbook_rss;
        state.counters["peak_rss_MB"] = peak_rss_mb();
        state.counters["file_MB"] = file_mb(path);
    });
}

// 2,000 cells sharing one text of 50 MiB: the shared-string part holds it
// once, and a save should look at it about once.
void BM_WriteSharedLongText(benchmark::State& state) {
    const auto cells = static_cast<uint32_t>(state.range(0));
    Workbook wb;
    const CellValue text = CellValue::text(std::string(size_t{50} << 20, 'x'));
    for (uint32_t r = 0; r < cells; ++r) {
        Cell cell;
        cell.value = text;
        wb.sheets[0].cells.set({r, 0}, std::move(cell));
    }
    reset_peak_rss();
    const double before = peak_rss_mb();
    save_each_iteration(state, wb, "", [&](const std::filesystem::path& path) {
        state.counters["peak_over_start_MB"] = peak_rss_mb() - before;
        state.counters["file_MB"] = file_mb(path);
    });
}
BENCHMARK(BM_WriteNotes)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteSharedLongText)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_WritePackage)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
