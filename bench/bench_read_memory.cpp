// The memory a read of a workbook file takes, as opening it does: the
// process's resident peak while it reads (VmHWM, the figure a memory
// control group and the system see), the peak growth of the program's own
// count of its heap blocks (looked at every tenth of a millisecond), and
// what the workbook holds once read, with the size of one cell.
//
// The file is named by LEDGRA_READ_FILE, by default the workbook of
// 1,000,000 rows x 10 columns that bench/million_rows_workbook.py writes to
// /tmp/ledgra-million-rows.xlsx. bench/read_memory.py writes that and the
// other large shapes, and runs this program once for each (a process's
// peak is its own), and once more in a memory control group of 1 GiB.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "bench/cpu_time.hpp"
#include "bench/heap_peak.hpp"
#include "sheet-model/memory.hpp"
#include "sheet-model/sheet_model.hpp"
#include "xlsx-core/read.hpp"

// A cell of a number and the default format: a million rows of ten take
// 240 MB in their cells alone.
static_assert(sizeof(sheet_model::Cell) == 24, "a cell of a number takes 24 bytes");

namespace {

constexpr const char* DEFAULT_FILE = "/tmp/ledgra-million-rows.xlsx";

// Starts the resident peak afresh (Linux), so that it is the read's.
void reset_peak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A figure of /proc/self/status in MiB ("VmHWM:", the resident peak since
// reset_peak; "VmRSS:", the resident size now), or nothing.
std::optional<double> status_mib(const char* key) {
    std::optional<double> found;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, key, n) == 0) {
                found = std::strtod(line + n, nullptr) / 1024.0;
                break;
            }
        }
        std::fclose(f);
    }
    return found;
}

double peak_mib() {
    if (const auto peak = status_mib("VmHWM:")) return *peak;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

using bench::cpu_seconds;
using bench::HeapPeak;

void BM_ReadFile(benchmark::State& state) {
    const char* named = std::getenv("LEDGRA_READ_FILE");
    const std::filesystem::path path = named && *named ? named : DEFAULT_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        state.SkipWithError(
            ("no workbook at " + path.string() + ": write it with bench/million_rows_workbook.py")
                .c_str());
        for (auto _ : state) {
        }
        return;
    }
    constexpr double MiB = 1 << 20;
    double cells = 0, held = 0, heap_peak = 0, rss_peak = 0, rss_after = 0, heap_free = 0, cpu = 0;
    for (auto _ : state) {
        std::optional<xlsx_core::read::Result<sheet_model::Workbook>> book;
        reset_peak();
        const double cpu_before = cpu_seconds();
        {
            const HeapPeak heap;
            book.emplace(xlsx_core::read::read(path));
            held = static_cast<double>(heap.growth()) / MiB;
            heap_peak = static_cast<double>(heap.peak()) / MiB;
        }
        rss_peak = peak_mib();
        cpu = cpu_seconds() - cpu_before;
        // What stays once the read is over: the workbook, and the memory
        // the C library's heaps keep free (every thread's heap).
        rss_after = status_mib("VmRSS:").value_or(0);
        heap_free = static_cast<double>(mallinfo2().fordblks) / MiB;
        if (!*book) {
            state.SkipWithError((*book).error().display().c_str());
            break;
        }
        cells = 0;
        for (const auto& sheet : (**book).sheets) cells += static_cast<double>(sheet.cells.size());
        // Opening a file keeps what was read: letting it go is no part of
        // the read.
        state.PauseTiming();
        book.reset();
        state.ResumeTiming();
    }
    state.SetLabel(path.filename().string());
    state.counters["peak_rss_MiB"] = rss_peak;
    state.counters["heap_peak_MiB"] = heap_peak;
    state.counters["held_MiB"] = held;
    state.counters["rss_after_MiB"] = rss_after;
    state.counters["heap_free_MiB"] = heap_free;
    state.counters["cells"] = cells;
    state.counters["cell_bytes"] = sizeof(sheet_model::Cell);
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
