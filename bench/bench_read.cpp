// Reading workbook packages: generated workbooks of 10,000 to 1,000,000 rows of
// ten columns (numbers under several formats and shared-string texts), one of
// 100,000 formulas, a column filled down with a shared formula (and a hostile
// one whose copies would not fit), the program's own file of 800,000 formulas and one of
// 10,000 one-cell sheets, against the cost of merely inflating the worksheet
// entry. Peak memory is the resident peak from the first read on (the package
// already built and held); run one benchmark per process (--benchmark_filter)
// so that sizes do not share a peak. Times and rates are wall-clock times: a
// large worksheet inflates on a thread of its own, blocks of its rows are read
// on several more and its cells are stored on another while it is read; cpu_s
// is the processor time of all threads per read.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/heap_peak.hpp"
#include "bench/package_file.hpp"
#include "bench/workbooks.hpp"
#include "sheet-model/memory.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace {

constexpr int STRING_POOL = 1000;

std::string zip_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries) {
        zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
        if (zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) std::abort();
    }
    if (zip_close(za) != 0) std::abort();
    std::string out;
    zip_source_open(src);
    char buf[1 << 16];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_source_close(src);
    zip_source_free(src);
    return out;
}

const char* const WORKBOOK =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* const WORKBOOK_RELS =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
const char* const STYLES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border/></borders><cellXfs count="5"><xf/><xf numFmtId="4" applyNumberFormat="1"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="164" fontId="1" applyNumberFormat="1"/><xf numFmtId="10"/></cellXfs></styleSheet>)";

// A package of `rows` rows: six number columns under four formats and four
// shared-string columns; or, with `formulas`, a number and a formula per row.
std::string make_package(int rows, bool formulas) {
    std::string sheet;
    sheet.reserve(static_cast<size_t>(rows) * (formulas ? 70 : 260) + 512);
    sheet +=
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    char buf[128];
    for (int r = 1; r <= rows; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\">";
        if (formulas) {
            std::snprintf(buf, sizeof buf,
                          "<c r=\"A%d\"><v>%d</v></c><c r=\"B%d\"><f>A%d*2+1</f><v>%d</v></c>", r,
                          r, r, r, 2 * r + 1);
            sheet += buf;
        } else {
            for (int c = 0; c < 6; ++c) {
                std::snprintf(buf, sizeof buf, "<c r=\"%c%d\" s=\"%d\"><v>%.6g</v></c>", 'A' + c, r,
                              1 + c % 4, r * 1.25 + c * 1000.5);
                sheet += buf;
            }
            for (int c = 6; c < 10; ++c) {
                std::snprintf(buf, sizeof buf, "<c r=\"%c%d\" t=\"s\"><v>%d</v></c>", 'A' + c, r,
                              (r * 7 + c) % STRING_POOL);
                sheet += buf;
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";

    std::string sst =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (int i = 0; i < STRING_POOL; ++i)
        sst += "<si><t>Text number " + std::to_string(i) + "</t></si>";
    sst += "</sst>";
    return zip_entries({{"xl/workbook.xml", WORKBOOK},
                        {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                        {"xl/styles.xml", STYLES},
                        {"xl/sharedStrings.xml", sst},
                        {"xl/worksheets/sheet1.xml", sheet}});
}

const std::string& package(int rows, bool formulas) {
    static std::map<std::pair<int, bool>, std::string> cache;
    auto it = cache.find({rows, formulas});
    if (it == cache.end())
        it = cache.emplace(std::pair{rows, formulas}, make_package(rows, formulas)).first;
    return it->second;
}

// Starts the peak resident size afresh (Linux), so that what generating the
// package cost does not count as reading it.
void reset_peak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The peak resident size since reset_peak, in MiB; the process's whole peak
// where the kernel does not keep one.
double peak_mib() {
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            long kib = 0;
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
                std::fclose(f);
                return static_cast<double>(kib) / 1024.0;
            }
        }
        std::fclose(f);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// User and system time of every thread of the process so far, in seconds.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(benchmark::State& state, int rows) {
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_mib();
}

void BM_ReadWorkbook(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string& bytes = package(rows, false);
    reset_peak();
    const double cpu_before = cpu_seconds();
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        if (!book || book->sheets[0].cells.size() != static_cast<size_t>(rows) * 10)
            state.SkipWithError("bad read");
        benchmark::DoNotOptimize(book);
    }
    state.counters["cpu_s"] =
        (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    report(state, rows);
}
BENCHMARK(BM_ReadWorkbook)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadFormulas(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string& bytes = package(rows, true);
    reset_peak();
    const double cpu_before = cpu_seconds();
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        if (!book) state.SkipWithError("bad read");
        benchmark::DoNotOptimize(book);
    }
    state.counters["cpu_s"] =
        (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    report(state, rows);
}
BENCHMARK(BM_ReadFormulas)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sheet of `rows` rows whose column B holds one shared formula: written
// once in B1 (`master`) and named by every other row's cell, as other
// programs write a filled-down column.
std::string shared_formula_package(int rows, const std::string& master) {
    std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    sheet += R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B)" +
             std::to_string(rows) + R"(" si="0">)" + master + "</f><v>1</v></c></row>";
    for (int r = 2; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                 R"("><f t="shared" si="0"/><v>1</v></c></row>)";
    }
    sheet += "</sheetData></worksheet>";
    return zip_entries({{"xl/workbook.xml", WORKBOOK},
                        {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                        {"xl/worksheets/sheet1.xml", sheet}});
}

