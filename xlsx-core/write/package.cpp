// Assembling the package: the entries in their fixed order, each deflated
// into a zip archive with a fixed time stamp, written beside the target and
// moved over it only once it is complete and on disk.
#include <fcntl.h>
#include <isa-l/crc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "xlsx-core/write.hpp"
#include "xlsx-core/write/deflate.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::Sheet;
using sheet_model::Workbook;

std::string package_rels() {
    std::string out(detail::XML_DECL);
    out += "<Relationships xmlns=\"";
    out += detail::NS_PKG_REL;
    out += "\"><Relationship Id=\"rId1\" Type=\"";
    out += detail::NS_DOC_REL;
    out += "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    return out;
}

PartText PartText::whole(std::string text) {
    return {1, [text = std::move(text)](size_t, std::string& out) { out += text; }};
}

std::string PartText::joined() const {
    std::string out;
    for (size_t k = 0; k < count; ++k) write(k, out);
    return out;
}

std::string PackageEntry::text() const {
    return make().joined();
}

std::vector<PackageEntry> package_entries(const Workbook& wb, const SharedStrings& strings,
                                          const Styles& styles) {
    const size_t sheet_count = wb.sheets.size();
    std::vector<size_t> noted;
    size_t table_count = 0;
    for (size_t i = 0; i < sheet_count; ++i) {
        if (!wb.sheets[i].notes.empty()) noted.push_back(i + 1);
        table_count += wb.sheets[i].tables.size();
    }

    std::vector<PackageEntry> entries;
    // Most parts are one piece of text.
    const auto add = [&entries](std::string name, auto make) {
        entries.push_back({std::move(name), [make] { return PartText::whole(make()); }});
    };
    add("[Content_Types].xml", [=] { return content_types(sheet_count, noted, table_count); });
    add("_rels/.rels", [] { return package_rels(); });
    add("xl/workbook.xml", [&wb] { return workbook_xml(wb); });
    add("xl/_rels/workbook.xml.rels", [=] { return workbook_rels(sheet_count); });
    add("xl/styles.xml", [&styles] { return styles.to_xml(); });
    entries.push_back({"xl/sharedStrings.xml", [&strings] { return strings.to_part(); }});

    size_t next_table = 1;
    for (size_t i = 0; i < sheet_count; ++i) {
        const Sheet& sheet = wb.sheets[i];
        const size_t n = i + 1;
        const std::string num = std::to_string(n);
        const bool has_notes = !sheet.notes.empty();
        std::vector<size_t> table_numbers;
        for (size_t k = 0; k < sheet.tables.size(); ++k) table_numbers.push_back(next_table++);

        entries.push_back(
            {"xl/worksheets/sheet" + num + ".xml", [&sheet, &strings, &styles, has_notes] {
                 return worksheet_part(sheet, strings, styles, has_notes, sheet.tables.size());
             }});
        if (has_notes || !table_numbers.empty()) {
            add("xl/worksheets/_rels/sheet" + num + ".xml.rels", [n, has_notes, table_numbers] {
                return sheet_rels_xml(n, has_notes, table_numbers);
            });
        }
        if (has_notes) {
            entries.push_back(
                {"xl/comments" + num + ".xml", [&sheet] { return comments_part(sheet); }});
            entries.push_back({"xl/drawings/vmlDrawing" + num + ".vml",
                               [&sheet] { return vml_drawing_part(sheet); }});
        }
        for (size_t k = 0; k < sheet.tables.size(); ++k) {
            const size_t t = table_numbers[k];
            add("xl/tables/table" + std::to_string(t) + ".xml",
                [&sheet, k, t] { return table_xml(sheet.tables[k], t, sheet); });
        }
    }
    return entries;
}

