// Assembling the package: the entries in their fixed order, each deflated
// into a zip archive with a fixed time stamp, written beside the target and
// moved over it only once it is complete and on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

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
    entries.push_back(
        {"[Content_Types].xml", [=] { return content_types(sheet_count, noted, table_count); }});
    entries.push_back({"_rels/.rels", [] { return package_rels(); }});
    entries.push_back({"xl/workbook.xml", [&wb] { return workbook_xml(wb); }});
    entries.push_back({"xl/_rels/workbook.xml.rels", [=] { return workbook_rels(sheet_count); }});
    entries.push_back({"xl/styles.xml", [&styles] { return styles.to_xml(); }});
    entries.push_back({"xl/sharedStrings.xml", [&strings] { return strings.to_xml(); }});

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
                 return worksheet_xml(sheet, strings, styles, has_notes, sheet.tables.size());
             }});
        if (has_notes || !table_numbers.empty()) {
            entries.push_back(
                {"xl/worksheets/_rels/sheet" + num + ".xml.rels", [n, has_notes, table_numbers] {
                     return sheet_rels_xml(n, has_notes, table_numbers);
                 }});
        }
        if (has_notes) {
            entries.push_back(
                {"xl/comments" + num + ".xml", [&sheet] { return comments_xml(sheet); }});
            entries.push_back({"xl/drawings/vmlDrawing" + num + ".vml",
                               [&sheet] { return vml_drawing_xml(sheet); }});
        }
        for (size_t k = 0; k < sheet.tables.size(); ++k) {
            const size_t t = table_numbers[k];
            entries.push_back({"xl/tables/table" + std::to_string(t) + ".xml",
                               [&sheet, k, t] { return table_xml(sheet.tables[k], t, sheet); }});
        }
    }
    return entries;
}

namespace {

// 1980-01-01 00:00:00 in MS-DOS form: the earliest time a zip entry holds,
// the same for every entry of every save.
constexpr zip_uint16_t DOS_TIME = 0;
constexpr zip_uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;

// Deflate's own default level. The archive library's default for deflate is
// the best (and several times slower) compression, gaining little on parts
// this repetitive.
constexpr zip_uint32_t DEFLATE_LEVEL = 6;

// A zip source that produces its part's text when the archive first asks
// for it (at close) and drops it once the entry is written, so that one
// part's text is in memory at a time. The archive asks for the size again
// after the entry is written; the size is remembered, so the text is not
// produced a second time and kept until the archive is closed.
struct LazyPart {
    std::function<std::string()> make;
    std::string text;
    bool made = false;
    std::optional<size_t> size;
    size_t pos = 0;
    zip_error_t error{};

    LazyPart() { zip_error_init(&error); }
    ~LazyPart() { zip_error_fini(&error); }
    LazyPart(const LazyPart&) = delete;
    LazyPart& operator=(const LazyPart&) = delete;

    bool ensure_made() {
        if (made) return true;
        try {
            text = make();
        } catch (const std::bad_alloc&) {
            zip_error_set(&error, ZIP_ER_MEMORY, 0);
            return false;
        }
        made = true;
        return true;
    }
};

zip_int64_t lazy_part_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* part = static_cast<LazyPart*>(userdata);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            if (!part->ensure_made()) return -1;
            part->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const size_t n = std::min<size_t>(len, part->text.size() - part->pos);
            std::memcpy(data, part->text.data() + part->pos, n);
            part->pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            part->text = std::string();
            part->made = false;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &part->error);
            if (st == nullptr) return -1;
            if (!part->size) {
                if (!part->ensure_made()) return -1;
                part->size = part->text.size();
            }
            // A known size keeps the archive from reserving large-file fields.
            zip_stat_init(st);
            st->size = *part->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&part->error, data, len);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&part->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// System failures (creating, writing, renaming files) are i/o errors; the
// rest belongs to the archive.
XlsxError error_of(zip_error_t* e) {
    if (zip_error_system_type(e) == ZIP_ET_SYS && zip_error_code_system(e) != 0) {
        return XlsxError::io(std::strerror(zip_error_code_system(e)));
    }
    return XlsxError::zip(zip_error_strerror(e));
}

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

std::expected<void, XlsxError> add_entry(zip_t* za, const PackageEntry& entry, LazyPart& part) {
    part.make = entry.text;
    zip_source_t* src = zip_source_function(za, lazy_part_callback, &part);
    if (src == nullptr) return std::unexpected(error_of(zip_get_error(za)));
    const zip_int64_t idx = zip_file_add(za, entry.name.c_str(), src, 0);
    if (idx < 0) {
        zip_source_free(src);
        return std::unexpected(error_of(zip_get_error(za)));
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
        zip_file_set_dostime(za, i, DOS_TIME, DOS_DATE, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS, 0) != 0) {
        return std::unexpected(error_of(zip_get_error(za)));
    }
    return {};
}

// Writes every entry into a fresh archive at `path`.
std::expected<void, XlsxError> write_archive(const std::filesystem::path& path,
                                             const std::vector<PackageEntry>& entries) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_TRUNCATE, &code);
    if (za == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        auto err = error_of(&e);
        zip_error_fini(&e);
        return std::unexpected(err);
    }
    // Discards the unfinished archive on every way out but a finished close.
    std::unique_ptr<zip_t, decltype(&zip_discard)> open_archive(za, &zip_discard);
    // The parts must live until the archive is closed, when they are read.
    std::vector<std::unique_ptr<LazyPart>> parts;
    parts.reserve(entries.size());
    for (const auto& entry : entries) {
        parts.push_back(std::make_unique<LazyPart>());
        if (auto added = add_entry(za, entry, *parts.back()); !added) return added;
    }
    if (zip_close(za) != 0) return std::unexpected(error_of(zip_get_error(za)));
    (void)open_archive.release();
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