// 1,000,000 rows filled down with a formula of four references.
void BM_ReadSharedFormulas(benchmark::State& state) {
    static const std::string bytes =
        shared_formula_package(1'000'000, "IF(A1&gt;0,SUM($A$1:A1)/COUNT(A1:A9),\"\")");
    reset_peak();
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        if (!book || (*book).sheets[0].cells.size() != 2'000'000) state.SkipWithError("bad read");
        benchmark::DoNotOptimize(book);
    }
    report(state, 1'000'000);
}
BENCHMARK(BM_ReadSharedFormulas)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small hostile file: a formula of 2,667 references (8,000 bytes) shared
// by a whole column. Its copies would hold gigabytes; the read is refused
// once they pass their budget, and the time to the refusal is measured.
void BM_RefuseLongSharedFormula(benchmark::State& state) {
    std::string master;
    for (int i = 0; i < 2'666; ++i) master += "A1+";
    master += "1";
    static const std::string bytes = shared_formula_package(1'048'576, master);
    reset_peak();
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        if (book) state.SkipWithError("read, not refused");
        benchmark::DoNotOptimize(book);
    }
    state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["peak_rss_MiB"] = peak_mib();
}
BENCHMARK(BM_RefuseLongSharedFormula)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The workbook of 100,000 rows of ten values and eight formulas each
// (800,000 formulas, each written as its own text without a cached
// result), as the program writes it, read from its file as the program
// opens it. The file is written once and removed when the program ends.
void BM_ReadPrefixFormulas(benchmark::State& state) {
    static const bench::PackageFile file("read-prefix", bench::prefix_workbook());
    reset_peak();
    const double cpu_before = cpu_seconds();
    for (auto _ : state) {
        std::optional<xlsx_core::read::Result<sheet_model::Workbook>> book;
        book.emplace(xlsx_core::read::read(file.path));
        if (!*book || (*book)->sheets[0].cells.size() != 100'001 * 18)
            state.SkipWithError("bad read");
        benchmark::DoNotOptimize(book);
        // Opening a file keeps what was read: letting it go is no part of
        // the read.
        state.PauseTiming();
        book.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_s"] =
        (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    report(state, 100'000);
}
BENCHMARK(BM_ReadPrefixFormulas)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small file whose styles, workbook and workbook relationships parts each
// inflate to `mib` MiB (white space inside their root elements): each
// part's text must go once it is read, so the peak stays near the largest
// part rather than their sum.
const std::string& large_text_parts(int mib) {
    static std::map<int, std::string> cache;
    auto it = cache.find(mib);
    if (it != cache.end()) return it->second;
    const std::string padding(static_cast<size_t>(mib) << 20, ' ');
    const std::string book =
        std::string(WORKBOOK).insert(std::string(WORKBOOK).find("<sheets>"), padding);
    const std::string rels =
        std::string(WORKBOOK_RELS)
            .insert(std::string(WORKBOOK_RELS).find("<Relationship "), padding);
    const std::string styles =
        std::string(STYLES).insert(std::string(STYLES).find("<numFmts"), padding);
    const std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)";
    return cache
        .emplace(mib, zip_entries({{"xl/workbook.xml", book},
                                   {"xl/_rels/workbook.xml.rels", rels},
                                   {"xl/styles.xml", styles},
                                   {"xl/worksheets/sheet1.xml", sheet}}))
        .first->second;
}

void BM_ReadLargeTextParts(benchmark::State& state) {
    const int mib = static_cast<int>(state.range(0));
    const std::string& bytes = large_text_parts(mib);
    reset_peak();
    const double before = peak_mib();
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        if (!book) state.SkipWithError(book.error().display().c_str());
        benchmark::DoNotOptimize(book);
    }
    state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["largest_part_MiB"] = mib;
    state.counters["peak_over_start_MiB"] = peak_mib() - before;
}
BENCHMARK(BM_ReadLargeTextParts)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

// A file of a few kilobytes: one table over the whole grid with 2,000
// filter columns, each showing one value, so each hides the blank rows of
// its column. Filtering costs the table's cells plus its columns.
void BM_ReadWholeGridFilters(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    std::string table =
        R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="T" displayName="T" ref="A1:XFD1048576"><autoFilter ref="A1:XFD1048576">)";
    for (int c = 0; c < columns; ++c)
        table += "<filterColumn colId=\"" + std::to_string(c) +
                 "\"><filters><filter val=\"x\"/></filters></filterColumn>";
    table += "</autoFilter></table>";
    const std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetData><row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c></row></sheetData><tableParts count="1"><tablePart r:id="rId1"/></tableParts></worksheet>)";
    const std::string sheet_rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table1.xml"/></Relationships>)";
    const std::string bytes = zip_entries({{"xl/workbook.xml", WORKBOOK},
                                           {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                                           {"xl/worksheets/sheet1.xml", sheet},
                                           {"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels},
                                           {"xl/tables/table1.xml", table}});
    reset_peak();
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        if (!book || book->sheets[0].filter_hidden_rows.size() != 1'048'575)
            state.SkipWithError("bad read");
        benchmark::DoNotOptimize(book);
    }
    state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["peak_rss_MiB"] = peak_mib();
}
BENCHMARK(BM_ReadWholeGridFilters)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A package of `sheets` sheets of one cell each. Each sheet is a small
// part: reading it must cost about what its few bytes do, not thread starts
// or buffers sized for a large sheet. Goal: 10,000 sheets in under 0.5 s.
const std::string& small_sheets(int sheets) {
    static std::map<int, std::string> cache;
    auto it = cache.find(sheets);
    if (it != cache.end()) return it->second;
    std::string book =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 1; i <= sheets; ++i) {
        const std::string n = std::to_string(i);
        book += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" Target=\"worksheets/sheet" +
                n + ".xml\"/>";
        entries.emplace_back(
            "xl/worksheets/sheet" + n + ".xml",
            R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1"><v>)" +
                n + "</v></c></row></sheetData></worksheet>");
    }
    book += "</sheets></workbook>";
    rels += "</Relationships>";
    entries.emplace_back("xl/workbook.xml", book);
    entries.emplace_back("xl/_rels/workbook.xml.rels", rels);
    return cache.emplace(sheets, zip_entries(entries)).first->second;
}