namespace {

// 1980-01-01 00:00:00 in MS-DOS form: the earliest time a zip entry holds,
// the same for every entry of every save.
constexpr uint16_t DOS_TIME = 0;
constexpr uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;

// A made piece of a part: its text, its deflated bytes and its checksum.
// Kept from part to part, so that the pieces of a large part reuse the
// same memory instead of touching fresh memory for each.
struct Piece {
    std::string text;
    std::string packed;
    uint32_t crc = 0;
};

// Parts of up to this many pieces (each about a megabyte of text) are
// deflated thoroughly: every part of an ordinary workbook, where it costs a
// few milliseconds and keeps the file as small as the common default level
// makes it. The pieces of larger parts are deflated fast: for a sheet of a
// million rows deflating is most of the save, and fast costs there only a
// few per cent of size.
constexpr size_t THOROUGH_PIECES = 4;

// What one thread keeps from piece to piece: its deflater.
class PieceWorker {
  public:
    // Writes piece k of the part into `piece`, deflates it and takes its
    // checksum. The pieces joined in order are one deflate stream (see
    // PieceDeflater), fixed by the part's text alone, so the bytes do not
    // depend on the threads that made them. False when deflating fails.
    [[nodiscard]] bool make(const PartText& part, size_t k, Piece& piece) {
        piece.text.clear();
        part.write(k, piece.text);
        piece.crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(piece.text.data()),
                                    piece.text.size());
        const auto effort =
            part.count <= THOROUGH_PIECES ? detail::Effort::Thorough : detail::Effort::Fast;
        return deflater_.deflate(piece.text, k + 1 == part.count, effort, piece.packed);
    }

  private:
    detail::PieceDeflater deflater_;
};

// Makes every piece of `part` on up to `workers.size()` threads (the calling
// one included), and hands each to store(piece) in the order of the pieces.
// A thread takes a piece only with a spare one to make it in, and made
// pieces wait in theirs for their turn: memory stays that of
// `spares.size()` pieces, and a thread that is slow to finish its piece
// holds up the others only once they are that far ahead. Returns false when
// a piece could not be made or stored; no piece after it is then stored.
template <class Store>
bool make_in_order(const PartText& part, std::vector<std::unique_ptr<PieceWorker>>& workers,
                   std::vector<std::unique_ptr<Piece>>& spares, Store&& store) {
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, turn = 0;
    bool failed = false;
    // The made pieces waiting for their turn, piece k at k % window: no more
    // than `window` pieces are out of the spares at once.
    const size_t window = spares.size();
    std::vector<std::unique_ptr<Piece>> made(window);
    const auto run = [&](PieceWorker& w) {
        while (true) {
            std::unique_ptr<Piece> piece;
            size_t k = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return failed || next == part.count || !spares.empty(); });
                if (failed || next == part.count) return;
                piece = std::move(spares.back());
                spares.pop_back();
                k = next++;
            }
            bool ok = false;
            try {
                ok = w.make(part, k, *piece);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            {
                std::lock_guard lock(mutex);
                if (!ok) {
                    failed = true;
                    spares.push_back(std::move(piece));
                } else {
                    made[k % window] = std::move(piece);
                }
                while (!failed && turn < part.count && made[turn % window]) {
                    std::unique_ptr<Piece> due = std::move(made[turn % window]);
                    if (!store(*due)) failed = true;
                    spares.push_back(std::move(due));
                    ++turn;
                }
            }
            changed.notify_all();
        }
    };
    const size_t threads = std::min(part.count, workers.size());
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run, std::ref(*workers[t]));
        } catch (const std::system_error&) {
            break;
        }
    }
    run(*workers[0]);
    for (auto& t : pool) t.join();
    // Pieces made after a failure go back to the spares.
    for (auto& piece : made) {
        if (piece) spares.push_back(std::move(piece));
    }
    return !failed && turn == part.count;
}

// Writes a zip archive entry by entry: each entry's local header, its
// deflated data, and at the end the central directory. Every size and
// offset must fit the classic 32-bit fields: this writer writes no ZIP64.
class ZipWriter {
  public:
    explicit ZipWriter(std::FILE* file) : file_(file) {
        for (size_t t = 0; t < detail::save_threads(); ++t) {
            workers_.push_back(std::make_unique<PieceWorker>());
            // Two pieces a thread: one being made, one waiting its turn.
            for (int i = 0; i < 2; ++i) spares_.push_back(std::make_unique<Piece>());
        }
    }

