// The system's room as a read sees it while it goes on, and the read that
// ends with its error before the system's limit rather than be ended by
// it: with the room given by the test (its use counted by this test
// executable's own allocator) and in a real control group where the
// machine lets the test make one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/test_alloc.hpp"
#include "xlsx-core/read/test_cgroup.hpp"

namespace xlsx_core::read {
namespace {

using xlsx_core::testing::allocations;

constexpr uint64_t MiB = uint64_t{1} << 20;

// The kernel's files under a folder of the test's own, read afresh at each
// ask: the usage of a limited group, and the machine's available memory,
// change between two asks.
TEST(MemoryRoom, TheSystemIsAskedAgainEachTime) {
    const auto root = std::filesystem::temp_directory_path() /
                      ("ledgra-room-" + std::to_string(::getpid()));
    const auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    const auto meminfo = [](uint64_t kib) {
        return "MemTotal: 25165824 kB\nMemAvailable: " + std::to_string(kib) + " kB\n";
    };
    struct Case {
        std::string what;
        std::string cgroup;
        std::string usage_file;  // the limited group's, under sys/fs/cgroup
        std::vector<std::pair<std::string, std::string>> files;
        uint64_t first, then;  // the room with 256 MiB used, then 900 MiB
    };
    const Case cases[] = {
        {"no control group", "", "", {}, 8192 * MiB, 8192 * MiB - 644 * MiB},
        {"v2, the group's own memory.max",
         "0::/app.scope\n",
         "app.scope/memory.current",
         {{"sys/fs/cgroup/app.scope/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/app.scope/memory.stat", "anon 1\ninactive_file 0\n"}},
         768 * MiB,
         124 * MiB},
        {"v2, a limit on the group above, inactive file pages given back",
         "0::/user.slice/session.scope\n",
         "user.slice/memory.current",
         {{"sys/fs/cgroup/user.slice/session.scope/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/user.slice/memory.stat", "inactive_file 67108864\n"}},
         832 * MiB,
         188 * MiB},
        {"v1, the memory controller beside another",
         "4:cpu,memory:/box/one\n0::/\n",
         "memory/box/memory.usage_in_bytes",
         {{"sys/fs/cgroup/memory/box/one/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "805306368\n"},
          {"sys/fs/cgroup/memory/box/memory.stat", "cache 1\ntotal_inactive_file 0\n"}},
         512 * MiB,
         0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root);
        write("proc/meminfo", meminfo(8192 * 1024));
        if (!c.cgroup.empty()) write("proc/self/cgroup", c.cgroup);
        for (const auto& [path, text] : c.files) write(path, text);
        const auto use = [&](uint64_t bytes) {
            if (c.usage_file.empty())
                write("proc/meminfo", meminfo((8192 * MiB - (bytes - 256 * MiB)) / 1024));
            else
                write("sys/fs/cgroup/" + c.usage_file, std::to_string(bytes) + "\n");
        };
        use(256 * MiB);
        const detail::SystemRoom room(root);
        EXPECT_EQ(room.room(), c.first) << c.what;
        use(900 * MiB);
        EXPECT_EQ(room.room(), c.then) << c.what;
        EXPECT_EQ(detail::available_memory(root), c.then) << c.what;
    }
    std::filesystem::remove_all(root);
}

// A room the test sets: `left` bytes, counting the asks.
struct GivenRoom final : MemoryRoom {
    std::atomic<uint64_t> left{UINT64_MAX};
    mutable std::atomic<int> asks{0};
    uint64_t room() const override {
        asks.fetch_add(1);
        return left.load();
    }
};

// The count asks the room once in each ROOM_STEP counted, however the
// bytes come, and ends the read once less than the reserve is left: an
// eighth of the memory available at the start, within its bounds.
TEST(MemoryRoom, AskedEachStepAndRefusedBelowTheReserve) {
    EXPECT_EQ(HeldMemory(64 * MiB).reserve(), HeldMemory::MIN_RESERVE);
    EXPECT_EQ(HeldMemory(1024 * MiB).reserve(), 128 * MiB);
    EXPECT_EQ(HeldMemory(64 * 1024 * MiB).reserve(), HeldMemory::MAX_RESERVE);

    GivenRoom room;
    HeldMemory memory(1024 * MiB, &room);
    for (int i = 0; i < 10'000; ++i) memory.hold(1024);  // just under 10 MiB
    EXPECT_EQ(room.asks.load(), 2);
    memory.hold(7 * MiB);  // crosses two steps, asks once
    EXPECT_EQ(room.asks.load(), 3);

    room.left = memory.reserve();
    EXPECT_NO_THROW(memory.hold(HeldMemory::ROOM_STEP));
    room.left = memory.reserve() - 1;
    EXPECT_NO_THROW(memory.hold(1));  // within the step just asked
    EXPECT_THROW(memory.hold(HeldMemory::ROOM_STEP), std::bad_alloc);

    // Without a room only the count bounds the read.
    HeldMemory counted(8 * MiB);
    EXPECT_NO_THROW(counted.hold(8 * MiB));
    EXPECT_THROW(counted.hold(1), std::bad_alloc);
}

// The room the system would leave a group whose limit is `limit` bytes
// more than this executable held when it was made: its use is what the
// program's allocator holds.
struct AllocatorRoom final : MemoryRoom {
    explicit AllocatorRoom(uint64_t limit) : limit(limit), base(allocations.held.load()) {}
    uint64_t room() const override {
        const int64_t used = allocations.held.load() - base;
        return used < 0 ? limit : uint64_t(used) < limit ? limit - uint64_t(used) : 0;
    }
    uint64_t limit;
    int64_t base;
};

// A sheet whose cells take some 55 MB while the read's own count of them
// is less: told that 256 MiB are available, the count alone never ends the
// read, and the room of a 40 MiB limit does, before the read's real use
// passes it. With the room of a larger limit the sheet reads whole, using
// more than the tight limit.
TEST(MemoryRoom, TheRealUseEndsTheReadBeforeTheLimit) {
    constexpr uint32_t ROWS = 100'000, COLS = 12;
    const std::string bytes = testing::numbers_workbook(ROWS, COLS);
    struct Case {
        uint64_t limit;
        bool read;
    };
    for (const Case c : {Case{40 * MiB, false}, Case{4096 * MiB, true}}) {
        const AllocatorRoom room(c.limit);
        allocations.watch();
        const auto loaded = detail::load_memory(bytes, {}, 256 * MiB, &room);
        const int64_t peak = allocations.peak.load() - room.base;
        ASSERT_EQ(loaded.has_value(), c.read) << c.limit;
        if (c.read) {
            EXPECT_EQ(loaded->workbook.sheets[0].cells.size(), size_t{ROWS} * COLS);
            EXPECT_GT(peak, int64_t{48} * int64_t{MiB}) << "the sheet needs more than the limit";
        } else {
            EXPECT_EQ(loaded.error().display(), out_of_memory().display());
            EXPECT_LT(peak, int64_t(c.limit)) << "passed the limit";
        }
    }
}

// What a child process tells by its exit: the read whole, its error for
// want of memory, another error, or no way into the group.
enum Exit { READ = 0, NO_MEMORY = 1, OTHER = 2, NOT_ENTERED = 3 };

// Reading a file that needs twice the limit of the control group it runs
// in ends with the error, and its process with status 1; the kernel never
// ends it (SIGKILL, 137 from a shell).
TEST(MemoryRoom, AReadNeedingTwiceItsGroupsLimitEndsWithTheError) {
    constexpr uint64_t LIMIT = 48 * MiB;
    auto group = testing::ChildGroup::make(LIMIT);
    if (!group) GTEST_SKIP() << "no control group for the test: " << group.error();
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-room-" + std::to_string(::getpid()) + ".xlsx");
    // 2,160,000 numbers, some 97 MB once read.
    std::ofstream(file, std::ios::binary) << testing::numbers_workbook(180'000, 12);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!(*group)->enter()) ::_exit(NOT_ENTERED);
        const auto read = read::read(file);
        ::_exit(read ? READ : read.error() == out_of_memory() ? NO_MEMORY : OTHER);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove(file);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NOT_ENTERED) GTEST_SKIP() << "the kernel kept the process out";
    EXPECT_EQ(WEXITSTATUS(status), NO_MEMORY);
}

}  // namespace
}  // namespace xlsx_core::read