void BM_ReadManySmallSheets(benchmark::State& state) {
    const int sheets = static_cast<int>(state.range(0));
    const std::string& bytes = small_sheets(sheets);
    reset_peak();
    const double cpu_before = cpu_seconds();
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        if (!book || book->sheets.size() != static_cast<size_t>(sheets) ||
            book->sheets.back().cells.size() != 1)
            state.SkipWithError("bad read");
        benchmark::DoNotOptimize(book);
    }
    state.counters["cpu_s"] =
        (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["goal_s"] = 0.5;
    state.counters["peak_rss_MiB"] = peak_mib();
}
BENCHMARK(BM_ReadManySmallSheets)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Hostile packages: small files that hold, or point at, far more than any
// cell uses. Each is read once; the time and the resident peak of that read
// are what counts.
void run_hostile(benchmark::State& state, const std::string& bytes) {
    reset_peak();
    const double before = peak_mib();
    bool ok = false;
    for (auto _ : state) {
        auto book = xlsx_core::read::read_memory(bytes);
        ok = book.has_value();
        if (book) state.counters["styles"] = static_cast<double>(book->styles.size());
        benchmark::DoNotOptimize(book);
    }
    state.counters["refused"] = ok ? 0 : 1;
    state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["peak_over_start_MiB"] = peak_mib() - before;
}