    std::expected<void, XlsxError> add(const std::string& name, const PartText& text) {
        if (offset_ > UINT32_MAX || name.size() > UINT16_MAX || entries_.size() == UINT16_MAX)
            return too_large();
        // The checksum and sizes are known once the data is written: the
        // header gets them afterwards.
        const uint64_t header_at = offset_;
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 20);  // version needed: deflate
        put16(header, 0);   // flags
        put16(header, 8);   // deflate
        put16(header, DOS_TIME);
        put16(header, DOS_DATE);
        put32(header, 0);  // checksum
        put32(header, 0);  // stored size
        put32(header, 0);  // size
        put16(header, static_cast<uint16_t>(name.size()));
        put16(header, 0);  // no extra field
        header += name;
        if (auto ok = write(header); !ok) return ok;

        // A part with no pieces is one empty piece: the stream must still end.
        const PartText empty{1, [](size_t, std::string&) {}};
        const PartText& part = text.count == 0 ? empty : text;
        uLong crc = crc32(0, nullptr, 0);
        uint64_t size = 0;
        const uint64_t data_at = offset_;
        std::optional<XlsxError> failure;
        const bool made = make_in_order(part, workers_, spares_, [&](const Piece& w) {
            if (auto ok = write(w.packed); !ok) {
                failure = std::move(ok.error());
                return false;
            }
            crc = crc32_combine(crc, w.crc, static_cast<z_off_t>(w.text.size()));
            size += w.text.size();
            return true;
        });
        if (failure) return std::unexpected(std::move(*failure));
        if (!made) return std::unexpected(XlsxError::zip("deflate failed"));
        const uint64_t stored = offset_ - data_at;
        if (size > UINT32_MAX || stored > UINT32_MAX) return too_large();

