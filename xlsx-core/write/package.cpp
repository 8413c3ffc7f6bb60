// Assembling the package: the entries in their fixed order, each deflated
// into a zip archive with a fixed time stamp, written beside the target and
// moved over it only once it is complete and on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "xlsx-core/write.hpp"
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

std::string PackageEntry::text() const {
    auto parts = pieces();
    std::string out;
    detail::append_joined(out, parts);
    return out;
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
        entries.push_back({std::move(name), [make] { return std::vector<std::string>{make()}; }});
    };
    add("[Content_Types].xml", [=] { return content_types(sheet_count, noted, table_count); });
    add("_rels/.rels", [] { return package_rels(); });
    add("xl/workbook.xml", [&wb] { return workbook_xml(wb); });
    add("xl/_rels/workbook.xml.rels", [=] { return workbook_rels(sheet_count); });
    add("xl/styles.xml", [&styles] { return styles.to_xml(); });
    add("xl/sharedStrings.xml", [&strings] { return strings.to_xml(); });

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
                 return worksheet_pieces(sheet, strings, styles, has_notes, sheet.tables.size());
             }});
        if (has_notes || !table_numbers.empty()) {
            add("xl/worksheets/_rels/sheet" + num + ".xml.rels", [n, has_notes, table_numbers] {
                return sheet_rels_xml(n, has_notes, table_numbers);
            });
        }
        if (has_notes) {
            add("xl/comments" + num + ".xml", [&sheet] { return comments_xml(sheet); });
            add("xl/drawings/vmlDrawing" + num + ".vml",
                [&sheet] { return vml_drawing_xml(sheet); });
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

// Deflate level 4 of the common implementation: within about one per cent
// of its default level 6 on these parts, at about twice its speed.
constexpr int DEFLATE_LEVEL = 4;

// A part is deflated in pieces of this size, each on whichever thread is
// free, each starting from the 32 KiB of text before it as its dictionary
// and ending on a byte boundary that does not end the stream: joined in
// order they are one deflate stream, costing a few bytes per piece. The
// pieces are fixed by the text alone, not by the threads, so saving the
// same workbook gives the same bytes on any machine.
constexpr size_t DEFLATE_PIECE = size_t{1} << 20;
constexpr size_t WINDOW = size_t{1} << 15;

// A part's text as the pieces it came in, read as one text.
class Rope {
  public:
    explicit Rope(const std::vector<std::string>& pieces) : pieces_(pieces) {
        for (const auto& p : pieces_) {
            starts_.push_back(size_);
            size_ += p.size();
        }
    }
    [[nodiscard]] size_t size() const { return size_; }
    // Calls fn(view) on the spans of pieces that make up [from, from + len).
    template <class F>
    void each_span(size_t from, size_t len, F&& fn) const {
        size_t k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) -
                                       starts_.begin());
        k = k == 0 ? 0 : k - 1;
        while (len > 0 && k < pieces_.size()) {
            const size_t at = from - starts_[k];
            const size_t n = std::min(len, pieces_[k].size() - std::min(at, pieces_[k].size()));
            if (n > 0) fn(std::string_view(pieces_[k]).substr(at, n));
            from += n;
            len -= n;
            ++k;
        }
    }

  private:
    const std::vector<std::string>& pieces_;
    std::vector<size_t> starts_;
    size_t size_ = 0;
};

// Deflates text[from, from + len), the last piece of its stream or not.
std::expected<std::string, XlsxError> deflate_piece(const Rope& text, size_t from, size_t len,
                                                    bool last) {
    z_stream z{};
    if (deflateInit2(&z, DEFLATE_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(XlsxError::io(std::strerror(ENOMEM)));
    const size_t dict = std::min(from, WINDOW);
    if (dict != 0) {
        std::string window;
        window.reserve(dict);
        text.each_span(from - dict, dict, [&](std::string_view span) { window += span; });
        (void)deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()),
                                   static_cast<uInt>(window.size()));
    }
    std::string out;
    bool failed = false;
    // Deflated straight into the string's storage: no zero fill first.
    out.resize_and_overwrite(
        deflateBound(&z, static_cast<uLong>(len)) + 16, [&](char* p, size_t n) {
            z.next_out = reinterpret_cast<Bytef*>(p);
            z.avail_out = static_cast<uInt>(n);
            text.each_span(from, len, [&](std::string_view span) {
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(span.data()));
                z.avail_in = static_cast<uInt>(span.size());
                if (deflate(&z, Z_NO_FLUSH) != Z_OK || z.avail_in != 0) failed = true;
            });
            z.avail_in = 0;
            const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
            if (rc != (last ? Z_STREAM_END : Z_OK)) failed = true;
            return static_cast<size_t>(z.total_out);
        });
    deflateEnd(&z);
    if (failed) return std::unexpected(XlsxError::zip("deflate failed"));
    return out;
}

// The raw deflate stream of a part's text, its pieces deflated in parallel.
std::expected<std::vector<std::string>, XlsxError> deflate_text(const Rope& text) {
    const size_t count = std::max<size_t>(1, (text.size() + DEFLATE_PIECE - 1) / DEFLATE_PIECE);
    std::vector<std::string> pieces(count);
    std::vector<std::optional<XlsxError>> failures(count);
    detail::parallel_for(count, [&](size_t k) {
        const size_t from = k * DEFLATE_PIECE;
        const size_t len = std::min(DEFLATE_PIECE, text.size() - std::min(from, text.size()));
        auto piece = deflate_piece(text, from, len, k + 1 == count);
        if (piece) {
            pieces[k] = std::move(*piece);
        } else {
            failures[k] = std::move(piece.error());
        }
    });
    for (auto& f : failures) {
        if (f) return std::unexpected(std::move(*f));
    }
    return pieces;
}