// 1,000 sheets whose entries all point at one record of 100 MiB.
void BM_ReadSharedEntryData(benchmark::State& state) {
    namespace t = xlsx_core::read::testing;
    const int sheets = static_cast<int>(state.range(0));
    std::string body = t::sheet_xml("");
    body.insert(body.find("<sheetData>"), std::string(size_t{100} << 20, ' '));
    std::vector<std::pair<std::string, std::string>> defs;
    for (int i = 0; i < sheets; ++i) defs.emplace_back("S" + std::to_string(i + 1), "");
    t::Package p = t::Package::standard(defs);
    std::vector<std::string> aliases;
    for (int i = 1; i < sheets; ++i) {
        const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        p.remove(name);
        aliases.push_back(name);
    }
    p.remove("xl/worksheets/sheet1.xml").add("xl/worksheets/sheet1.xml", body);
    const std::string bytes = t::alias_entries(p.zip(), "xl/worksheets/sheet1.xml", aliases);
    run_hostile(state, bytes);
}
BENCHMARK(BM_ReadSharedEntryData)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Eight sheets naming one worksheet part that inflates to a gigabyte:
// refused before the part is read.
void BM_ReadOnePartNamedByManySheets(benchmark::State& state) {
    namespace t = xlsx_core::read::testing;
    const int sheets = static_cast<int>(state.range(0));
    std::string body = t::sheet_xml("");
    body.insert(body.find("<sheetData>"), std::string(size_t{1} << 30, ' '));
    std::string book = std::string(t::DECL) + "<workbook xmlns=\"" + t::NS_MAIN + "\" xmlns:r=\"" +
                       t::NS_REL + "\"><sheets>";
    for (int i = 0; i < sheets; ++i)
        book += "<sheet name=\"S" + std::to_string(i + 1) + "\" sheetId=\"" +
                std::to_string(i + 1) + "\" r:id=\"rId1\"/>";
    book += "</sheets></workbook>";
    const std::string rels = std::string(t::DECL) + "<Relationships xmlns=\"" + t::NS_PKG_REL +
                             "\"><Relationship Id=\"rId1\" Type=\"" + t::REL_TYPE +
                             "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    const std::string bytes = zip_entries({{"xl/workbook.xml", book},
                                           {"xl/_rels/workbook.xml.rels", rels},
                                           {"xl/worksheets/sheet1.xml", body}});
    body = std::string();
    run_hostile(state, bytes);
}
BENCHMARK(BM_ReadOnePartNamedByManySheets)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

// A sheet of the grid's every row, 24 numbers each, saved and read back:
// its worksheet part inflates beyond the gigabyte that bounds other parts,
// which its cells account for. Needs some 6 GB of memory.
void BM_SaveAndReadSheetBeyondOneGiB(benchmark::State& state) {
    const uint32_t rows = sheet_model::coord::MAX_ROWS;
    constexpr uint32_t COLS = 24;
    sheet_model::Workbook wb;
    {
        std::vector<std::pair<sheet_model::Coord, sheet_model::Cell>> cells;
        cells.reserve(size_t{rows} * COLS);
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < COLS; ++c)
                cells.emplace_back(
                    sheet_model::Coord{r, c},
                    sheet_model::Cell{sheet_model::CellValue::number(24.0 / 7), {}, {}});
        }
        wb.sheets[0].cells.append_sorted(std::span(cells));
    }
    const auto path = std::filesystem::temp_directory_path() /
                      ("ledgra-bench-beyond-" + std::to_string(::getpid()) + ".xlsx");
    double part_bytes = 0, save_s = 0, read_s = 0;
    bool ok = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!xlsx_core::write::write_package(wb, path)) {
            state.SkipWithError("save failed");
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        auto back = xlsx_core::read::read(path);
        const auto t2 = std::chrono::steady_clock::now();
        save_s = std::chrono::duration<double>(t1 - t0).count();
        read_s = std::chrono::duration<double>(t2 - t1).count();
        ok =
            back && back->sheets[0].cells.size() == size_t{rows} * COLS &&
            back->sheets[0].value({rows - 1, COLS - 1}) == sheet_model::CellValue::number(24.0 / 7);
        if (!ok) state.SkipWithError(back ? "cells lost" : back.error().display().c_str());
        if (zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, nullptr)) {
            zip_stat_t st;
            if (zip_stat(za, "xl/worksheets/sheet1.xml", 0, &st) == 0)
                part_bytes = static_cast<double>(st.size);
            zip_discard(za);
        }
    }
    std::error_code ignored;
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(path, ignored)) / 1e6;
    std::filesystem::remove(path, ignored);
    state.counters["part_bytes"] = part_bytes;
    state.counters["over_GiB"] = part_bytes > double(uint64_t{1} << 30) ? 1 : 0;
    state.counters["save_s"] = save_s;
    state.counters["read_s"] = read_s;
    state.counters["read_back"] = ok ? 1 : 0;
}
BENCHMARK(BM_SaveAndReadSheetBeyondOneGiB)->Unit(benchmark::kSecond)->Iterations(1);

