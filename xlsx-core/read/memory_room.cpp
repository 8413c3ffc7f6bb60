// The memory a read may take: the system's room as the kernel states it
// (the machine's available memory and the limits of the process's control
// groups), and the count a read keeps of what its workbook holds, checked
// against that room as the read goes on.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

HeldMemory::HeldMemory(uint64_t available, const MemoryRoom* room)
    : available_(available),
      room_(room),
      reserve_(std::clamp(available / 8, MIN_RESERVE, MAX_RESERVE)) {}

void HeldMemory::check_room() const {
    if (room_->room() < reserve_) throw std::bad_alloc();
}

namespace detail {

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
    const auto kib = parse_u64(line.substr(0, end));
    // The kernel states it in kibibytes ("kB").
    if (!kib || end == std::string_view::npos || line.substr(end) != " kB" ||
        *kib > UINT64_MAX / 1024)
        return std::nullopt;
    return *kib * 1024;
}

namespace {

// A small file's text (a few hundred bytes in /proc or /sys), read without
// the standard streams' locale machinery; nothing when it cannot be read.
std::optional<std::string> small_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::nullopt;
    std::string text(8192, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    return text;
}

// A whole decimal number of bytes, around white space.
std::optional<uint64_t> byte_count(std::string_view text) {
    return parse_u64(detail::trim(text));
}

// The value of `key` in a memory.stat text ("key value" lines).
std::optional<uint64_t> stat_value(std::string_view stat, std::string_view key) {
    size_t at = 0;
    while (at < stat.size()) {
        size_t end = stat.find('\n', at);
        if (end == std::string_view::npos) end = stat.size();
        const std::string_view line = stat.substr(at, end - at);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return byte_count(line.substr(key.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

// The largest limit that is one: cgroup v1 states no limit as the largest
// page-aligned 63-bit number.
constexpr uint64_t MAX_LIMIT = uint64_t{1} << 62;

}  // namespace

std::optional<uint64_t> group_room(std::string_view limit, std::string_view usage,
                                   std::string_view stat) {
    const auto max = byte_count(limit);
    if (!max || *max > MAX_LIMIT) return std::nullopt;
    uint64_t used = byte_count(usage).value_or(0);
    // File pages not recently used are given back as the group needs room.
    const auto inactive = stat_value(stat, "inactive_file");
    const auto inactive_total = stat_value(stat, "total_inactive_file");
    const uint64_t reclaimable = inactive_total.value_or(inactive.value_or(0));
    used = used > reclaimable ? used - reclaimable : 0;
    return used < *max ? *max - used : 0;
}

SystemRoom::SystemRoom(const std::filesystem::path& root)
    : meminfo_(root / "proc/meminfo"), physical_(root == "/") {
    // Each line of /proc/self/cgroup is "id:controllers:path": id 0 with
    // no controllers for the unified hierarchy (cgroup v2), whose groups
    // state their limit in memory.max and their use in memory.current; a
    // line naming the memory controller for cgroup v1, whose groups state
    // them in memory.limit_in_bytes and memory.usage_in_bytes.
    const auto groups = small_file(root / "proc/self/cgroup");
    if (!groups) return;
    const std::filesystem::path mounts = root / "sys/fs/cgroup";
    std::string_view lines = *groups;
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
            if (auto text = small_file(dir / limit)) {
                if (const auto max = byte_count(*text); max && *max <= MAX_LIMIT)
                    groups_.push_back({std::move(*text), dir / usage, dir / "memory.stat"});
            }
            if (rel.empty() || rel == ".") break;
            rel = rel.parent_path();
        }
    }
}

uint64_t SystemRoom::room() const {
    uint64_t available = UINT64_MAX;
    if (const auto meminfo = small_file(meminfo_)) {
        if (const auto bytes = mem_available(*meminfo)) available = *bytes;
    }
    if (available == UINT64_MAX && physical_) {
        const long pages = ::sysconf(_SC_AVPHYS_PAGES);
        const long page = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) available = uint64_t(pages) * uint64_t(page);
    }
    for (const Limited& group : groups_) {
        const auto used = small_file(group.usage);
        const auto stat = small_file(group.stat);
        const auto room = group_room(group.limit, used.value_or(""), stat.value_or(""));
        if (room) available = std::min(available, *room);
    }
    return available;
}

uint64_t available_memory(const std::filesystem::path& root) {
    return SystemRoom(root).room();
}

void give_back_free_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

}  // namespace detail

}  // namespace xlsx_core::read
