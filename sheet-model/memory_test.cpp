#include "sheet-model/memory.hpp"
#include "sheet-model/test_room.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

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
}

TEST(MemAvailable, ReadsKibibytes) {
    EXPECT_EQ(mem_available("MemTotal: 5 kB\nMemAvailable:    12 kB\n"), 12u * 1024);
    EXPECT_EQ(mem_available("MemAvailable: 12"), std::nullopt);
    EXPECT_EQ(mem_available("MemFree: 12 kB\n"), std::nullopt);
}

}  // namespace
}  // namespace sheet_model::memory