// Two cells on a styles part of 100,000 number formats, one cell format each.
void BM_ReadUnusedNumberFormats(benchmark::State& state) {
    namespace t = xlsx_core::read::testing;
    const int count = static_cast<int>(state.range(0));
    std::string styles =
        std::string(t::DECL) + "<styleSheet xmlns=\"" + t::NS_MAIN + "\"><numFmts>";
    for (int i = 0; i < count; ++i)
        styles += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"0." +
                  std::string(static_cast<size_t>(1 + i % 7), '0') + "_" + std::to_string(i) +
                  "\"/>";
    styles += "</numFmts><cellXfs><xf/>";
    for (int i = 0; i < count; ++i)
        styles += "<xf numFmtId=\"" + std::to_string(164 + i) + "\" applyNumberFormat=\"1\"/>";
    styles += "</cellXfs></styleSheet>";
    const std::string cells =
        R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><v>2</v></c></row>)";
    const std::string bytes =
        t::Package::standard({{"Data", t::sheet_xml(cells)}}).add("xl/styles.xml", styles).zip();
    run_hostile(state, bytes);
}
BENCHMARK(BM_ReadUnusedNumberFormats)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// 100 cells on a shared-string part of 5,000,000 entries.
void BM_ReadUnusedSharedStrings(benchmark::State& state) {
    namespace t = xlsx_core::read::testing;
    const int count = static_cast<int>(state.range(0));
    std::string sst = std::string(t::DECL) + "<sst xmlns=\"" + t::NS_MAIN + "\">";
    sst.reserve(static_cast<size_t>(count) * 32);
    for (int i = 0; i < count; ++i) sst += "<si><t>String " + std::to_string(i) + "</t></si>";
    sst += "</sst>";
    std::string cells;
    for (int r = 1; r <= 100; ++r)
        cells += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                 "\" t=\"s\"><v>" + std::to_string(r * (count / 100) - 1) + "</v></c></row>";
    const std::string bytes = t::Package::standard({{"Data", t::sheet_xml(cells)}})
                                  .add("xl/sharedStrings.xml", sst)
                                  .zip();
    run_hostile(state, bytes);
}
BENCHMARK(BM_ReadUnusedSharedStrings)->Arg(5'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One cell on a styles part of 1,000,000 named styles, each with its own
// style record, each cell format pointing at the next style.
void BM_ReadUnusedCellStyles(benchmark::State& state) {
    namespace t = xlsx_core::read::testing;
    const int count = static_cast<int>(state.range(0));
    std::string styles = std::string(t::DECL) + "<styleSheet xmlns=\"" + t::NS_MAIN +
                         "\"><fonts><font><b/></font></fonts><cellStyleXfs>";
    for (int i = 0; i < count; ++i) styles += "<xf fontId=\"0\" applyFont=\"1\"/>";
    styles += "</cellStyleXfs><cellXfs>";
    for (int i = 0; i < count; ++i) styles += "<xf xfId=\"" + std::to_string(i) + "\"/>";
    styles += "</cellXfs><cellStyles>";
    for (int i = 0; i < count; ++i)
        styles += "<cellStyle name=\"Style " + std::to_string(i) + "\" xfId=\"" +
                  std::to_string(i) + "\"/>";
    styles += "</cellStyles></styleSheet>";
    const std::string cells = R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)";
    const std::string bytes =
        t::Package::standard({{"Data", t::sheet_xml(cells)}}).add("xl/styles.xml", styles).zip();
    run_hostile(state, bytes);
}
BENCHMARK(BM_ReadUnusedCellStyles)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

using bench::HeapPeak;

