// The program's operator new and delete, which count every heap block at
// its usable size, and the bound that refuses blocks past the system's
// room while work that grows a workbook runs.
//
// The counting costs each block one look at the heap's header and one
// thread-local sum; the shared count is touched once each 64 KiB a thread
// takes or gives back, and a block of that size or more at once, so that
// threads reading one workbook together do not fight over it. A bound
// thread hands its count to the bound's count too, at the same steps.
#include "sheet-model/memory.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace sheet_model::memory {

namespace {

// Bytes a thread takes or gives back before its count is handed on.
constexpr int64_t STEP = int64_t{64} << 10;

// The heap blocks handed on by every thread.
constinit std::atomic<int64_t> g_total{0};
// What bound threads handed on while they were bound: taken less given
// back. A bound work's own growth, whatever other threads do meanwhile.
constinit std::atomic<int64_t> g_bound_total{0};
// Past this total a bound thread's allocation stops to look at the room;
// the largest figure while no bound holds.
constinit std::atomic<uint64_t> g_check_at{UINT64_MAX};

// A thread's count not yet handed on, handed on when the thread ends.
struct Local {
    int64_t delta = 0;
    ~Local() {
        g_total.fetch_add(delta, std::memory_order_relaxed);
        delta = 0;
    }
};
thread_local Local t_local;
// How deep the calling thread is in bounds and joins.
constinit thread_local int t_bound = 0;
// Set while the thread looks at the room: what it allocates then is
// counted but not checked again.
constinit thread_local bool t_asking = false;

// Hands on the calling thread's count not yet handed on, to the bound's
// count too while the thread is bound: what a thread took before it was
// bound is not the bound work's, and what it took while bound is even when
// the thread leaves the bound before its next step.
void hand_on_local() {
    Local& local = t_local;
    if (local.delta == 0) return;
    g_total.fetch_add(local.delta, std::memory_order_relaxed);
    if (t_bound > 0) g_bound_total.fetch_add(local.delta, std::memory_order_relaxed);
    local.delta = 0;
}

// The calling thread enters (or leaves) a bound or a join.
void bind() {
    if (t_bound == 0) hand_on_local();
    ++t_bound;
}
void unbind() {
    if (t_bound == 1) hand_on_local();
    --t_bound;
}

// The bound that holds, guarded by its mutex.
struct State {
    std::mutex mutex;
    bool active = false;
    const Room* room = nullptr;
    uint64_t reserve = 0;
    uint64_t base_allocated = 0;  // the heap when the bound was made
    uint64_t base_resident = 0;   // the process's resident bytes then
    uint64_t limit = 0;           // the heap may grow to this
    uint64_t next_ask = 0;        // the room is asked again past this
    uint64_t peak = 0;
    bool refused = false;
};

State& state() {
    static State s;
    return s;
}

uint64_t total_now() {
    const int64_t total = g_total.load(std::memory_order_relaxed);
    return total > 0 ? uint64_t(total) : 0;
}

// Reads a small kernel file into `buffer` with no allocation: the room is
// asked from inside operator new.
std::string_view read_small(const char* path, char* buffer, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return {buffer, got};
}

std::optional<uint64_t> parse_u64(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A figure of /proc/self/statm in bytes: field 0 is the address space the
// process has mapped, field 1 what of it is resident; 0 when it cannot be
// read.
uint64_t statm_bytes(int field) {
    char buffer[128];
    std::string_view text = read_small("/proc/self/statm", buffer, sizeof buffer);
    for (int f = 0; f < field; ++f) {
        const size_t space = text.find(' ');
        if (space == std::string_view::npos) return 0;
        text.remove_prefix(space + 1);
    }
    const uint64_t pages = parse_u64(text.substr(0, text.find_first_of(" \n"))).value_or(0);
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? pages * uint64_t(page) : 0;
}

uint64_t resident_bytes() {
    return statm_bytes(1);
}

// Sets the limit the heap may grow to from `now` bytes, with the lock
// held: what each count of the room leaves past the reserve. The system's
// count of touched pages already has the heap's touched growth taken from
// it; growth the program took but has not yet touched (a vector reserved
// ahead), `untouched`, is not, so it is held back from that count too. A
// count of what is taken has it all.
void set_limit(State& s, uint64_t now, uint64_t room, uint64_t taken_room, uint64_t untouched) {
    const auto spare = [](uint64_t left, uint64_t held) -> std::optional<uint64_t> {
        if (left == UINT64_MAX) return UINT64_MAX;
        if (left < held) return std::nullopt;
        return left - held;
    };
    const auto by_pages = spare(room, s.reserve + untouched);
    const auto by_taken = spare(taken_room, s.reserve);
    if (!by_pages || !by_taken) {
        // Nothing is left: the heap as it is now is already past it.
        s.limit = now - std::min<uint64_t>(now, 1);
    } else {
        const uint64_t left = std::min(*by_pages, *by_taken);
        s.limit = left > UINT64_MAX - now ? UINT64_MAX : now + left;
    }
    s.next_ask = now > UINT64_MAX - Bound::ASK_STEP ? UINT64_MAX : now + Bound::ASK_STEP;
    g_check_at.store(std::min(s.limit, s.next_ask), std::memory_order_relaxed);
}

// Asks the room and sets the limit, with the lock held.
void ask(State& s, uint64_t now) {
    t_asking = true;
    const uint64_t room = s.room->room();
    const uint64_t taken_room = s.room->taken_room();
    const uint64_t resident = room == UINT64_MAX ? 0 : resident_bytes();
    t_asking = false;
    const uint64_t grown = now > s.base_allocated ? now - s.base_allocated : 0;
    const uint64_t touched = resident > s.base_resident ? resident - s.base_resident : 0;
    set_limit(s, now, room, taken_room, grown > touched ? grown - touched : 0);
}

// The heap, now `now` bytes, would grow to `with` bytes, past the figure
// to check at: for a bound thread, asks the room when due and says whether
// the block that takes it there must be refused.
bool refuse(uint64_t now, uint64_t with) {
    if (t_bound == 0 || t_asking) return false;
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.active) return false;
    s.peak = std::max(s.peak, now);
    // Past the limit the room is asked once more before refusing: other
    // programs may have given memory back since the last ask.
    if (with >= s.next_ask || with > s.limit) ask(s, now);
    if (with <= s.limit) return false;
    s.refused = true;
    return true;
}

// A large block is weighed before it is taken: the heap need not be asked
// for a block that would be refused.
void weigh(size_t size) {
    if (t_bound == 0 || size < size_t(STEP)) return;
    const int64_t total = g_total.load(std::memory_order_relaxed) + t_local.delta;
    const uint64_t now = total > 0 ? uint64_t(total) : 0;
    const uint64_t with = size > UINT64_MAX - now ? UINT64_MAX : now + size;
    if (with > g_check_at.load(std::memory_order_relaxed) && refuse(now, with)) throw std::bad_alloc();
}

// Counts a block taken; frees it and fails when the bound refuses it.
void count_new(void* p) {
    const auto bytes = int64_t(::malloc_usable_size(p));
    Local& local = t_local;
    local.delta += bytes;
    if (local.delta < STEP) return;
    const int64_t handed = local.delta;
    local.delta = 0;
    const int64_t total = g_total.fetch_add(handed, std::memory_order_relaxed) + handed;
    if (t_bound > 0) g_bound_total.fetch_add(handed, std::memory_order_relaxed);
    if (total <= 0 || uint64_t(total) <= g_check_at.load(std::memory_order_relaxed)) return;
    if (!refuse(uint64_t(total), uint64_t(total))) return;
    g_total.fetch_sub(bytes, std::memory_order_relaxed);
    g_bound_total.fetch_sub(bytes, std::memory_order_relaxed);  // a refused thread is bound
    std::free(p);
    throw std::bad_alloc();
}

void count_delete(void* p) {
    if (!p) return;
    Local& local = t_local;
    local.delta -= int64_t(::malloc_usable_size(p));
    if (local.delta > -STEP) return;
    g_total.fetch_add(local.delta, std::memory_order_relaxed);
    if (t_bound > 0) g_bound_total.fetch_add(local.delta, std::memory_order_relaxed);
    local.delta = 0;
}

void* take(size_t size) {
    weigh(size);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    count_new(p);
    return p;
}

void* take_aligned(size_t size, std::align_val_t align) {
    const size_t a = std::max(size_t(align), sizeof(void*));
    weigh(size);
    void* p = nullptr;
    if (::posix_memalign(&p, a, size == 0 ? a : size) != 0) throw std::bad_alloc();
    count_new(p);
    return p;
}

void give(void* p) noexcept {
    count_delete(p);
    std::free(p);
}

// ---- the kernel's files ----

std::string_view trim_blank(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of `key` in a memory.stat text ("key value" lines).
std::optional<uint64_t> stat_value(std::string_view stat, std::string_view key) {
    size_t at = 0;
    while (at < stat.size()) {
        size_t end = stat.find('\n', at);
        if (end == std::string_view::npos) end = stat.size();
        const std::string_view line = stat.substr(at, end - at);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return parse_u64(trim_blank(line.substr(key.size() + 1)));
        at = end + 1;
    }
    return std::nullopt;
}

// The largest limit that is one: cgroup v1 states no limit as the largest
// page-aligned 63-bit number.
constexpr uint64_t MAX_LIMIT = uint64_t{1} << 62;

std::string file_text(const std::string& path) {
    char buffer[4096];
    return std::string(read_small(path.c_str(), buffer, sizeof buffer));
}

// Bounds the C library's heaps at the program's start under a limit on
// the address space (see heaps_for_address_limit). The environment's own
// choice stands.
[[maybe_unused]] const bool g_heaps_bounded = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "arena_max")))
        return false;
    return ::mallopt(M_ARENA_MAX, heaps_for_address_limit(uint64_t(limit.rlim_cur))) == 1;
}();

}  // namespace