// Writes a zip archive entry by entry: each entry's local header, its
// deflated data, and at the end the central directory. Every size and
// offset must fit the classic 32-bit fields: this writer writes no ZIP64.
class ZipWriter {
  public:
    explicit ZipWriter(std::FILE* file) : file_(file) {}

    std::expected<void, XlsxError> add(const std::string& name,
                                       const std::vector<std::string>& pieces) {
        const Rope text(pieces);
        auto data = deflate_text(text);
        if (!data) return std::unexpected(std::move(data.error()));
        uint64_t stored = 0;
        for (const auto& piece : *data) stored += piece.size();
        if (text.size() > UINT32_MAX || stored > UINT32_MAX || offset_ > UINT32_MAX ||
            name.size() > UINT16_MAX || entries_.size() == UINT16_MAX) {
            return std::unexpected(XlsxError::zip("the archive is too large to write"));
        }
        Entry e{name, crc32_of(pieces), static_cast<uint32_t>(stored),
                static_cast<uint32_t>(text.size()), static_cast<uint32_t>(offset_)};
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 20);  // version needed: deflate
        put16(header, 0);   // flags
        put16(header, 8);   // deflate
        put16(header, DOS_TIME);
        put16(header, DOS_DATE);
        put32(header, e.crc);
        put32(header, e.stored);
        put32(header, e.size);
        put16(header, static_cast<uint16_t>(name.size()));
        put16(header, 0);  // no extra field
        header += name;
        if (auto ok = write(header); !ok) return ok;
        for (const auto& piece : *data) {
            if (auto ok = write(piece); !ok) return ok;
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
        if (start > UINT32_MAX || dir.size() > UINT32_MAX)
            return std::unexpected(XlsxError::zip("the archive is too large to write"));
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

    static uint32_t crc32_of(const std::vector<std::string>& pieces) {
        uLong crc = crc32(0, nullptr, 0);
        for (const auto& text : pieces) {
            size_t at = 0;
            while (at < text.size()) {
                const size_t n = std::min<size_t>(text.size() - at, size_t{1} << 30);
                crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data() + at),
                            static_cast<uInt>(n));
                at += n;
            }
        }
        return static_cast<uint32_t>(crc);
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
};

XlsxError errno_error() {
    return XlsxError::io(std::strerror(errno));
}

// The temporary file beside the target, removed again unless released.
class TempFile {
  public:
    [[nodiscard]] std::expected<void, XlsxError> create(const std::filesystem::path& target) {
        const auto dir =
            target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        // A replaced file keeps its permissions; a new one gets the usual
        // mode for new files.
        struct stat st {};
        const bool existed = ::stat(target.c_str(), &st) == 0;
        const mode_t mode = existed ? (st.st_mode & 07777) : 0666;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // A short name of its own: one built from the target's name
            // could exceed the longest name the file system allows.
            auto candidate = dir / (".ledgra-saving-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(attempt));
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return std::unexpected(errno_error());
            }
            path_ = std::move(candidate);
            if (existed) (void)::fchmod(fd, mode);
            ::close(fd);
            return {};
        }
        return std::unexpected(XlsxError::io("no free name for a temporary file"));
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    std::filesystem::path path_;
};

std::expected<void, XlsxError> sync_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error());
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(XlsxError::io(std::strerror(saved)));
    return {};
}

// Makes the rename itself durable; a directory that cannot be synced (some
// file systems refuse) does not fail the save.
void sync_directory(const std::filesystem::path& target) {
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Writes every entry into a fresh archive at `path`, producing each part's
// text only when its turn comes and dropping it once it is written.
std::expected<void, XlsxError> write_archive(const std::filesystem::path& path,
                                             const std::vector<PackageEntry>& entries) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                            &std::fclose);
    if (!file) return std::unexpected(errno_error());
    std::vector<char> buffer(size_t{1} << 20);
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    ZipWriter zip(file.get());
    for (const auto& entry : entries) {
        if (auto added = zip.add(entry.name, entry.pieces()); !added) return added;
    }
    if (auto done = zip.finish(); !done) return done;
    if (std::fflush(file.get()) != 0) return std::unexpected(errno_error());
    if (std::fclose(file.release()) != 0) return std::unexpected(errno_error());
    return {};
}

// Builds the per-save tables and writes the archive; running out of memory
// fails the save like any other error instead of ending the program.
std::expected<void, XlsxError> write_parts(const Workbook& workbook,
                                           const std::filesystem::path& path) {
    try {
        const SharedStrings strings = SharedStrings::build(workbook.sheets);
        const Styles styles = Styles::build(workbook);
        return write_archive(path, package_entries(workbook, strings, styles));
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

    if (auto written = write_parts(workbook, temp.path()); !written) return written;
    if (auto synced = sync_file(temp.path()); !synced) return synced;
    if (::rename(temp.path().c_str(), path.c_str()) != 0) return std::unexpected(errno_error());
    temp.release();
    sync_directory(path);
    return {};
}

}  // namespace xlsx_core::write
