// The reader's own reading of a zip archive's central directory
// (detail::ZipDirectory) over the shapes made to cost a reader most
// (testing::directory_shapes): each benchmark reads the directory of its
// archive from memory. directory_MB is the directory's size, entries its
// records, held_MB what the table keeps on the heap once read (mallinfo2),
// held_per_byte that over the directory's bytes, and refused 1 when the
// directory ends with a message (its text is printed once). The last
// benchmark finds the end record of a small workbook: the search of the
// file's tail every open makes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_zip.hpp"
#include "xlsx-core/read/zip_directory.hpp"

namespace {

using xlsx_core::read::detail::ZipDirectory;
using xlsx_core::read::detail::ZipSource;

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

void directory(benchmark::State& state, const xlsx_core::read::testing::Padding& padding) {
    const std::string zip = xlsx_core::read::testing::padded(base(), padding);
    const auto end = xlsx_core::read::detail::find_zip_end(ZipSource::of_memory(zip));
    uint64_t held = 0, entries = 0;
    bool refused = false;
    for (auto _ : state) {
        const uint64_t before = c_heap();
        auto read = ZipDirectory::read(ZipSource::of_memory(zip));
        held = c_heap() - before;
        refused = !read.has_value();
        if (refused) {
            static bool told = false;
            if (!std::exchange(told, true)) std::printf("%s\n", read.error().display().c_str());
        } else {
            entries = read->entries();
        }
        benchmark::DoNotOptimize(read);
    }
    const double bytes = end ? double(end->size) : 0.0;
    state.counters["directory_MB"] = bytes / 1e6;
    state.counters["entries"] = double(entries);
    state.counters["held_MB"] = double(held) / 1e6;
    state.counters["held_per_byte"] = bytes > 0 ? double(held) / bytes : 0.0;
    state.counters["refused"] = refused ? 1 : 0;
}

void register_shapes() {
    for (const auto& shape : xlsx_core::read::testing::directory_shapes()) {
        benchmark::RegisterBenchmark(("directory/" + std::string(shape.what)).c_str(), directory,
                                     shape.padding)
            ->Unit(benchmark::kMillisecond);
    }
}
[[maybe_unused]] const bool registered = (register_shapes(), true);

// The end record of a one-sheet workbook, found in its last bytes.
void BM_FindEndRecord(benchmark::State& state) {
    const std::string& zip = base();
    for (auto _ : state) {
        auto end = xlsx_core::read::detail::find_zip_end(ZipSource::of_memory(zip));
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_FindEndRecord);

}  // namespace
