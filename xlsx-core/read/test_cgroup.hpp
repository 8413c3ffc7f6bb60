// Test helpers for reads under a real memory limit: a child of the
// process's own memory control group with a limit of its own, where the
// machine lets a test make one (cgroup v1's memory hierarchy, or v2 with
// the memory controller handed to child groups), and a workbook of many
// numbers that needs far more memory than its file's size.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "xlsx-core/read/test_zip.hpp"

namespace xlsx_core::read::testing {

namespace cgroup_detail {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` with one write, as the kernel's control files want it;
// false with errno set when refused.
inline bool write_text(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int err = errno;
    ::close(fd);
    errno = err;
    return n == static_cast<ssize_t>(text.size());
}

}  // namespace cgroup_detail

// A child memory group, removed when dropped (this process moved back to
// where it was if it entered). Processes moved in must have ended by then.
class ChildGroup {
  public:
    // A group limited to `limit` bytes, or a sentence telling why none can
    // be made here.
    static std::expected<std::unique_ptr<ChildGroup>, std::string> make(uint64_t limit) {
        using cgroup_detail::read_text;
        using cgroup_detail::write_text;
        const std::string lines = read_text("/proc/self/cgroup");
        std::filesystem::path parent;
        std::string limit_file;
        size_t at = 0;
        while (at < lines.size()) {
            size_t end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            const std::string line = lines.substr(at, end - at);
            at = end + 1;
            const size_t first = line.find(':');
            const size_t second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (("," + controllers + ",").find(",memory,") != std::string::npos) {
                parent = std::filesystem::path("/sys/fs/cgroup/memory") / path.substr(1);
                limit_file = "memory.limit_in_bytes";
                break;
            }
            if (line.substr(0, first) == "0" && controllers.empty() && parent.empty()) {
                parent = std::filesystem::path("/sys/fs/cgroup") / path.substr(1);
                limit_file = "memory.max";
            }
        }
        if (parent.empty() || !std::filesystem::exists(parent / "cgroup.procs"))
            return std::unexpected("this process is in no memory control group the test can see");
        if (limit_file == "memory.max") {
            if (read_text(parent / "cgroup.controllers").find("memory") == std::string::npos)
                return std::unexpected("cgroup v2 without the memory controller at " +
                                       parent.string());
            if (read_text(parent / "cgroup.subtree_control").find("memory") == std::string::npos &&
                !write_text(parent / "cgroup.subtree_control", "+memory"))
                return std::unexpected("cannot hand the memory controller to child groups of " +
                                       parent.string() + ": " + std::strerror(errno));
        }
        static std::atomic<int> made = 0;
        const auto dir = parent / ("ledgra-test-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(made.fetch_add(1)));
        if (::mkdir(dir.c_str(), 0755) != 0)
            return std::unexpected("cannot make a control group under " + parent.string() +
                                   ": " + std::strerror(errno));
        std::unique_ptr<ChildGroup> group(new ChildGroup(parent, dir));
        if (!write_text(dir / limit_file, std::to_string(limit)))
            return std::unexpected("cannot set the limit of " + dir.string() + ": " +
                                   std::strerror(errno));
        if (limit_file == "memory.max") (void)write_text(dir / "memory.swap.max", "0");
        return group;
    }

    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;
    ~ChildGroup() {
        if (entered_) leave();
        (void)::rmdir(dir_.c_str());
    }

    // Moves process `pid` (this one by default) into the group; false when
    // the kernel refuses.
    [[nodiscard]] bool enter(pid_t pid = ::getpid()) {
        const bool moved = cgroup_detail::write_text(dir_ / "cgroup.procs", std::to_string(pid));
        if (moved && pid == ::getpid()) entered_ = true;
        return moved;
    }
    // Moves this process back into the group it came from.
    void leave() {
        if (cgroup_detail::write_text(parent_ / "cgroup.procs", std::to_string(::getpid())))
            entered_ = false;
    }

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  private:
    ChildGroup(std::filesystem::path parent, std::filesystem::path dir)
        : parent_(std::move(parent)), dir_(std::move(dir)) {}

    std::filesystem::path parent_, dir_;
    bool entered_ = false;
};

// A package of one sheet of `rows` rows of `cols` numbers each (at most
// 26), as a program writes them: some 45 bytes of memory a cell once
// read, for a byte or two of file.
inline std::string numbers_workbook(uint32_t rows, uint32_t cols) {
    cols = std::min<uint32_t>(cols, 26);
    std::string data(size_t{rows} * (cols * 34 + 32), '\0');
    char* out = data.data();
    const auto put = [&](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    const auto number = [&](uint32_t n) { out = std::to_chars(out, out + 10, n).ptr; };
    for (uint32_t r = 1; r <= rows; ++r) {
        put("<row r=\"");
        number(r);
        put("\">");
        for (uint32_t c = 0; c < cols; ++c) {
            put("<c r=\"");
            *out++ = static_cast<char>('A' + c);
            number(r);
            put("\"><v>");
            number((r * 7 + c) % 1000);
            put(".5</v></c>");
        }
        put("</row>");
    }
    data.resize(static_cast<size_t>(out - data.data()));
    return Package::standard({{"Sheet1", sheet_xml(data)}}).zip();
}

}  // namespace xlsx_core::read::testing