// What real workbooks hold against what their parts inflate to, the ratio
// a read is bounded by (MAX_HELD_PER_INFLATED_BYTE): a sheet of a million
// numbers, a million rows filled down with two shared formulas, a million
// rows of ten styled cells (half of them blanks), and 100,000 rows of
// shared strings of five runs each. `held_per_inflated` is the heap the
// workbook holds once read over the bytes its parts inflate to;
// `peak_per_inflated` the highest heap while it was read over the same
// (looked at every tenth of a millisecond).
std::vector<std::pair<std::string, std::string>> held_shape(int shape) {
    std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    std::vector<std::pair<std::string, std::string>> parts{
        {"xl/workbook.xml", WORKBOOK}, {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS}};
    char buf[256];
    if (shape == 0) {
        for (int r = 1; r <= 1'000'000; ++r) {
            std::snprintf(buf, sizeof buf, "<row r=\"%d\"><c r=\"A%d\"><v>%.6g</v></c></row>", r, r,
                          r * 1.37);
            sheet += buf;
        }
    } else if (shape == 1) {
        for (int r = 1; r <= 1'000'000; ++r) {
            if (r == 1) {
                sheet +=
                    R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B1000000" si="0">IF(A1&gt;0,SUM($A$1:A1)/COUNT(A1:A9),"")</f><v>1</v></c><c r="C1"><f t="shared" ref="C1:C1000000" si="1">VLOOKUP(A1,$A$1:$B$1000,2,FALSE)*1.2</f><v>1</v></c></row>)";
                continue;
            }
            std::snprintf(
                buf, sizeof buf,
                "<row r=\"%d\"><c r=\"A%d\"><v>%d</v></c><c r=\"B%d\"><f t=\"shared\" "
                "si=\"0\"/><v>%d</v></c><c r=\"C%d\"><f t=\"shared\" si=\"1\"/><v>%d</v></c></row>",
                r, r, r, r, r / 2, r, r * 3);
            sheet += buf;
        }
    } else if (shape == 2) {
        for (int r = 1; r <= 1'000'000; ++r) {
            sheet += "<row r=\"" + std::to_string(r) + "\">";
            for (int c = 0; c < 10; ++c) {
                std::snprintf(
                    buf, sizeof buf,
                    c % 2 ? "<c r=\"%c%d\" s=\"%d\"><v>%d</v></c>" : "<c r=\"%c%d\" s=\"%d\"/>",
                    'A' + c, r, 1 + (r + c) % 4, r + c);
                sheet += buf;
            }
            sheet += "</row>";
        }
        parts.emplace_back("xl/styles.xml", STYLES);
    } else {
        std::string sst =
            R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
        for (int r = 1; r <= 100'000; ++r) {
            sst += "<si>";
            for (int j = 0; j < 5; ++j)
                sst += "<r><rPr><b/><sz val=\"" + std::to_string(10 + j) + "\"/></rPr><t>part " +
                       std::to_string(j) + " of row " + std::to_string(r) + " </t></r>";
            sst += "</si>";
            sheet += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                     "\" t=\"s\"><v>" + std::to_string(r - 1) + "</v></c></row>";
        }
        parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
    }
    parts.emplace_back("xl/worksheets/sheet1.xml", sheet + "</sheetData></worksheet>");
    return parts;
}

void BM_HeldPerInflated(benchmark::State& state) {
    static const char* const names[] = {"numbers", "shared_formulas", "styled_cells", "rich_text"};
    const auto parts = held_shape(static_cast<int>(state.range(0)));
    uint64_t inflated = 0;
    for (const auto& [name, text] : parts) inflated += text.size();
    const std::string bytes = zip_entries(parts);
    double held = 0, peak = 0;
    for (auto _ : state) {
        const HeapPeak heap;
        auto book = xlsx_core::read::read_memory(bytes);
        if (!book) state.SkipWithError(book.error().display().c_str());
        held = static_cast<double>(heap.growth());
        peak = static_cast<double>(heap.peak());
        benchmark::DoNotOptimize(book);
    }
    state.SetLabel(names[state.range(0)]);
    state.counters["inflated_MiB"] = static_cast<double>(inflated) / (1 << 20);
    state.counters["held_per_inflated"] = held / static_cast<double>(inflated);
    state.counters["peak_per_inflated"] = peak / static_cast<double>(inflated);
}
BENCHMARK(BM_HeldPerInflated)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor: inflating the worksheet entry (and checking it is UTF-8).
void BM_InflateOnly(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string& bytes = package(rows, false);
    reset_peak();
    for (auto _ : state) {
        auto archive = xlsx_core::read::Archive::open_memory(bytes);
        auto text = archive->read_part("xl/worksheets/sheet1.xml");
        benchmark::DoNotOptimize(text);
    }
    report(state, rows);
}
BENCHMARK(BM_InflateOnly)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