uint64_t allocated() {
    return total_now();
}

int64_t taken_while_bound() {
    return g_bound_total.load(std::memory_order_relaxed);
}

std::optional<uint64_t> mem_available(std::string_view meminfo) {
    constexpr std::string_view KEY = "MemAvailable:";
    size_t at = 0;
    while (at < meminfo.size() && !meminfo.substr(at).starts_with(KEY)) {
        at = meminfo.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    if (at >= meminfo.size()) return std::nullopt;
    std::string_view line = meminfo.substr(at + KEY.size());
    line = line.substr(0, line.find('\n'));
    const size_t digits = line.find_first_not_of(' ');
    if (digits == std::string_view::npos) return std::nullopt;
    line.remove_prefix(digits);
    const size_t end = line.find_first_not_of("0123456789");
    // The kernel states it in kibibytes ("kB").
    if (end == std::string_view::npos || line.substr(end) != " kB") return std::nullopt;
    const auto kib = parse_u64(line.substr(0, end));
    if (!kib || *kib > UINT64_MAX / 1024) return std::nullopt;
    return *kib * 1024;
}

std::optional<uint64_t> group_room(std::string_view limit, std::string_view usage,
                                   std::string_view stat) {
    const auto max = parse_u64(trim_blank(limit));
    if (!max || *max > MAX_LIMIT) return std::nullopt;
    uint64_t used = parse_u64(trim_blank(usage)).value_or(0);
    // Clean file pages are given back before the group's processes are
    // ended. cgroup v2 names them "file", v1 "total_cache" for the group
    // and those below it ("cache" for the group alone).
    const auto value = [&](std::string_view v2, std::string_view v1) -> uint64_t {
        if (auto v = stat_value(stat, v2)) return *v;
        if (auto v = stat_value(stat, std::string("total_") + std::string(v1))) return *v;
        return stat_value(stat, v1).value_or(0);
    };
    uint64_t file = value("file", "cache");
    const uint64_t held = value("file_dirty", "dirty") + value("file_writeback", "writeback") +
                          value("shmem", "shmem");
    file = file > held ? file - held : 0;
    used = used > file ? used - file : 0;
    return used < *max ? *max - used : 0;
}

std::optional<uint64_t> address_limit(std::string_view limits) {
    // "Max address space   <soft>   <hard>   bytes"
    constexpr std::string_view KEY = "Max address space";
    size_t at = 0;
    while (at < limits.size() && !limits.substr(at).starts_with(KEY)) {
        at = limits.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    if (at >= limits.size()) return std::nullopt;
    std::string_view soft = limits.substr(at + KEY.size());
    soft = soft.substr(0, soft.find('\n'));
    const size_t start = soft.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    soft.remove_prefix(start);
    return parse_u64(soft.substr(0, soft.find(' ')));
}

std::optional<uint64_t> address_room(uint64_t limit, std::string_view statm, uint64_t page_size) {
    const auto pages = parse_u64(statm.substr(0, statm.find_first_of(" \n")));
    if (!pages || page_size == 0 || *pages > UINT64_MAX / page_size) return std::nullopt;
    const uint64_t mapped = *pages * page_size;
    return mapped < limit ? limit - mapped : 0;
}

int heaps_for_address_limit(uint64_t limit) {
    return int(std::clamp<uint64_t>(limit / (uint64_t{512} << 20), 1, 8));
}

SystemRoom::SystemRoom(const std::filesystem::path& root)
    : meminfo_((root / "proc/meminfo").string()),
      limits_(root == "/" ? "" : (root / "proc/self/limits").string()),
      statm_((root / "proc/self/statm").string()) {
    // Each line of /proc/self/cgroup is "id:controllers:path": id 0 with
    // no controllers for the unified hierarchy (cgroup v2), whose groups
    // state their limit in memory.max and their use in memory.current; a
    // line naming the memory controller for cgroup v1, whose groups state
    // them in memory.limit_in_bytes and memory.usage_in_bytes.
    const std::string groups = file_text((root / "proc/self/cgroup").string());
    const std::filesystem::path mounts = root / "sys/fs/cgroup";
    std::string_view lines = groups;
    while (!lines.empty()) {
        const size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::filesystem::path mount;
        const char* limit = "memory.max";
        const char* usage = "memory.current";
        if (line.substr(0, first) == "0" && controllers.empty()) {
            mount = mounts;
        } else {
            bool memory = false;
            for (size_t at = 0; at <= controllers.size();) {
                const size_t comma = std::min(controllers.find(',', at), controllers.size());
                memory = memory || controllers.substr(at, comma - at) == "memory";
                at = comma + 1;
            }
            if (!memory) continue;
            mount = mounts / "memory";
            limit = "memory.limit_in_bytes";
            usage = "memory.usage_in_bytes";
        }
        // The group and each group above it up to the mount's own. A path
        // outside the mount (a group of another namespace) leaves the
        // mount's own group to look at.
        std::filesystem::path rel =
            std::filesystem::path(line.substr(second + 1)).relative_path().lexically_normal();
        if (!rel.empty() && *rel.begin() == "..") rel.clear();
        while (true) {
            const std::filesystem::path dir = (mount / rel).lexically_normal();
            std::string text = file_text((dir / limit).string());
            if (const auto max = parse_u64(trim_blank(text)); max && *max <= MAX_LIMIT)
                groups_.push_back(
                    {std::move(text), (dir / usage).string(), (dir / "memory.stat").string()});
            if (rel.empty() || rel == ".") break;
            rel = rel.parent_path();
        }
    }
}

uint64_t SystemRoom::room() const {
    char buffer[8192];
    uint64_t available = UINT64_MAX;
    if (const auto bytes = mem_available(read_small(meminfo_.c_str(), buffer, sizeof buffer)))
        available = *bytes;
    for (const Limited& group : groups_) {
        char usage[64];
        const std::string_view used = read_small(group.usage.c_str(), usage, sizeof usage);
        const std::string_view stat = read_small(group.stat.c_str(), buffer, sizeof buffer);
        if (const auto room = group_room(group.limit, used, stat))
            available = std::min(available, *room);
    }
    return available;
}

uint64_t SystemRoom::taken_room() const {
    std::optional<uint64_t> limit;
    if (limits_.empty()) {
        // This process's own limit: the kernel's answer costs far less
        // than its limits file.
        rlimit own{};
        if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_cur != RLIM_INFINITY)
            limit = uint64_t(own.rlim_cur);
    } else {
        char limits[4096];
        limit = address_limit(read_small(limits_.c_str(), limits, sizeof limits));
    }
    if (!limit) return UINT64_MAX;
    char statm[128];
    const long page = ::sysconf(_SC_PAGESIZE);
    return address_room(*limit, read_small(statm_.c_str(), statm, sizeof statm),
                        page > 0 ? uint64_t(page) : 4096)
        .value_or(UINT64_MAX);
}

const Room& system() {
    static const SystemRoom room;
    return room;
}

Bound::Bound(const Room& room) {
    State& s = state();
    // The room is asked before the lock is taken: a room of the tests'
    // may allocate.
    const uint64_t first = room.room();
    const uint64_t first_taken = room.taken_room();
    const uint64_t resident = resident_bytes();
    const std::lock_guard lock(s.mutex);
    outer_ = !s.active;
    bind();
    if (!outer_) return;
    const uint64_t now = total_now();
    s.active = true;
    s.room = &room;
    s.refused = false;
    const uint64_t least = std::min(first, first_taken);
    s.reserve = std::clamp(least == UINT64_MAX ? MAX_RESERVE : least / 8, MIN_RESERVE, MAX_RESERVE);
    s.base_allocated = now;
    s.base_resident = resident;
    s.peak = now;
    set_limit(s, now, first, first_taken, 0);
}

Bound::~Bound() {
    unbind();
    if (!outer_) return;
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.active = false;
    s.room = nullptr;
    g_check_at.store(UINT64_MAX, std::memory_order_relaxed);
}

bool Bound::refused() const {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.refused;
}

uint64_t Bound::peak_growth() const {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const uint64_t peak = std::max(s.peak, total_now());
    return peak > s.base_allocated ? peak - s.base_allocated : 0;
}

Bound::Joined::Joined() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    joined_ = s.active;
    if (joined_) bind();
}