        Entry e{name, static_cast<uint32_t>(crc), static_cast<uint32_t>(stored),
                static_cast<uint32_t>(size), static_cast<uint32_t>(header_at)};
        std::string sizes;
        put32(sizes, e.crc);
        put32(sizes, e.stored);
        put32(sizes, e.size);
        if (std::fseek(file_, static_cast<long>(header_at + 14), SEEK_SET) != 0 ||
            std::fwrite(sizes.data(), 1, sizes.size(), file_) != sizes.size() ||
            std::fseek(file_, 0, SEEK_END) != 0) {
            return std::unexpected(XlsxError::io(std::strerror(errno)));
        }
        entries_.push_back(std::move(e));
        return {};
    }

    std::expected<void, XlsxError> finish() {
        const uint64_t start = offset_;
        std::string dir;
        for (const Entry& e : entries_) {
            put32(dir, 0x02014b50);
            put16(dir, 20);  // made by: MS-DOS, so no Unix permissions
            put16(dir, 20);
            put16(dir, 0);
            put16(dir, 8);
            put16(dir, DOS_TIME);
            put16(dir, DOS_DATE);
            put32(dir, e.crc);
            put32(dir, e.stored);
            put32(dir, e.size);
            put16(dir, static_cast<uint16_t>(e.name.size()));
            put16(dir, 0);  // extra field
            put16(dir, 0);  // comment
            put16(dir, 0);  // disk
            put16(dir, 0);  // internal attributes
            put32(dir, 0);  // external attributes
            put32(dir, e.offset);
            dir += e.name;
        }
        if (start > UINT32_MAX || dir.size() > UINT32_MAX) return too_large();
        const auto dir_size = static_cast<uint32_t>(dir.size());
        put32(dir, 0x06054b50);
        put16(dir, 0);  // this disk
        put16(dir, 0);  // the directory's disk
        put16(dir, static_cast<uint16_t>(entries_.size()));
        put16(dir, static_cast<uint16_t>(entries_.size()));
        put32(dir, dir_size);
        put32(dir, static_cast<uint32_t>(start));
        put16(dir, 0);  // no comment
        return write(dir);
    }

  private:
    struct Entry {
        std::string name;
        uint32_t crc, stored, size, offset;
    };

    static std::unexpected<XlsxError> too_large() {
        return std::unexpected(XlsxError::zip("the archive is too large to write"));
    }
    static void put16(std::string& out, uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    static void put32(std::string& out, uint32_t v) {
        for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    std::expected<void, XlsxError> write(std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            return std::unexpected(XlsxError::io(std::strerror(errno)));
        offset_ += bytes.size();
        return {};
    }

    std::FILE* file_;
    uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<PieceWorker>> workers_;
    std::vector<std::unique_ptr<Piece>> spares_;
};

XlsxError errno_error() {
    return XlsxError::io(std::strerror(errno));
}

// Temporary files are named ".ledgra-saving-{pid}-{n}", n below
// TEMP_ATTEMPTS.
constexpr std::string_view TEMP_PREFIX = ".ledgra-saving-";
constexpr int TEMP_ATTEMPTS = 100;

// A decimal number as std::to_string writes it: digits only, no sign and
// no leading zero.
template <class T>
std::optional<T> plain_number(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The process that made `name`, when it is exactly a name a save gives its
// temporary file; nothing for any other name, such as a user's
// ".ledgra-saving-1234-report.xlsx".
std::optional<pid_t> temp_owner(std::string_view name) {
    if (!name.starts_with(TEMP_PREFIX)) return std::nullopt;
    const std::string_view rest = name.substr(TEMP_PREFIX.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto pid = plain_number<pid_t>(rest.substr(0, dash));
    const auto n = plain_number<int>(rest.substr(dash + 1));
    if (!pid || *pid <= 0 || !n || *n >= TEMP_ATTEMPTS) return std::nullopt;
    return pid;
}

// A temporary file left behind by a save that never finished (its process
// was killed, or the machine stopped): its process is gone and nothing has
// written it for this long. The age spares the save of a process this
// machine does not see, on a folder that others share.
constexpr auto STALE_AFTER = std::chrono::minutes(10);

std::filesystem::path folder_of(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Removes the stale temporary files of other processes from `dir`.
void remove_stale_temporaries(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto pid = temp_owner(it->path().filename().string());
        if (!pid || *pid == ::getpid()) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code time_ec;
        const auto written = std::filesystem::last_write_time(it->path(), time_ec);
        if (time_ec || now - written < STALE_AFTER) continue;
        if (!it->is_regular_file(time_ec) || it->is_symlink(time_ec)) continue;
        (void)::unlink(it->path().c_str());
    }
}

// The temporary file the archive is written to. Where the file system
// allows, it has no name until it is complete, so a save that is killed
// leaves nothing behind; elsewhere it has a name beside the target, removed
// again unless published, and a later save removes it if its process died.
class TempFile {
  public:
    [[nodiscard]] std::expected<void, XlsxError> create(const std::filesystem::path& target) {
        const auto dir = folder_of(target);
        remove_stale_temporaries(dir);
        // A replaced file keeps its permissions; a new one gets the usual
        // mode for new files.
        struct stat st {};
        const bool existed = ::stat(target.c_str(), &st) == 0;
        const mode_t mode = existed ? (st.st_mode & 07777) : 0666;
        // Naming the file later goes through /proc.
        if (::access("/proc/self/fd", X_OK) == 0) {
            fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                if (existed) (void)::fchmod(fd_, mode);
                return {};
            }
        }
        for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
            auto candidate = temp_name(dir, attempt);
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ < 0) {
                if (errno == EEXIST) continue;
                return std::unexpected(errno_error());
            }
            path_ = std::move(candidate);
            if (existed) (void)::fchmod(fd_, mode);
            return {};
        }
        return std::unexpected(XlsxError::io("no free name for a temporary file"));
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] int fd() const { return fd_; }

    // Flushes the file to disk and moves it over `target`.
    [[nodiscard]] std::expected<void, XlsxError> publish(const std::filesystem::path& target) {
        if (::fsync(fd_) != 0) return std::unexpected(errno_error());
        if (path_.empty()) {
            // A file without a name cannot replace another: it is named
            // first, for the moment until the rename.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            const auto dir = folder_of(target);
            for (int attempt = 0; path_.empty(); ++attempt) {
                if (attempt == TEMP_ATTEMPTS)
                    return std::unexpected(XlsxError::io("no free name for a temporary file"));
                auto candidate = temp_name(dir, attempt);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                             AT_SYMLINK_FOLLOW) == 0) {
                    path_ = std::move(candidate);
                } else if (errno != EEXIST) {
                    return std::unexpected(errno_error());
                }
            }
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_error());
        path_.clear();
        return {};
    }

  private:
    // A short name of its own: one built from the target's name could
    // exceed the longest name the file system allows.
    static std::filesystem::path temp_name(const std::filesystem::path& dir, int attempt) {
        return dir / (std::string(TEMP_PREFIX) + std::to_string(::getpid()) + "-" +
                      std::to_string(attempt));
    }

    int fd_ = -1;
    std::filesystem::path path_;  // empty while the file has no name
};

