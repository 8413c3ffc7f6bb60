// The central directory of a zip archive: its end record, its records and
// the local headers they point at.
#include "xlsx-core/read/zip_directory.hpp"

#include <isa-l/crc.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <system_error>

#include "sheet-model/unicode.hpp"

namespace xlsx_core::read::detail {

namespace {

// These values are written as `le` reads them, lowest byte first: 0x06054b50 stands in the file as
// 50 4B 05 06. Each begins with the byte 'P', which the search in `find_zip_end` relies on.
constexpr uint32_t END_SIGNATURE = 0x06054b50, LOCATOR_SIGNATURE = 0x07064b50,
                   END64_SIGNATURE = 0x06064b50, RECORD_SIGNATURE = 0x02014b50,
                   LOCAL_SIGNATURE = 0x04034b50;
// Sizes of the fixed parts alone; names, extra fields and comments follow them with lengths of
// their own. `MAX_COMMENT` is the most a 16-bit length can state.
constexpr size_t END_BYTES = 22, LOCATOR_BYTES = 20, END64_BYTES = 56, RECORD_BYTES = 46,
                 LOCAL_BYTES = 30, MAX_COMMENT = 0xFFFF;
// Extra fields read from a record: its 64-bit sizes, and the name in UTF-8
// that some programs give an entry whose stored name is in another code.
constexpr uint64_t ZIP64_FIELD = 0x0001, UNICODE_NAME_FIELD = 0x7075;
// A 32-bit size or offset holding this value does not fit its field; the real one is in the 64-bit
// extra field.
constexpr uint64_t FULL32 = 0xFFFFFFFF;

// `read_directory` in zip.cpp compares an error's message with its own copy of this text before it
// looks for an encrypted workbook, so the two must stay the same.
constexpr const char* NO_EOCD = "invalid Zip archive: Could not find EOCD";

// Builds the number from the last byte down, so it needs neither alignment nor a little-endian
// machine. The cast keeps bytes from 0x80 up from being sign-extended. At most 8 bytes fit the
// result.
uint64_t le(const char* p, size_t bytes) {
    uint64_t v = 0;
    for (size_t k = bytes; k-- > 0;) v = v << 8 | static_cast<unsigned char>(p[k]);
    return v;
}

XlsxError invalid(const std::string& why) {
    return XlsxError::zip("invalid Zip archive: " + why);
}

XlsxError multi_disk() {
    return XlsxError::zip("unsupported Zip archive: Multi-disk zip archives not supported");
}

// Reads up to `n` bytes at `at` into `out`, in place of what it held,
// without clearing its room first.
Result<void> read_into(const ZipSource& source, uint64_t at, size_t n, std::string& out) {
    Result<size_t> got = 0;
    // The callback can only return a length, so a failure is carried out in `got` and leaves `out`
    // empty. A short read is no error here: `out` is then shorter than `n`, and callers check its
    // size.
    out.resize_and_overwrite(n, [&](char* p, size_t room) {
        got = source.read(at, p, room);
        return got ? *got : 0;
    });
    if (!got) return std::unexpected(got.error());
    return {};
}

// Views of a source's bytes: straight into memory, or through a buffer
// read from the file as the views move on.
class Window {
  public:
    // Only a reference is kept, so the source must outlive the window.
    explicit Window(const ZipSource& source) : source_(source) {}

    // The `n` bytes at `at`, valid until the next call; nothing when the
    // file ends before them. A file's bytes are read `ahead` at a time
    // (more when `n` is larger).
    Result<std::optional<std::string_view>> view(uint64_t at, size_t n, size_t ahead) {
        // `n` is compared with what remains after `at`, since `at + n` could overflow for an
        // offset taken from the file.
        if (at > source_.size() || n > source_.size() - at) return std::nullopt;
        if (const char* memory = source_.memory()) return std::string_view(memory + at, n);
        // Served from the buffer only when the whole range lies in it. A range that runs over its
        // end is read again from `at`, which replaces the buffer and ends earlier views.
        if (at >= buffer_at_ && at - buffer_at_ + n <= buffer_.size())
            return std::string_view(buffer_).substr(static_cast<size_t>(at - buffer_at_), n);
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(std::max(n, ahead), source_.size() - at));
        const auto got = read_into(source_, at, want, buffer_);
        if (!got) return std::unexpected(got.error());
        buffer_at_ = at;
        if (buffer_.size() < n) return std::nullopt;
        return std::string_view(buffer_).substr(0, n);
    }

