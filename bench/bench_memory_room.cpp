// What asking the system for its room costs: the machine's available memory
// and, where the process's control groups have memory limits, their usage,
// read from the kernel's files. Work under a bound asks once for each
// Bound::ASK_STEP the heap grows (`asks_per_GiB`): the time of one ask
// times that is what asking costs a read that holds a gibibyte. And a read
// refused under a limit on the process's resident size: how close it came
// to the limit and what it gave back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "sheet-model/memory.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_cgroup.hpp"

namespace {

using sheet_model::memory::Bound;

constexpr double MiB = 1 << 20;

// The process's resident size, from /proc/self/statm.
uint64_t resident_bytes() {
    unsigned long long size = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

void BM_AskTheSystemsRoom(benchmark::State& state) {
    const sheet_model::memory::SystemRoom room;
    for (auto _ : state) benchmark::DoNotOptimize(room.room());
    state.counters["asks_per_GiB"] = static_cast<double>((uint64_t{1} << 30) / Bound::ASK_STEP);
    state.counters["room_MiB"] = static_cast<double>(room.room() >> 20);
}
BENCHMARK(BM_AskTheSystemsRoom)->Unit(benchmark::kMicrosecond);

// Finding the groups with a limit, once a read.
void BM_FindTheSystemsRoom(benchmark::State& state) {
    for (auto _ : state) {
        const sheet_model::memory::SystemRoom room;
        benchmark::DoNotOptimize(&room);
    }
}
BENCHMARK(BM_FindTheSystemsRoom)->Unit(benchmark::kMicrosecond);

// The room a limit of `limit` bytes on the resident size would leave, from
// the size when it was made; the most it saw. It reads its file through the
// C library, which takes no memory through operator new.
struct ResidentRoom final : sheet_model::memory::Room {
    explicit ResidentRoom(uint64_t limit) : limit(limit), base(resident_bytes()) {}
    uint64_t room() const override {
        const uint64_t now = resident_bytes();
        const uint64_t used = now > base ? now - base : 0;
        if (used > peak) peak = used;
        return used < limit ? limit - used : 0;
    }
    uint64_t limit, base;
    mutable uint64_t peak = 0;
};

// 1,000,000 rows of 12 numbers (some 530 MB once read) under a limit of
// 256 MiB on what the read adds to the resident size: refused, with the
// most the read added that the room saw at its asks (`seen_MiB`) and what
// the process still holds of it once refused (`after_MiB`).
void BM_ReadRefusedUnderALimit(benchmark::State& state) {
    const std::string bytes = xlsx_core::read::testing::numbers_workbook(1'000'000, 12);
    constexpr uint64_t LIMIT = uint64_t{256} << 20;
    double seen = 0, after = 0;
    bool refused = true;
    for (auto _ : state) {
        const ResidentRoom room(LIMIT);
        const auto loaded = [&] {
            const Bound bound(room);
            return xlsx_core::read::load_memory(bytes);
        }();
        refused = refused && !loaded;
        seen = static_cast<double>(room.peak) / MiB;
        const uint64_t now = resident_bytes();
        after = static_cast<double>(now > room.base ? now - room.base : 0) / MiB;
    }
    if (!refused) state.SkipWithError("read whole");
    state.counters["limit_MiB"] = static_cast<double>(LIMIT) / MiB;
    state.counters["seen_MiB"] = seen;
    state.counters["after_MiB"] = after;
}
BENCHMARK(BM_ReadRefusedUnderALimit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
