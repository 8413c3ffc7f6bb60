#include "sheet-model/memory.hpp"
#include "sheet-model/test_room.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace sheet_model::memory {
namespace {

using testing::FixedRoom;
using testing::kept_block;

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(Allocated, CountsBlocksAtTheirSizeAndGivesThemBack) {
    const uint64_t before = allocated();
    auto block = std::make_unique<char[]>(8 * MiB);
    const uint64_t with = allocated();
    EXPECT_GE(with, before + 8 * MiB);
    EXPECT_LT(with, before + 9 * MiB);
    block.reset();
    EXPECT_LT(allocated(), before + MiB);
}

TEST(Allocated, CountsWhatOtherThreadsTakeOnceTheyEnd) {
    const uint64_t before = allocated();
    std::vector<std::string> kept(1000);
    std::thread t([&] {
        for (auto& s : kept) s.assign(1000, 'x');  // a kilobyte at a time, below the hand-on step
    });
    t.join();
    EXPECT_GE(allocated(), before + 1000 * 1000);
}

TEST(Bound, RefusesABlockPastTheRoomLessTheReserveAndTheWorkGoesOnAfter) {
    // The reserve is at least MIN_RESERVE: a room of that plus 64 MiB
    // leaves 64 MiB to grow by.
    const FixedRoom room(Bound::MIN_RESERVE + 64 * MiB);
    Bound bound(room);
    std::vector<std::unique_ptr<char[]>> blocks;
    bool failed = false;
    try {
        for (int i = 0; i < 100; ++i) blocks.push_back(std::make_unique<char[]>(MiB));
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(bound.refused());
    EXPECT_GE(blocks.size(), 56u);
    EXPECT_LE(blocks.size(), 64u);
    blocks.clear();
    // What was given back is room again.
    EXPECT_NO_THROW(blocks.push_back(std::make_unique<char[]>(32 * MiB)));
}

TEST(Bound, AOneBlockPastTheRoomIsRefusedBeforeItIsUsed) {
    const FixedRoom room(Bound::MIN_RESERVE + 16 * MiB);
    Bound bound(room);
    EXPECT_THROW((void)kept_block(size_t{1} << 40), std::bad_alloc);
    EXPECT_THROW((void)kept_block(64 * MiB), std::bad_alloc);
}

TEST(Bound, ThreadsThatDidNotJoinAreNeverRefusedThoseThatJoinedAre) {
    const FixedRoom room(Bound::MIN_RESERVE + 16 * MiB);
    Bound bound(room);
    std::atomic<bool> free_failed = false, joined_failed = false;
    std::thread free_thread([&] {
        try {
            (void)kept_block(64 * MiB);
        } catch (const std::bad_alloc&) {
            free_failed = true;
        }
    });
    free_thread.join();
    std::thread joined_thread([&] {
        const Bound::Joined joined;
        try {
            (void)kept_block(64 * MiB);
        } catch (const std::bad_alloc&) {
            joined_failed = true;
        }
    });
    joined_thread.join();
    EXPECT_FALSE(free_failed);
    EXPECT_TRUE(joined_failed);
}

TEST(Bound, ACountOfWhatIsTakenChargesUntouchedBlocksOnce) {
    // Blocks whose pages are never touched: a limit on the address space
    // counts them as they are taken, and nothing more is held back for
    // them.
    const FixedRoom room(Bound::MIN_RESERVE + 64 * MiB);
    Bound bound(room);
    std::vector<std::unique_ptr<char[]>> blocks;
    bool failed = false;
    try {
        for (int i = 0; i < 100; ++i) blocks.push_back(kept_block(MiB));
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_GE(blocks.size(), 62u);
    EXPECT_LE(blocks.size(), 64u);
}

TEST(Bound, NothingIsRefusedOnceTheBoundEnds) {
    {
        const FixedRoom room(Bound::MIN_RESERVE);
        Bound bound(room);
        EXPECT_THROW((void)kept_block(8 * MiB), std::bad_alloc);
    }
    EXPECT_FALSE(bound());
    EXPECT_NO_THROW((void)kept_block(8 * MiB));
}

TEST(Bound, TheRoomIsAskedAgainAsTheHeapGrows) {
    // A room that shrinks behind the program's back (another program takes
    // memory) is seen within one step of growth.
    class Shrinking final : public Room {
      public:
        [[nodiscard]] uint64_t room() const override { return left.load(); }
        mutable std::atomic<uint64_t> left{uint64_t{8} << 30};
    } room;
    Bound bound(room);
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.push_back(std::make_unique<char[]>(MiB));
    room.left = Bound::MIN_RESERVE;  // the machine is full now
    bool failed = false;
    try {
        for (uint64_t grown = 0; grown < 4 * Bound::ASK_STEP; grown += MiB)
            blocks.push_back(std::make_unique<char[]>(MiB));
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_LE(blocks.size() * MiB, Bound::ASK_STEP + 2 * MiB);
}

TEST(TakenWhileBound, IsWhatTheBoundThreadsKeepWhateverOtherThreadsDo) {
    auto older = kept_block(32 * MiB);         // taken before the bound, given back in it
    auto others_older = kept_block(16 * MiB);  // the same, given back by another thread
    const FixedRoom room(uint64_t{8} << 30);
    Bound bound(room);
    const int64_t base = taken_while_bound();
    // A thread that did not join takes and gives back: none of it counts.
    std::unique_ptr<char[]> others;
    std::thread other([&] {
        for (int i = 0; i < 8; ++i) (void)kept_block(64 * MiB);
        others = kept_block(128 * MiB);
        others_older.reset();
    });
    other.join();
    // A thread that joined: its small blocks count once it leaves.
    std::vector<std::string> kept(1000);
    std::thread joined([&] {
        const Bound::Joined join;
        for (auto& text : kept) text.assign(1000, 'x');
    });
    joined.join();
    auto own = kept_block(8 * MiB);
    const int64_t grown = taken_while_bound() - base;
    EXPECT_GE(grown, int64_t(8 * MiB + 1000 * 1000));
    EXPECT_LT(grown, int64_t(8 * MiB + 1000 * 1000 + MiB / 4));
    // A block older than the bound given back on a bound thread lowers the
    // count by its size: the heap shrank by it.
    older.reset();
    EXPECT_NEAR(double(taken_while_bound() - base), double(grown - int64_t(32 * MiB)),
                double(MiB / 4));
}

TEST(TakenWhileBound, CountsWhatAThreadTookWhileJoinedAndNothingBefore) {
    const FixedRoom room(uint64_t{8} << 30);
    Bound bound(room);
    // Below the step at which a thread hands its count on, before it joins
    // and while it is joined: the first is not the bound's, the second is
    // though the thread leaves before its next step. The thread is made
    // before the count is read; nothing else of this test takes memory until
    // it has ended.
    std::vector<std::string> before(60), during(60);
    std::atomic<bool> go = false;
    std::thread thread([&] {
        while (!go.load()) std::this_thread::yield();
        for (auto& text : before) text.assign(1000, 'x');
        const Bound::Joined join;
        for (auto& text : during) text.assign(1000, 'x');
    });
    const int64_t base = taken_while_bound();
    go = true;
    thread.join();
    const int64_t grown = taken_while_bound() - base;
    EXPECT_GE(grown, 60 * 1000);
    EXPECT_LT(grown, 64 * 1024);
}

TEST(GroupRoom, CleanFilePagesAreRoomInBothVersions) {
    struct Case {
        const char* limit;
        const char* usage;
        const char* stat;
        std::optional<uint64_t> room;
    };
    const Case cases[] = {
        // cgroup v2: 1 GiB limit, 900 MiB used of which 700 MiB page cache,
        // 100 MiB of it dirty: 600 MiB clean pages count as room.
        {"1073741824\n", "943718400\n",
         "anon 209715200\nfile 734003200\nfile_dirty 104857600\nfile_writeback 0\nshmem 0\n",
         uint64_t{1024 - 900 + 600} << 20},
        // cgroup v1 with the hierarchy's totals.
        {"1073741824\n", "943718400\n",
         "cache 1\ntotal_cache 734003200\ntotal_dirty 104857600\ntotal_writeback 0\n"
         "total_shmem 0\n",
         uint64_t{1024 - 900 + 600} << 20},
        // Shared memory stays.
        {"1073741824\n", "943718400\n", "file 734003200\nshmem 734003200\n",
         uint64_t{1024 - 900} << 20},
        // No stat: only the usage counts.
        {"1073741824", "1073741824", "", 0},
        {"max\n", "5", "", std::nullopt},
        {"9223372036854771712\n", "5", "", std::nullopt},
        {"garbage", "5", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(group_room(c.limit, c.usage, c.stat), c.room) << c.limit << " / " << c.stat;
}

TEST(SystemRoom, ReadsTheMachineAndEveryGroupWithALimit) {
    const auto root = std::filesystem::path(::testing::TempDir()) / "memory_room_root";
    std::filesystem::remove_all(root);
    const auto write = [&](const std::filesystem::path& rel, const std::string& text) {
        std::filesystem::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    };
    write("proc/self/cgroup", "0::/user/app\n");
    write("sys/fs/cgroup/user/app/memory.max", "max\n");
    write("sys/fs/cgroup/user/memory.max", "1073741824\n");
    write("sys/fs/cgroup/user/memory.current", "1000000000\n");
    write("sys/fs/cgroup/user/memory.stat", "file 700000000\nfile_dirty 0\n");
    write("proc/meminfo", "MemTotal: 100 kB\nMemAvailable:   4194304 kB\n");
    EXPECT_EQ(SystemRoom(root).room(), 1073741824u - (1000000000u - 700000000u));
    // Without a readable meminfo the machine states nothing; the group
    // still bounds the room.
    std::filesystem::remove(root / "proc/meminfo");
    EXPECT_EQ(SystemRoom(root).room(), 1073741824u - (1000000000u - 700000000u));
    std::filesystem::remove_all(root / "sys");
    EXPECT_EQ(SystemRoom(root).room(), UINT64_MAX);
    // A limit on the address space bounds what may be taken, not the room
    // of touched pages.
    EXPECT_EQ(SystemRoom(root).taken_room(), UINT64_MAX);
    write("proc/self/limits",
          "Limit                     Soft Limit           Hard Limit           Units     \n"
          "Max address space         2147483648           unlimited            bytes     \n");
    write("proc/self/statm", "131072 1000 500 1 0 2000 0\n");
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(SystemRoom(root).taken_room(), 2147483648u - 131072 * page);
    EXPECT_EQ(SystemRoom(root).room(), UINT64_MAX);
}

TEST(AddressRoom, IsTheSoftLimitLessEverythingMapped) {
    const std::string head =
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max stack size            8388608              unlimited            bytes     \n";
    struct Case {
        std::string limits;
        std::optional<uint64_t> limit;
    };
    const Case limits[] = {
        {head + "Max address space         2147483648           unlimited            bytes\n",
         uint64_t{2} << 30},
        // The soft limit is the one the kernel applies.
        {head + "Max address space         1073741824           4294967296           bytes\n",
         uint64_t{1} << 30},
        {head + "Max address space         unlimited            unlimited            bytes\n",
         std::nullopt},
        {head, std::nullopt},
    };
    for (const Case& c : limits) EXPECT_EQ(address_limit(c.limits), c.limit) << c.limits;
    EXPECT_EQ(address_room(uint64_t{2} << 30, "262144 100 50 1 0 90 0\n", 4096), uint64_t{1} << 30);
    // Mapped past the limit (it was lowered since): nothing is left.
    EXPECT_EQ(address_room(uint64_t{1} << 30, "300000 1 1 1 0 1 0", 4096), 0u);
    EXPECT_EQ(address_room(uint64_t{1} << 30, "", 4096), std::nullopt);
}

TEST(AddressRoom, HeapsReserveAtMostAnEighthOfTheLimit) {
    EXPECT_EQ(heaps_for_address_limit(uint64_t{2} << 30), 4);
    EXPECT_EQ(heaps_for_address_limit(uint64_t{1} << 30), 2);
    EXPECT_EQ(heaps_for_address_limit(uint64_t{256} << 20), 1);
    EXPECT_EQ(heaps_for_address_limit(uint64_t{64} << 30), 8);
}

// Under a limit on the address space of 2 GiB, with two dozen threads that
// each took a little first (as a window's drawing threads do), a bound work
// takes 440 MiB in blocks of up to 64 KiB, from its own thread and three
// joined to it, as a read of a million rows of ten numbers does: nothing is
// refused. Then a bound that the limit leaves no room for refuses before
// the heap runs out. The limit must hold from the start, as `ulimit -v`
// sets it, so the test runs itself again in a child process under it.
constexpr const char* ADDRESS_LIMIT_CHILD = "LEDGRA_MEMORY_TEST_ADDRESS_LIMIT_CHILD";

// The child's part; its exit code tells what failed.
int grow_under_the_address_limit() {
    std::atomic<bool> done = false;
    std::vector<std::thread> window;
    for (int t = 0; t < 24; ++t) {
        window.emplace_back([&] {
            const auto mine = kept_block(4096);
            while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    const auto finish = [&](int code) {
        done = true;
        for (auto& t : window) t.join();
        return code;
    };
    constexpr uint64_t GROWTH = 440 * MiB;
    {
        Bound bound;
        std::vector<std::vector<std::unique_ptr<char[]>>> kept(4);
        const auto take = [&](std::vector<std::unique_ptr<char[]>>& into) {
            size_t size = 64;
            for (uint64_t taken = 0; taken < GROWTH / 4; taken += size) {
                into.push_back(kept_block(size));
                size = size >= 64 * 1024 ? 64 : size * 2;
            }
        };
        std::atomic<bool> failed = false;
        std::vector<std::thread> readers;
        for (int t = 1; t < 4; ++t) {
            readers.emplace_back([&, t] {
                const Bound::Joined joined;
                try {
                    take(kept[size_t(t)]);
                } catch (const std::bad_alloc&) {
                    failed = true;
                }
            });
        }
        try {
            take(kept[0]);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        for (auto& t : readers) t.join();
        if (failed || bound.refused()) return finish(2);
    }
    {
        Bound bound;
        std::vector<std::unique_ptr<char[]>> kept;
        try {
            for (uint64_t taken = 0; taken < (uint64_t{3} << 30); taken += 64 * 1024)
                kept.push_back(kept_block(64 * 1024));
            return finish(3);
        } catch (const std::bad_alloc&) {
            if (!bound.refused()) return finish(4);
        }
    }
    return finish(0);
}

TEST(AddressRoom, AWorkTheLimitLeavesRoomForIsNotRefused) {
    if (std::getenv(ADDRESS_LIMIT_CHILD)) std::_Exit(grow_under_the_address_limit());
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow takes more address space than any limit";
#endif
    constexpr rlim_t LIMIT = rlim_t{2} << 30;
    rlimit held{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &held), 0);
    if (held.rlim_max != RLIM_INFINITY && held.rlim_max < LIMIT)
        GTEST_SKIP() << "the address space is limited below 2 GiB already";
    // Everything the child needs is made before it is forked.
    std::vector<std::string> env_texts = {std::string(ADDRESS_LIMIT_CHILD) + "=1"};
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("MALLOC_ARENA_MAX=")) env_texts.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& text : env_texts) env.push_back(text.data());
    env.push_back(nullptr);
    std::string name = "sheet_model_memory_test";
    std::string filter = "--gtest_filter=AddressRoom.AWorkTheLimitLeavesRoomForIsNotRefused";
    char* const argv[] = {name.data(), filter.data(), nullptr};
    const rlimit limit{LIMIT, held.rlim_max};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's test report is its exit code.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
        if (::setrlimit(RLIMIT_AS, &limit) == 0) ::execve("/proc/self/exe", argv, env.data());
        std::_Exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // 2: the work was refused; 3: nothing refused 3 GiB; 4: the heap ran out
    // before the bound refused.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MemAvailable, ReadsKibibytes) {
    EXPECT_EQ(mem_available("MemTotal: 5 kB\nMemAvailable:    12 kB\n"), 12u * 1024);
    EXPECT_EQ(mem_available("MemAvailable: 12"), std::nullopt);
    EXPECT_EQ(mem_available("MemFree: 12 kB\n"), std::nullopt);
}

}  // namespace
}  // namespace sheet_model::memory