  private:
    const ZipSource& source_;
    std::string buffer_;
    uint64_t buffer_at_ = 0;
};

// The end record at `at`, whose 22 bytes are `record`, with the 64-bit
// record its locator names when one lies just before it.
Result<ZipEnd> end_at(const ZipSource& source, uint64_t at, const char* record) {
    // The count here has only 16 bits, so it may be the true count modulo 65,536; `count_wraps`
    // tells `ZipDirectory::read` to allow for that.
    ZipEnd end{.entries = le(record + 10, 2),
               .size = le(record + 12, 4),
               .offset = le(record + 16, 4),
               .limit = at,
               .count_wraps = true};
    char locator[LOCATOR_BYTES];
    bool wide = false;
    // Nearer the start of the file there is no room for a locator, and the subtraction would wrap.
    if (at >= LOCATOR_BYTES) {
        const auto got = source.read(at - LOCATOR_BYTES, locator, LOCATOR_BYTES);
        if (!got) return std::unexpected(got.error());
        wide = *got == LOCATOR_BYTES && le(locator, 4) == LOCATOR_SIGNATURE;
    }
    if (!wide) {
        // An archive on one disk has both disk numbers zero and as many entries on this disk as in
        // all.
        if (le(record + 4, 2) != 0 || le(record + 6, 2) != 0) return std::unexpected(multi_disk());
        if (le(record + 8, 2) != end.entries) return std::unexpected(multi_disk());
    } else {
        const uint64_t locator_at = at - LOCATOR_BYTES, record_at = le(locator + 8, 8);
        if (le(locator + 4, 4) != 0 || le(locator + 16, 4) > 1)
            return std::unexpected(multi_disk());
        // The first test keeps the subtraction from wrapping. With a locator at 100, the 64-bit
        // record may start at 44 at the latest.
        if (locator_at < END64_BYTES || record_at > locator_at - END64_BYTES)
            return std::unexpected(
                invalid("its 64-bit end record does not lie before its locator"));
        char wide_record[END64_BYTES];
        const auto got = source.read(record_at, wide_record, END64_BYTES);
        if (!got) return std::unexpected(got.error());
        if (*got < END64_BYTES || le(wide_record, 4) != END64_SIGNATURE)
            return std::unexpected(invalid("its 64-bit end record is missing"));
        if (le(wide_record + 16, 4) != 0 || le(wide_record + 20, 4) != 0 ||
            le(wide_record + 24, 8) != le(wide_record + 32, 8))
            return std::unexpected(multi_disk());
        // The 64-bit values replace all three, even where the short ones would fit. The directory
        // must now end before this record, and the count is exact, so it no longer wraps.
        end.entries = le(wide_record + 32, 8);
        end.size = le(wide_record + 40, 8);
        end.offset = le(wide_record + 48, 8);
        end.limit = record_at;
        end.count_wraps = false;
    }
    // Tested in this order, neither the subtraction here nor the later sum of offset and size can
    // overflow. A gap between the directory and its end record is accepted.
    if (end.offset > end.limit || end.size > end.limit - end.offset)
        return std::unexpected(invalid("the central directory does not lie before its end record"));
    // A record takes at least 46 bytes, so a directory of 460 bytes holds 10 at most. This bounds
    // the count before `ZipDirectory::read` reserves room for that many entries.
    if (end.entries > end.size / RECORD_BYTES)
        return std::unexpected(invalid("the end record states " + std::to_string(end.entries) +
                                       " entries, more than a central directory of " +
                                       std::to_string(end.size) + " bytes holds"));
    return end;
}

// The values of a record's extra fields this reader uses.
struct Extra {
    std::optional<std::string_view> zip64;
    std::optional<std::string_view> unicode_name;
};

// Each field is a 2-byte id, a 2-byte length and its data. A field that claims more than is left
// ends the walk, keeping what was found before it; of repeated fields the first counts. The
// results are views into `fields` and last no longer than it does.
Extra extra_fields(std::string_view fields) {
    Extra found;
    for (size_t x = 0; x + 4 <= fields.size();) {
        const uint64_t id = le(fields.data() + x, 2), bytes = le(fields.data() + x + 2, 2);
        if (bytes > fields.size() - x - 4) break;
        const std::string_view data = fields.substr(x + 4, bytes);
        if (id == ZIP64_FIELD && !found.zip64) found.zip64 = data;
        if (id == UNICODE_NAME_FIELD && !found.unicode_name) found.unicode_name = data;
        x += 4 + bytes;
    }
    return found;
}

std::string record_number(uint64_t k) {
    return "record " + std::to_string(k + 1) + " of the central directory";
}

}  // namespace

