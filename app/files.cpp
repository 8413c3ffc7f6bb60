/*
 * Reads and replaces whole files through POSIX descriptors, turning errno values into messages
 * that name the path. Fd owns each file's descriptor, so early returns release it. Reading fills
 * one buffer of at most the limit plus one byte. Replacing resolves a link, checks permission,
 * then writes, flushes and closes a temporary file before renaming it; the destination is
 * untouched until that last step. No state is kept between calls.
 */
#include "app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sheet-model/unicode.hpp"

namespace app::files {

namespace {

namespace fs = std::filesystem;

// Takes the error as a value, so callers read errno before the string work here can change it.
std::string failure(const fs::path& path, int error) {
    return sheet_model::unicode::valid_utf8(path.string()) + ": " + std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now, reporting a failure (a delayed write error shows here).
    [[nodiscard]] int close() {
        const int rc = ::close(fd_);
        // Keeps the destructor from closing the number again, which by then could belong to
        // another open file.
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the bytes: if 3 of 10 are accepted, the loop goes on with
        // the remaining 7.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Saving over a symbolic link saves into the file it names, as writing in
// place would, rather than replacing the link by a file of its own.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    auto target = fs::weakly_canonical(path, ec);
    // If the link cannot be resolved, the path is used as given; the error_code overloads report
    // failure without throwing.
    return ec ? path : target;
}

}  // namespace

std::optional<Identity> identify(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
    return Identity{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::expected<std::string, std::string> read_whole(const fs::path& path, std::size_t max_bytes) {
    const auto too_large = [&] {
        constexpr std::size_t mib = 1024 * 1024;
        const std::string limit = max_bytes % mib == 0 ? std::to_string(max_bytes / mib) + " MB"
                                                       : std::to_string(max_bytes) + " bytes";
        return sheet_model::unicode::valid_utf8(path.string()) + ": the file is larger than " +
               limit;
    };
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(failure(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure(path, errno));
    // Opening a directory read-only succeeds, so it has to be refused explicitly.
    if (S_ISDIR(st.st_mode)) return std::unexpected(failure(path, EISDIR));
    if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > max_bytes) {
        return std::unexpected(too_large());
    }
    // The size can be wrong (a growing file, a device): the read itself
    // stops one byte past the limit.
    std::string out;
    // The extra byte tells a file that just fits from one that is too large. With no reported size
    // and a limit of 8, the buffer is 9 bytes: a ninth byte read proves the excess. When the
    // reported size is right, the spare byte lets the final read see the end without growing the
    // buffer.
    out.resize(std::min<std::size_t>(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096,
                                     max_bytes) +
               1);
    std::size_t used = 0;
    while (true) {
        if (used == out.size()) {
            if (out.size() > max_bytes) break;
            // Doubles up to the cap: 4097, then 8194, and so on, never past max_bytes + 1.
            out.resize(std::min(out.size() * 2, max_bytes + 1));
        }
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure(path, errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > max_bytes) return std::unexpected(too_large());
    out.resize(used);
    return out;
}

std::expected<void, std::string> replace_contents(const fs::path& requested,
                                                  std::string_view bytes) {
    const fs::path path = resolved(requested);
    // A file the user may not write is not replaced behind its back.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        return std::unexpected(failure(requested, errno));
    }
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    // Keeps the permission bits with setuid, setgid and sticky, dropping the file type. A new file
    // starts from 0666, which the umask narrows.
    const mode_t mode = existed ? (st.st_mode & 07777) : 0666;
    // A bare name such as "f.txt" has no parent. The temporary file must share the target's
    // directory because rename cannot cross file systems.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");

    fs::path temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp =
            dir / (".ledgra-saving-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        // O_EXCL refuses a name already taken, so an existing file is never overwritten; EEXIST
        // moves on to the next number.
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST) return std::unexpected(failure(requested, errno));
    }
    if (raw < 0) return std::unexpected(failure(requested, EEXIST));
    Fd fd(raw);
    const auto fail = [&](int error) {
        ::unlink(temp.c_str());
        return std::unexpected(failure(requested, error));
    };
    // The umask also narrowed the mode given to open, so the old file's exact bits are set again.
    if (existed) (void)::fchmod(fd.get(), mode);
    // Flushed before the rename, so that the final name does not come to refer to data that has
    // yet to reach the disk.
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // Makes the rename itself durable where the file system allows it.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace app::files
