// The memory the program really holds, and a bound on it while work that
// grows a workbook runs.
//
// Every block the program takes through operator new is counted at its
// real size (the heap's usable size of the block), so `allocated()` is what
// the program holds on its heap, not an estimate. Work that can grow a
// workbook without bound (reading a file, recalculating, sorting, filling,
// pasting, a script run) runs under a `Bound`: while one lives, an
// allocation on a thread bound to it that would take the heap past the
// room the system leaves (less a reserve) fails with std::bad_alloc, which
// the work's owner turns into "not enough memory to ..." and undoes. The
// system is asked for its room when the bound is made and again each
// ASK_STEP bytes the heap grows, so that memory taken by anything else
// (other programs, the process's own mappings) is seen as it goes.
//
// Threads that are not bound (the window's, the updater's) are counted but
// never refused: they cannot undo what they were doing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sheet_model::memory {

// Bytes of the heap blocks the program holds now, taken through operator
// new, at their usable sizes. Each thread hands its count on in steps of
// up to 64 KiB, so the figure may lag by that much per thread.
[[nodiscard]] uint64_t allocated();

// Bytes the threads bound to a bound (its own and those joined to it) took
// while they were bound, less what they gave back then, over the
// program's life. Its change over a bound work is what the work's own
// threads took and kept, whatever other threads take and give back
// meanwhile; it lags as allocated() does. A bound thread that gives back a
// block older than the work lowers it by that block: the heap did shrink,
// by what was there before the work, which the work cannot raise.
[[nodiscard]] int64_t taken_while_bound();

// What the process may still take from the system, in two counts. Safe
// from any thread; it may be asked with a bound's lock held, so it must not
// allocate through operator new on a bound thread (it runs with checking
// paused).
class Room {
  public:
    virtual ~Room() = default;
    // Bytes the process may still take before the system ends it, counted
    // as the system counts memory: a page once it is touched. UINT64_MAX
    // when nothing bounds it.
    [[nodiscard]] virtual uint64_t room() const = 0;
    // Bytes the process may still take counted as they are taken, touched
    // or not, as a limit on the address space counts them. UINT64_MAX when
    // nothing bounds it.
    [[nodiscard]] virtual uint64_t taken_room() const { return UINT64_MAX; }
};

// The room the kernel states, read from its files at each ask. room(): the
// machine's MemAvailable (/proc/meminfo), or less where the process's
// memory control group, or a group above it, has a limit that leaves less.
// A group's clean file pages (its page cache less dirty, written-back and
// shared-memory pages) count as room: the kernel gives them back before it
// ends a process. Without a readable /proc/meminfo the machine states no
// figure and only the groups bound the room. taken_room(): what a limit on
// the process's address space (RLIMIT_AS) leaves of it (see address_room).
// `root` stands for the file system's root (tests give a folder of their
// own, whose proc/self/limits states the limit).
class SystemRoom final : public Room {
  public:
    explicit SystemRoom(const std::filesystem::path& root = "/");
    [[nodiscard]] uint64_t room() const override;
    [[nodiscard]] uint64_t taken_room() const override;

  private:
    struct Limited {
        std::string limit;  // the limit's text, read once
        std::string usage;  // paths of the files read at each ask
        std::string stat;
    };
    std::string meminfo_;
    std::vector<Limited> groups_;
    std::string limits_;  // empty: this process's own limit, asked of the kernel
    std::string statm_;
};

// The room of the system this process runs on, found once.
[[nodiscard]] const Room& system();

// MemAvailable of a /proc/meminfo text, in bytes.
[[nodiscard]] std::optional<uint64_t> mem_available(std::string_view meminfo);
// The room a control group's memory limit leaves: the limit ("max", or a
// number of bytes above 2^62, is none) less what the group uses that it
// cannot give back, its usage less its clean file pages as its memory.stat
// text states them (cgroup v2: file - file_dirty - file_writeback - shmem;
// v1: total_cache - total_dirty - total_writeback - total_shmem, or the
// same keys without "total_"). Nothing when there is no limit or the texts
// do not read.
[[nodiscard]] std::optional<uint64_t> group_room(std::string_view limit, std::string_view usage,
                                                 std::string_view stat);

// The soft limit on the address space a /proc/self/limits text states
// ("Max address space"); nothing when it states none ("unlimited") or does
// not read.
[[nodiscard]] std::optional<uint64_t> address_limit(std::string_view limits);
// The room a limit of `limit` bytes on the address space leaves: the limit
// less the address space the process has mapped (the first figure of a
// /proc/self/statm text, in pages of `page_size` bytes). Every mapping
// counts, as the kernel counts it when the heap asks for more: reserved
// address space nothing may use but its owner is taken (a thread's stack,
// the reserve of another thread's heap). Nothing when the text does not
// read.
[[nodiscard]] std::optional<uint64_t> address_room(uint64_t limit, std::string_view statm,
                                                   uint64_t page_size);

// Under a limit on the address space the C library's heap would reserve
// 64 MiB of it for each thread that allocates, up to eight a core: a
// window's threads (its drawing's, the reader's) would take most of a
// limit of a few gibibytes and leave the heap none to grow by. At the
// program's start, when such a limit holds and the environment does not
// set it, the number of heaps is bounded so that their reserves take at
// most an eighth of the limit (one heap a 512 MiB, from 1 to 8); threads
// past it share them. The bound for a limit of `limit` bytes.
[[nodiscard]] int heaps_for_address_limit(uint64_t limit);

// A bound on the heap while work runs. The thread that makes it is bound
// to it until it ends; other threads doing the same work join it with a
// `Joined` of their own. Bounds nest: an inner one on the same thread
// changes nothing. One bound holds at a time in the process; a second
// thread's bound while one holds is joined to it.
class Bound {
  public:
    explicit Bound(const Room& room = system());
    ~Bound();
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

    // Whether an allocation was refused under this bound (the work may have
    // caught the failure on its way out).
    [[nodiscard]] bool refused() const;
    // The heap's growth since the bound was made, at its highest.
    [[nodiscard]] uint64_t peak_growth() const;

    // Binds the calling thread to the bound that holds, if any, while it
    // lives. For threads a bound work starts.
    class Joined {
      public:
        Joined();
        ~Joined();
        Joined(const Joined&) = delete;
        Joined& operator=(const Joined&) = delete;

      private:
        bool joined_;
    };

    // Heap growth between two asks of the room.
    static constexpr uint64_t ASK_STEP = uint64_t{32} << 20;
    // What must stay free of the room: an eighth of the room when the bound
    // is made, within these. It covers what the process takes beside its
    // heap blocks (fragments the heap keeps, stacks, the drawing's buffers)
    // and leaves it room to go on once the work is dropped.
    static constexpr uint64_t MIN_RESERVE = uint64_t{48} << 20;
    static constexpr uint64_t MAX_RESERVE = uint64_t{1} << 30;

  private:
    bool outer_;
};

// Whether the calling thread is bound now.
[[nodiscard]] bool bound();

// Hands the heap's free pages back to the system: work ended for want of
// memory leaves the program, and its control group, the room it took.
void give_back_free_memory();

}  // namespace sheet_model::memory