// Gives fewer than `n` bytes only where the source ends, and 0 from its end on, so callers compare
// the count with what they asked for. A negative descriptor marks a source in memory.
Result<size_t> ZipSource::read(uint64_t offset, char* out, size_t n) const {
    if (offset >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (fd_ < 0) {
        std::memcpy(out, memory_.data() + offset, n);
        return n;
    }
    size_t got = 0;
    while (got < n) {
        // The offset is passed with each call, so the descriptor's own position is neither used
        // nor moved. A call may return less than asked, hence the loop.
        const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(XlsxError::io(std::generic_category().message(errno)));
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The function holds its own copy of the source, so it does not depend on this object. A failed
// read comes back as an empty string, its reason dropped.
ReadAt ZipSource::reader() const {
    return [source = *this](uint64_t offset, size_t n) {
        std::string out(n, '\0');
        const auto got = source.read(offset, out.data(), n);
        out.resize(got ? *got : 0);
        return out;
    };
}

Result<ZipEnd> find_zip_end(const ZipSource& source) {
    const uint64_t size = source.size();
    // Besides refusing files too short for a record, this keeps the count of candidates below from
    // wrapping.
    if (size < END_BYTES) return std::unexpected(XlsxError::zip(NO_EOCD));
    // The record lies in the last bytes a comment leaves room for, where
    // the signatures are looked for: the first whose comment ends the file
    // is the archive's, and what its comment holds is not read.
    const uint64_t from = size - std::min<uint64_t>(size, END_BYTES + MAX_COMMENT);
    const auto tail_bytes = static_cast<size_t>(size - from);
    std::string copy;
    const char* tail = source.memory() ? source.memory() + from : nullptr;
    if (!tail) {
        if (auto read = read_into(source, from, tail_bytes, copy); !read)
            return std::unexpected(read.error());
        if (copy.size() < tail_bytes) return std::unexpected(XlsxError::zip(NO_EOCD));
        tail = copy.data();
    }
    std::optional<size_t> chosen, fitting;
    // A tail of 100 bytes has 79 starting places, 0 to 78, so the 22 bytes of a candidate always
    // lie within the tail.
    const size_t candidates = tail_bytes - END_BYTES + 1;  // where a record may start
    for (size_t at = 0; at < candidates; ++at) {
        const auto* p = static_cast<const char*>(std::memchr(tail + at, 'P', candidates - at));
        if (!p) break;
        at = static_cast<size_t>(p - tail);
        if (le(p, 4) != END_SIGNATURE) continue;
        // Where the candidate's comment ends: in a tail of 122 bytes, a record at 80 with a
        // 20-byte comment reaches 122 and is chosen at once. One that reaches past the tail is
        // passed over.
        const size_t reach = at + END_BYTES + le(p + 20, 2);
        if (reach == tail_bytes) {
            chosen = at;
            break;
        }
        // Kept for when no comment ends the file exactly, as when other bytes follow the archive.
        // Later finds replace earlier ones, so the last that fits is used.
        if (reach < tail_bytes) fitting = at;
    }
    if (!chosen) chosen = fitting;
    if (!chosen) return std::unexpected(XlsxError::zip(NO_EOCD));
    return end_at(source, from + *chosen, tail + *chosen);
}

// Works in three steps: the records are read and checked, the entries sorted by name for `find`,
// and the local headers visited to learn where each entry's data starts. The first fault refuses
// the whole archive.
Result<ZipDirectory> ZipDirectory::read(const ZipSource& source) {
    const auto end = find_zip_end(source);
    if (!end) return std::unexpected(end.error());
    ZipDirectory directory;
    directory.bytes_ = end->size;
    auto& entries = directory.entries_;
    auto& names = directory.names_;
    entries.reserve(static_cast<size_t>(end->entries));
    constexpr size_t WINDOW = size_t{1} << 20;
    Window window(source);
    const uint64_t stop = end->offset + end->size;
    uint64_t at = end->offset;
    const auto more_than_stated = [&] {
        return std::unexpected(invalid("the central directory holds more than the " +
                                       std::to_string(end->entries) +
                                       " records its end record states"));
    };
    uint64_t k = 0;
    // With a 16-bit count, reading goes on while the stated size has bytes left: 70,000 records
    // are stated as 4,464, and the difference of 65,536 passes the check after the loop.
    for (; k < end->entries || (end->count_wraps && at < stop); ++k) {
        if (stop - at < RECORD_BYTES) {
            if (k >= end->entries) return more_than_stated();
            return std::unexpected(invalid("the central directory holds fewer than the " +
                                           std::to_string(end->entries) +
                                           " records its end record states"));
        }
        auto fixed = window.view(at, RECORD_BYTES, WINDOW);
        if (!fixed) return std::unexpected(fixed.error());
        if (!*fixed || le((*fixed)->data(), 4) != RECORD_SIGNATURE)
            return std::unexpected(invalid(record_number(k) + " is damaged"));
        const char* r = (*fixed)->data();
        const size_t name_bytes = le(r + 28, 2), extra_bytes = le(r + 30, 2);
        const size_t length = RECORD_BYTES + name_bytes + extra_bytes + le(r + 32, 2);
        // Tested before `at` moves on, so `at` never passes `stop` and `stop - at` cannot wrap.
        if (length > stop - at)
            return std::unexpected(invalid(record_number(k) + " runs past the " +
                                           std::to_string(end->size) +
                                           " bytes its end record states"));
        auto whole = window.view(at, length, WINDOW);
        if (!whole) return std::unexpected(whole.error());
        if (!*whole) return std::unexpected(invalid(record_number(k) + " is damaged"));
        const std::string_view record = **whole;
        // The second view may have refilled the window's buffer, so the pointer into the first
        // must not be used again.
        r = record.data();
        ZipEntry entry{.header = le(r + 42, 4),
                       .stored = le(r + 20, 4),
                       .size = le(r + 24, 4),
                       .crc = static_cast<uint32_t>(le(r + 16, 4)),
                       .method = static_cast<uint16_t>(le(r + 10, 2)),
                       .flags = static_cast<uint16_t>(le(r + 8, 2))};
        std::string_view name = record.substr(RECORD_BYTES, name_bytes);
        if (extra_bytes > 0) {
            const Extra extra = extra_fields(record.substr(RECORD_BYTES + name_bytes, extra_bytes));
            // Values that do not fit 32 bits are in the 64-bit field, in this
            // order, each only when its own field is full.
            std::string_view wide = extra.zip64.value_or(std::string_view());
            // Only full fields take a value: if the compressed size and the header offset are full
            // but the size is not, the first 8 bytes go to `stored` and the next 8 to `header`.
            for (uint64_t* v : {&entry.size, &entry.stored, &entry.header}) {
                if (*v != FULL32) continue;
                if (wide.size() < 8)
                    return std::unexpected(invalid("entry " + error::quoted(name) +
                                                   " lacks the 64-bit sizes its record calls for"));
                *v = le(wide.data(), 8);
                wide.remove_prefix(8);
            }
            // A name in UTF-8 beside the stored one counts when it states the
            // checksum of the stored name, as its writer made it.
            if (const auto& unicode = extra.unicode_name;
                unicode && unicode->size() > 5 && (*unicode)[0] == 1 &&
                le(unicode->data() + 1, 4) ==
                    crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(name.data()),
                                    name.size()) &&
                sheet_model::unicode::is_valid_utf8(unicode->substr(5)))
                name = unicode->substr(5);
        } else if (entry.size == FULL32 || entry.stored == FULL32 || entry.header == FULL32) {
            return std::unexpected(invalid("entry " + error::quoted(name) +
                                           " lacks the 64-bit sizes its record calls for"));
        }
        // Stored as a position, since `names` may move its text as it grows.
        entry.name_at = names.size();
        // Fits 16 bits: the stored name's length is itself a 16-bit field, and a name from an
        // extra field is shorter than that field.
        entry.name_bytes = static_cast<uint16_t>(name.size());
        names.append(name);
        entries.push_back(entry);
        at += length;
    }
    // Records past the stated count are read only while they fill the
    // stated size, and only as many as a count kept modulo 65,536 hides.
    if (at != stop || (k - end->entries) % 65536 != 0) return more_than_stated();

    const auto name_of = [&](const ZipEntry& e) { return directory.name(e); };
    // `find` searches by halves and needs this order, which also puts equal names side by side for
    // the check below. Entries must not be reordered afterwards.
    std::ranges::sort(entries, {}, name_of);
    const auto twin = std::ranges::adjacent_find(entries, {}, name_of);
    if (twin != entries.end())
        return std::unexpected(
            invalid("more than one entry named " + error::quoted(directory.name(*twin))));

    // The local headers, in the order of the file, each before the next
    // entry's: a file's are read some at a time.
    std::vector<uint32_t> order(entries.size());
    // Indices are sorted instead of the entries, which have to stay in name order.
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::ranges::sort(order, [&](uint32_t a, uint32_t b) {
        return entries[a].header != entries[b].header ? entries[a].header < entries[b].header
                                                      : a < b;
    });
    constexpr uint64_t NEAR = uint64_t{1} << 16;
    const ZipEntry* previous = nullptr;
    uint64_t free_from = 0;
    for (size_t k = 0, ahead = 0; k < order.size(); ++k) {
        ZipEntry& entry = entries[order[k]];
        // `free_from` is the first byte after the previous entry's data: with a header at 100, a
        // 10-byte name, no extra field and 60 stored bytes it is 200, so a next header at 199 is
        // refused. Gaps are accepted.
        if (previous && entry.header < free_from)
            return std::unexpected(invalid("entries " + error::quoted(directory.name(*previous)) +
                                           " and " + error::quoted(directory.name(entry)) +
                                           " share their data"));
        ahead = std::max(ahead, k);
        // Extends the read over later headers that end within 64 KiB of this one. With headers at
        // 0, 10,000, 50,000 and 70,000, the first read takes 50,030 bytes and serves three. When
        // the next header is farther off, only these 30 bytes are asked for.
        while (ahead + 1 < order.size() &&
               entries[order[ahead + 1]].header + LOCAL_BYTES - entry.header <= NEAR)
            ++ahead;
        const uint64_t reach = entries[order[ahead]].header + LOCAL_BYTES - entry.header;
        auto local = window.view(entry.header, LOCAL_BYTES, static_cast<size_t>(reach));
        if (!local) return std::unexpected(local.error());
        if (!*local || le((*local)->data(), 4) != LOCAL_SIGNATURE)
            return std::unexpected(invalid("the local header of entry " +
                                           error::quoted(directory.name(entry)) + " is missing"));
        const char* h = (*local)->data();
        // The name and extra lengths come from the local header, as they may differ from those in
        // the central record.
        entry.data = entry.header + LOCAL_BYTES + le(h + 26, 2) + le(h + 28, 2);
        // `Entry::feed` relies on this to keep the pointer and count it gives the inflater within
        // an archive in memory.
        if (entry.data > source.size() || entry.stored > source.size() - entry.data)
            return std::unexpected(invalid("the data of entry " +
                                           error::quoted(directory.name(entry)) +
                                           " runs past the end of the file"));
        free_from = entry.data + entry.stored;
        previous = &entry;
    }
    return directory;
}

// Names are compared byte for byte, so case matters. The pointer is into this directory's own
// table; null means no such entry, which `open_entry` passes on as an empty result, not an error.
const ZipEntry* ZipDirectory::find(std::string_view name) const {
    const auto it = std::ranges::lower_bound(entries_, name, {},
                                             [&](const ZipEntry& e) { return this->name(e); });
    return it != entries_.end() && this->name(*it) == name ? &*it : nullptr;
}

}  // namespace xlsx_core::read::detail
