// What the archive library takes on the C heap to open an archive, beside
// the bound the reader finds for it before it lets the library open one
// (detail::directory_heap): directories of the shapes that cost the
// library most per byte and per entry. Each benchmark opens its archive
// from memory; heap_per_byte and heap_per_entry are the library's heap once
// open (mallinfo2, in blocks as the C library gives them) over the
// directory's bytes and entries, bound_over_heap the bound over it (at
// least 1), and check_s the time the reader's walk of the directory takes
// beside the library's open (real time, per open).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace {

using xlsx_core::read::testing::Padding;

uint64_t c_heap() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

const std::string& base() {
    static const std::string zip =
        xlsx_core::read::testing::Package::standard(
            {{"S",
              xlsx_core::read::testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}})
            .zip();
    return zip;
}

void directory(benchmark::State& state, Padding padding) {
    const std::string zip = xlsx_core::read::testing::padded(base(), padding);
    const auto read_at = [&zip](uint64_t offset, size_t n) {
        return offset < zip.size() ? zip.substr(static_cast<size_t>(offset), n) : std::string();
    };
    const auto get = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes; k-- > 0;) v = v << 8 | static_cast<unsigned char>(zip[at + k]);
        return v;
    };
    // The directory's size: the 64-bit record's when there is one.
    const size_t end = zip.size() - 22;
    const uint64_t directory_bytes =
        get(end + 12, 4) != 0xFFFFFFFF ? get(end + 12, 4) : get(end - 20 - 56 + 40, 8);
    uint64_t heap = 0, bound = 0;
    double check_s = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = xlsx_core::read::detail::directory_heap(read_at, zip.size());
        check_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!found) {
            state.SkipWithError(found.error().display().c_str());
            return;
        }
        bound = *found;
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
        const uint64_t before = c_heap();
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        heap = c_heap() - before;
        if (!archive) std::abort();
        zip_discard(archive);
        zip_error_fini(&error);
    }
    const uint64_t entries = padding.entries + 5;
    state.counters["directory_MB"] = double(directory_bytes) / 1e6;
    state.counters["heap_MB"] = double(heap) / 1e6;
    state.counters["heap_per_byte"] = double(heap) / double(directory_bytes);
    state.counters["heap_per_entry"] = double(heap) / double(entries);
    state.counters["bound_over_heap"] = double(bound) / double(heap);
    state.counters["check_s"] = check_s / double(state.iterations());
}

// The most extra fields an entry may carry, of one byte each: 13 bytes of
// heap a byte of directory.
BENCHMARK_CAPTURE(directory, fields_64_of_1_byte,
                  Padding{.entries = 20'000, .fields = 64, .field_bytes = 1})
    ->Unit(benchmark::kMillisecond);
// Many empty entries of 70-byte names, behind 64-bit records.
BENCHMARK_CAPTURE(directory, empty_entries_400k, Padding{.entries = 400'000, .name_bytes = 70})
    ->Unit(benchmark::kMillisecond);
// Names the library reads as code page 437 and keeps converted too.
BENCHMARK_CAPTURE(directory, names_code_page_437,
                  Padding{.entries = 20'000, .name_bytes = 1'000, .name_char = '\xB0'})
    ->Unit(benchmark::kMillisecond);
// One large field an entry: its bytes once.
BENCHMARK_CAPTURE(directory, one_field_of_60000_bytes,
                  Padding{.entries = 1'000, .fields = 1, .field_bytes = 60'000})
    ->Unit(benchmark::kMillisecond);
// Entries of short names and comments.
BENCHMARK_CAPTURE(directory, comments,
                  Padding{.entries = 100'000, .name_bytes = 20, .comment_bytes = 200})
    ->Unit(benchmark::kMillisecond);

}  // namespace