// Makes the rename itself durable; a directory that cannot be synced (some
// file systems refuse) does not fail the save.
void sync_directory(const std::filesystem::path& target) {
    const int fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Writes every entry into a fresh archive on the open file `fd`, producing
// each part's text only when its turn comes and dropping it once it is
// written.
std::expected<void, XlsxError> write_archive(int fd, const std::vector<PackageEntry>& entries) {
    const int own = ::dup(fd);
    if (own < 0) return std::unexpected(errno_error());
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(::fdopen(own, "wb"), &std::fclose);
    if (!file) {
        ::close(own);
        return std::unexpected(errno_error());
    }
    std::vector<char> buffer(size_t{1} << 20);
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    ZipWriter zip(file.get());
    for (const auto& entry : entries) {
        if (auto added = zip.add(entry.name, entry.make()); !added) return added;
    }
    if (auto done = zip.finish(); !done) return done;
    if (std::fflush(file.get()) != 0) return std::unexpected(errno_error());
    if (std::fclose(file.release()) != 0) return std::unexpected(errno_error());
    return {};
}

// Builds the per-save tables and writes the archive; running out of memory
// fails the save like any other error instead of ending the program.
std::expected<void, XlsxError> write_parts(const Workbook& workbook, int fd) {
    try {
        // The two tables each walk every cell: the style table is built on a
        // thread of its own meanwhile.
        std::optional<Styles> styles;
        std::exception_ptr styles_failed;
        const auto build_styles = [&] {
            try {
                styles.emplace(Styles::build(workbook));
            } catch (...) {
                styles_failed = std::current_exception();
            }
        };
        std::optional<std::thread> styles_thread;
        try {
            styles_thread.emplace(build_styles);
        } catch (const std::system_error&) {
            build_styles();
        }
        std::optional<SharedStrings> strings;
        try {
            strings.emplace(SharedStrings::build(workbook.sheets));
        } catch (...) {
            if (styles_thread) styles_thread->join();
            throw;
        }
        if (styles_thread) styles_thread->join();
        if (styles_failed) std::rethrow_exception(styles_failed);
        return write_archive(fd, package_entries(workbook, *strings, *styles));
    } catch (const std::bad_alloc&) {
        return std::unexpected(XlsxError::io(std::strerror(ENOMEM)));
    }
}

// Saving over a symbolic link saves into the file it names, as writing the
// file in place would, rather than replacing the link by a file of its own.
std::filesystem::path resolved_target(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    auto target = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : target;
}

}  // namespace

std::expected<void, XlsxError> write_package(const Workbook& workbook,
                                             const std::filesystem::path& requested) {
    const std::filesystem::path path = resolved_target(requested);
    // A file the user may not write to is not replaced behind its back:
    // writing it in place would be refused too.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        return std::unexpected(errno_error());
    }
    TempFile temp;
    if (auto created = temp.create(path); !created) return created;
    if (auto written = write_parts(workbook, temp.fd()); !written) return written;
    if (auto published = temp.publish(path); !published) return published;
    sync_directory(path);
    return {};
}

}  // namespace xlsx_core::write