Bound::Joined::~Joined() {
    if (joined_) unbind();
}

bool bound() {
    return t_bound > 0;
}

void give_back_free_memory() {
    (void)::malloc_trim(0);
}

}  // namespace sheet_model::memory

// ---- the program's operator new and delete ----

void* operator new(size_t size) {
    return sheet_model::memory::take(size);
}
void* operator new[](size_t size) {
    return sheet_model::memory::take(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return sheet_model::memory::take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return sheet_model::memory::take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(size_t size, std::align_val_t align) {
    return sheet_model::memory::take_aligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align) {
    return sheet_model::memory::take_aligned(size, align);
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return sheet_model::memory::take_aligned(size, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return sheet_model::memory::take_aligned(size, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept {
    sheet_model::memory::give(p);
}
void operator delete[](void* p) noexcept {
    sheet_model::memory::give(p);
}
void operator delete(void* p, size_t) noexcept {
    sheet_model::memory::give(p);
}
void operator delete[](void* p, size_t) noexcept {
    sheet_model::memory::give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    sheet_model::memory::give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    sheet_model::memory::give(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    sheet_model::memory::give(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    sheet_model::memory::give(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    sheet_model::memory::give(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    sheet_model::memory::give(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    sheet_model::memory::give(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    sheet_model::memory::give(p);
}
