// The archive side of reading: libzip behind the Archive handle, its
// failures mapped to the texts users see, and the limits that keep a zip
// bomb from exhausting memory.
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "sheet-model/memory.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

namespace {

constexpr const char* NO_EOCD = "invalid Zip archive: Could not find EOCD";
constexpr const char* ENCRYPTED = "unsupported Zip archive: Password required to decrypt file";
constexpr const char* NOT_UTF8 = "stream did not contain valid UTF-8";

std::string libzip_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// A failure to open the archive: a file that is no archive gets the fixed
// text, damaged archives the library's, operating-system failures kind Io.
XlsxError open_error(int code, int sys_errno) {
    switch (code) {
        case ZIP_ER_NOZIP:
            return XlsxError::zip(NO_EOCD);
        case ZIP_ER_INCONS:
            return XlsxError::zip("invalid Zip archive: " + libzip_text(code));
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_NOENT:
            if (sys_errno != 0) return XlsxError::io(std::generic_category().message(sys_errno));
            return XlsxError::io(libzip_text(code));
        case ZIP_ER_MEMORY:
            return XlsxError::io(libzip_text(code));
        default:
            return XlsxError::zip(libzip_text(code));
    }
}

// Fast UTF-8 validation: ASCII in eight-byte strides, the rest by the
// well-formed sequences of Unicode (no overlongs, surrogates or values past
// U+10FFFF). Returns how many leading bytes are whole, valid characters: a
// sequence cut short by the end of `s` but valid so far is left over, so
// that text arriving in pieces is checked across their joins; nothing when
// the text is not UTF-8.
std::optional<size_t> utf8_prefix(std::string_view s) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        // Parts are nearly all ASCII, checked here as they inflate on the
        // thread every other waits for: 32 bytes a step while they are.
        while (end - p >= 32) {
            uint64_t a, b, c, d;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            std::memcpy(&c, p + 16, 8);
            std::memcpy(&d, p + 24, 8);
            if (((a | b | c | d) & 0x8080808080808080ULL) != 0) break;
            p += 32;
        }
        if (p == end) break;
        if (end - p >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            if ((chunk & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return std::nullopt;
        }
        const auto have = static_cast<int>(std::min<std::ptrdiff_t>(end - p, len));
        if (have > 1 && (p[1] < lo || p[1] > hi)) return std::nullopt;
        for (int k = 2; k < have; ++k) {
            if ((p[k] & 0xC0) != 0x80) return std::nullopt;
        }
        if (have < len) break;
        p += len;
    }
    return static_cast<size_t>(p - begin);
}

bool valid_utf8(std::string_view s) {
    const auto whole = utf8_prefix(s);
    return whole && *whole == s.size();
}

// ---- text encodings ----

// How a part's bytes are text. Parts are UTF-8 but for those that say
// otherwise in the way XML lets them: a UTF-16 byte-order mark, or a
// declaration naming ISO-8859-1.
enum class Encoding : uint8_t { Utf8, Utf16Le, Utf16Be, Latin1 };

// Bytes of a part enough to tell its encoding from.
constexpr size_t ENCODING_HEAD = 256;

// The encoding="..." of the XML declaration at the start of `head` (read as
// ASCII); empty when there is none.
std::string declared_encoding(std::string_view head) {
    if (!head.starts_with("<?xml")) return {};
    head = head.substr(0, head.find("?>"));
    const size_t at = head.find("encoding");
    if (at == std::string_view::npos) return {};
    size_t p = head.find_first_of("\"'", at);
    if (p == std::string_view::npos) return {};
    const size_t end = head.find(head[p], p + 1);
    if (end == std::string_view::npos) return {};
    return std::string(head.substr(p + 1, end - p - 1));
}

// The encoding the first bytes of a part state; nothing for a UTF-16 part
// whose declaration names another encoding.
std::optional<Encoding> encoding_of(std::string_view head) {
    using sheet_model::unicode::ascii_iequal;
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        const bool little = head[0] == '\xFF';
        std::string ascii;
        for (size_t i = 2; i + 1 < std::min(head.size(), ENCODING_HEAD); i += 2)
            ascii += head[little ? i : i + 1];
        const std::string declared = declared_encoding(ascii);
        if (!declared.empty() && !ascii_iequal(declared.substr(0, 6), "UTF-16")) return std::nullopt;
        return little ? Encoding::Utf16Le : Encoding::Utf16Be;
    }
    const std::string declared = declared_encoding(head.substr(0, ENCODING_HEAD));
    if (ascii_iequal(declared, "ISO-8859-1") || ascii_iequal(declared, "latin1"))
        return Encoding::Latin1;
    return Encoding::Utf8;
}

// Appends the text of `raw` (byte-order mark already skipped) to `out` in
// UTF-8. Returns how many bytes were used: a character cut at the end is
// left over; nothing for a lone surrogate.
std::optional<size_t> append_as_utf8(Encoding encoding, std::string_view raw, std::string& out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(raw[i]); };
    if (encoding == Encoding::Latin1) {
        for (size_t i = 0; i < raw.size(); ++i) sheet_model::unicode::append_utf8(out, byte(i));
        return raw.size();
    }
    const bool little = encoding == Encoding::Utf16Le;
    const auto unit = [&](size_t i) -> char32_t {
        return little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
    };
    size_t i = 0;
    while (i + 1 < raw.size()) {
        const char32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= raw.size()) break;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            sheet_model::unicode::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 4;
            continue;
        }
        sheet_model::unicode::append_utf8(out, u);
        i += 2;
    }
    return i;
}

XlsxError not_utf8(std::string_view entry) {
    return XlsxError::io(std::string(NOT_UTF8) + " in entry " + std::string(entry));
}

// A whole part's bytes as UTF-8 text.
Result<std::string> as_utf8(std::string bytes, std::string_view entry) {
    const auto encoding = encoding_of(bytes);
    if (!encoding) return std::unexpected(not_utf8(entry));
    if (*encoding == Encoding::Utf8) {
        if (!valid_utf8(bytes)) return std::unexpected(not_utf8(entry));
        return bytes;
    }
    const std::string_view raw = std::string_view(bytes).substr(*encoding == Encoding::Latin1 ? 0 : 2);
    std::string text;
    text.reserve(raw.size());
    const auto used = append_as_utf8(*encoding, raw, text);
    if (!used || *used != raw.size()) return std::unexpected(not_utf8(entry));
    return text;
}

// ---- entries that share their data ----

// Bytes of an open file at an offset: fewer (or none) past its end.
ReadAt pread_reader(int fd) {
    return [fd](uint64_t offset, size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r =
                ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    };
}

// A file's descriptor, closed when dropped.
struct OpenFile {
    int fd;
    explicit OpenFile(int opened) : fd(opened) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

uint64_t le(std::string_view bytes, size_t at, size_t size) {
    uint64_t v = 0;
    for (size_t k = size; k-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

// ---- the central directory's records ----

constexpr uint32_t END_SIGNATURE = 0x06054b50, LOCATOR_SIGNATURE = 0x07064b50,
                   END64_SIGNATURE = 0x06064b50, RECORD_SIGNATURE = 0x02014b50;
constexpr size_t END_BYTES = 22, LOCATOR_BYTES = 20, END64_BYTES = 56, RECORD_BYTES = 46,
                 MAX_COMMENT = 0xFFFF;

// What an end record states of the directory.
struct EndRecord {
    uint64_t entries = 0;
    uint64_t size = 0;    // the directory's bytes
    uint64_t offset = 0;  // where it starts
    friend bool operator==(const EndRecord&, const EndRecord&) = default;
};

// The end record whose signature is at `at` of `tail`, the file's bytes
// from `tail_from`: the figures it gives itself, or with `wide` those of
// the 64-bit record its locator (just before it) points at; nothing when
// there is no such record.
std::optional<EndRecord> end_record(std::string_view tail, uint64_t tail_from, size_t at,
                                    const ReadAt& read_at, bool wide) {
    if (!wide) return EndRecord{le(tail, at + 10, 2), le(tail, at + 12, 4), le(tail, at + 16, 4)};
    if (tail_from + at < LOCATOR_BYTES) return std::nullopt;
    const std::string locator = read_at(tail_from + at - LOCATOR_BYTES, LOCATOR_BYTES);
    if (locator.size() < LOCATOR_BYTES || le(locator, 0, 4) != LOCATOR_SIGNATURE)
        return std::nullopt;
    const std::string record = read_at(le(locator, 8, 8), END64_BYTES);
    if (record.size() < END64_BYTES || le(record, 0, 4) != END64_SIGNATURE) return std::nullopt;
    return EndRecord{le(record, 32, 8), le(record, 40, 8), le(record, 48, 8)};
}

// ---- what the archive library takes to open an archive ----
//
// Opening an archive, the library parses its whole central directory onto
// the C heap, which the program's count of its memory does not see: every
// name, comment and extra field of every entry in a block of its own, so a
// directory of tiny extra fields takes some 13 bytes of heap a byte, and
// one of many empty entries some 180 bytes an entry. Before the library
// opens an archive, its directory is walked here record by record, as the
// library will parse it, and what the library will take is bounded from
// what the records hold. The figures are the library's heap as measured
// (bench/bench_zip_directory.cpp): an entry 177 to 181 bytes, a
// name or comment 80 bytes beside its own, a name that is not UTF-8 (read
// as code page 437) up to 3 bytes more a byte for its converted copy, an
// extra field 32 bytes and 32 more for data of up to 24 bytes (its bytes
// rounded up past that). Each is taken with some room to spare, and the
// whole with an eighth more for what the heap keeps beside its blocks.
namespace library_heap {
constexpr uint64_t ENTRY = 256;
constexpr uint64_t TEXT = 96;      // beside the bytes of a name or a comment
constexpr uint64_t CONVERTED = 3;  // a byte of a name not kept as it is
constexpr uint64_t FIELD = 64;     // beside the bytes of an extra field
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's heap gives each block a header, red zones and
// their shadow, and keeps freed blocks a while: up to twice the C
// library's for these blocks.
constexpr uint64_t SANITIZED = 2;
#else
constexpr uint64_t SANITIZED = 1;
#endif
}  // namespace library_heap

// Whether the library keeps a name as it is: printable ASCII, tabs and line
// breaks, and UTF-8 beyond ASCII. Any other name it takes for code page
// 437, and keeps converted to UTF-8 as well.
bool kept_as_is(std::string_view name) {
    return valid_utf8(name) && std::ranges::none_of(name, [](char c) {
               return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
           });
}

XlsxError damaged_directory(std::string_view detail) {
    return XlsxError::zip("the archive's directory is damaged: " + std::string(detail));
}

// The library's heap to parse the directory `end` states, followed as the
// library follows it, up to the first record it could not parse; or the
// failure of a record whose extra fields pass what any program writes.
Result<uint64_t> directory_heap(const ReadAt& read_at, uint64_t file_size, const EndRecord& end) {
    using namespace library_heap;
    // The library refuses these before it takes anything.
    if (end.offset > file_size || end.size > file_size - end.offset) return 0;
    if (end.entries > end.size / RECORD_BYTES) return 0;
    constexpr uint64_t WINDOW = uint64_t{1} << 20;
    const uint64_t stop = end.offset + end.size;
    // The bytes from `window_at` on, read a window at a time.
    std::string window;
    uint64_t window_at = 0;
    const auto bring = [&](uint64_t at, size_t n) {
        if (at >= window_at && at - window_at + n <= window.size()) return true;
        window_at = at;
        window = read_at(
            at, static_cast<size_t>(std::min<uint64_t>(stop - at, std::max<uint64_t>(n, WINDOW))));
        return window.size() >= n;
    };
    uint64_t heap = 0, records = 0;
    for (uint64_t at = end.offset; stop - at >= RECORD_BYTES;) {
        if (!bring(at, RECORD_BYTES)) break;
        std::string_view record =
            std::string_view(window).substr(static_cast<size_t>(at - window_at));
        if (le(record, 0, 4) != RECORD_SIGNATURE) break;
        const size_t name = le(record, 28, 2), extra = le(record, 30, 2),
                     comment = le(record, 32, 2);
        const size_t length = RECORD_BYTES + name + extra + comment;
        if (length > stop - at || !bring(at, length)) break;
        record = std::string_view(window).substr(static_cast<size_t>(at - window_at), length);
        heap += ENTRY;
        if (name > 0) {
            heap += TEXT + name;
            if (!kept_as_is(record.substr(RECORD_BYTES, name))) heap += CONVERTED * name;
        }
        if (comment > 0) heap += TEXT + comment;
        const std::string_view fields = record.substr(RECORD_BYTES + name, extra);
        uint64_t count = 0;
        for (size_t x = 0; x + 4 <= fields.size(); x += 4 + le(fields, x + 2, 2)) {
            ++count;
            heap += FIELD + le(fields, x + 2, 2);
        }
        if (count > detail::MAX_EXTRA_FIELDS) {
            return std::unexpected(damaged_directory(
                "entry " + error::quoted(record.substr(RECORD_BYTES, name)) + " carries " +
                std::to_string(count) + " extra fields, where programs write a few"));
        }
        ++records;
        at += length;
    }
    // The library makes room for every entry the end record states first.
    return heap + (end.entries > records ? (end.entries - records) * ENTRY : 0);
}

}  // namespace

namespace detail {

Result<uint64_t> directory_heap(const ReadAt& read_at, uint64_t size) {
    const uint64_t tail_from = size > END_BYTES + MAX_COMMENT + LOCATOR_BYTES
                                   ? size - END_BYTES - MAX_COMMENT - LOCATOR_BYTES
                                   : 0;
    const std::string tail = read_at(tail_from, static_cast<size_t>(size - tail_from));
    // The library takes for an end record every signature near the end of
    // the file whose directory it can parse, keeping the best one so far:
    // two parsed directories at a time, at most.
    std::vector<EndRecord> ends;
    for (size_t at = 0; at + END_BYTES <= tail.size(); ++at) {
        if (le(tail, at, 4) != END_SIGNATURE) continue;
        for (const bool wide : {false, true}) {
            const auto end = end_record(tail, tail_from, at, read_at, wide);
            if (!end || end->size < RECORD_BYTES || end->offset > size ||
                end->size > size - end->offset || std::ranges::find(ends, *end) != ends.end())
                continue;
            if (ends.size() == MAX_END_RECORDS) {
                return std::unexpected(damaged_directory(
                    "it ends with more than " + std::to_string(MAX_END_RECORDS) + " end records"));
            }
            ends.push_back(*end);
        }
    }
    uint64_t most = 0, next = 0;
    for (const EndRecord& end : ends) {
        const auto heap = directory_heap(read_at, size, end);
        if (!heap) return heap;
        next = std::max(next, std::min(most, *heap));
        most = std::max(most, *heap);
    }
    const uint64_t heap = most + next;
    return (heap + heap / 8) * library_heap::SANITIZED;
}

std::optional<XlsxError> check_directory(const ReadAt& read_at, uint64_t size, uint64_t room) {
    const auto heap = directory_heap(read_at, size);
    if (!heap) return heap.error();
    if (*heap <= room) return std::nullopt;
    const auto mb = [](uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1e6);
        return std::string(text);
    };
    return XlsxError::zip("the archive's directory is too large to read: it would take " +
                          mb(*heap) + " MB of memory, more than the " + mb(room) + " MB there is");
}

}  // namespace detail

namespace {

// What the archive library may take to open an archive: the room the
// system leaves, less what a bounded read keeps free of it.
uint64_t directory_room() {
    using sheet_model::memory::Bound;
    const uint64_t room = sheet_model::memory::system().room();
    if (room == UINT64_MAX) return room;
    const uint64_t reserve = std::clamp(room / 8, Bound::MIN_RESERVE, Bound::MAX_RESERVE);
    return room > reserve ? room - reserve : 0;
}

struct Span {
    uint64_t begin;  // the local header
    uint64_t end;    // past the entry's data
    zip_uint64_t index;
};

// Where each entry's local header and data lie, from the central directory
// and the local headers (the archive library keeps the offsets to itself).
// Nothing when the records cannot be followed; the library read them
// already, so that does not happen for an archive it opened.
std::optional<std::vector<Span>> entry_spans(const ReadAt& read_at, uint64_t size) {
    const uint64_t tail_from = size > END_BYTES + MAX_COMMENT ? size - END_BYTES - MAX_COMMENT : 0;
    const std::string tail = read_at(tail_from, static_cast<size_t>(size - tail_from));
    // The end record is the last one whose comment reaches the end of the
    // file: a comment may itself hold the record's signature. An archive
    // followed by other bytes has no such record; its last signature is
    // taken then.
    size_t eocd = std::string::npos, last = std::string::npos;
    for (size_t at = tail.size() >= END_BYTES ? tail.size() - END_BYTES + 1 : 0; at-- > 0;) {
        if (le(tail, at, 4) != END_SIGNATURE) continue;
        if (last == std::string::npos) last = at;
        if (at + END_BYTES + le(tail, at + 20, 2) == tail.size()) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string::npos) eocd = last;
    if (eocd == std::string::npos) return std::nullopt;
    auto end = end_record(tail, tail_from, eocd, read_at, false);
    // Figures that do not fit their fields are in the 64-bit record.
    if (end->entries == 0xFFFF || end->size == 0xFFFFFFFF || end->offset == 0xFFFFFFFF)
        end = end_record(tail, tail_from, eocd, read_at, true);
    if (!end) return std::nullopt;
    const uint64_t count = end->entries, cd_size = end->size, cd_offset = end->offset;
    if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;
    const std::string cd = read_at(cd_offset, static_cast<size_t>(cd_size));
    if (cd.size() != cd_size) return std::nullopt;
    std::vector<Span> spans;
    size_t at = 0;
    for (zip_uint64_t i = 0; i < count; ++i) {
        if (at + RECORD_BYTES > cd.size() || le(cd, at, 4) != RECORD_SIGNATURE) return std::nullopt;
        uint64_t stored = le(cd, at + 20, 4), inflated = le(cd, at + 24, 4),
                 offset = le(cd, at + 42, 4);
        const size_t name_len = le(cd, at + 28, 2), extra_len = le(cd, at + 30, 2);
        const size_t next = at + 46 + name_len + extra_len + le(cd, at + 32, 2);
        if (next > cd.size()) return std::nullopt;
        // Values that do not fit 32 bits are in the 64-bit extra field, in
        // this order, each only when its field above is full.
        for (size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len;) {
            const size_t id = le(cd, x, 2), len = le(cd, x + 2, 2);
            size_t field = x + 4;
            const size_t field_end = std::min(field + len, at + 46 + name_len + extra_len);
            if (id == 0x0001) {
                for (uint64_t* v : {&inflated, &stored, &offset}) {
                    if (*v != 0xFFFFFFFF) continue;
                    if (field + 8 > field_end) return std::nullopt;
                    *v = le(cd, field, 8);
                    field += 8;
                }
                break;
            }
            x = field + len;
        }
        const std::string local = read_at(offset, 30);
        if (local.size() < 30 || le(local, 0, 4) != 0x04034b50) return std::nullopt;
        const uint64_t data = offset + 30 + le(local, 26, 2) + le(local, 28, 2);
        if (data > size || stored > size - data) return std::nullopt;
        spans.push_back({offset, data + stored, i});
        at = next;
    }
    return spans;
}

// Entries must be distinct: two of one name are read differently by
// different programs (this reader would take the first, others the last),
// and entries whose data overlap let a small file inflate the same
// compressed bytes over and over, a thousand entries of one 100 MB record
// costing as much as 100 GB of parts.
std::optional<XlsxError> shared_entries(zip_t* za, const ReadAt& read_at, uint64_t size) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::unordered_set<std::string_view> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name && !names.insert(name).second) {
            return XlsxError::zip("invalid Zip archive: more than one entry named " +
                                  error::quoted(name));
        }
    }
    auto spans = entry_spans(read_at, size);
    if (!spans)
        return XlsxError::zip("invalid Zip archive: the central directory cannot be followed");
    std::ranges::sort(*spans, {}, &Span::begin);
    for (size_t k = 1; k < spans->size(); ++k) {
        const Span& a = (*spans)[k - 1];
        const Span& b = (*spans)[k];
        if (b.begin < a.end) {
            const char* first = zip_get_name(za, a.index, ZIP_FL_ENC_RAW);
            const char* second = zip_get_name(za, b.index, ZIP_FL_ENC_RAW);
            return XlsxError::zip("invalid Zip archive: entries " +
                                  error::quoted(first ? first : "") + " and " +
                                  error::quoted(second ? second : "") + " share their data");
        }
    }
    return std::nullopt;
}

}  // namespace

struct Archive::Impl {
    zip_t* za = nullptr;
    uint64_t total = 0;  // bytes inflated so far by this read
    Limits limits;
    // Bytes the read may inflate beyond limits.total for the cells read.
    std::atomic<uint64_t> credit = 0;
    FileBound* bound = nullptr;
    [[nodiscard]] uint64_t total_limit() const {
        return limits.total + credit.load(std::memory_order_relaxed);
    }
    // Counts `bytes` more inflated, on the bound too.
    void inflated(uint64_t bytes) {
        total += bytes;
        if (bound) {
            bound->add_inflated(bytes);
            bound->check();
        }
    }
    ~Impl() {
        if (za) zip_discard(za);
    }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const std::filesystem::path& path, Limits limits) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(XlsxError::io(ec.message()));
    // libzip opens an empty file as an empty archive; it is not one.
    if (size == 0) return std::unexpected(XlsxError::zip(NO_EOCD));
    const OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) return std::unexpected(XlsxError::io(std::generic_category().message(errno)));
    if (auto refused = detail::check_directory(pread_reader(fd), size, directory_room()))
        return std::unexpected(std::move(*refused));
    int code = 0;
    errno = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za) {
        const int sys_errno = errno;
        if (code == ZIP_ER_NOZIP && encrypted_package(pread_reader(fd), size))
            return std::unexpected(XlsxError::zip(std::string(ENCRYPTED_WORKBOOK)));
        return std::unexpected(open_error(code, sys_errno));
    }
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    impl->limits = limits;
    if (auto shared = shared_entries(za, pread_reader(fd), size))
        return std::unexpected(std::move(*shared));
    return Archive(std::move(impl));
}

Result<Archive> Archive::open_memory(std::string_view bytes, Limits limits) {
    if (bytes.empty()) return std::unexpected(XlsxError::zip(NO_EOCD));
    const auto read_at = [bytes](uint64_t offset, size_t n) {
        if (offset >= bytes.size()) return std::string();
        return std::string(bytes.substr(static_cast<size_t>(offset), n));
    };
    if (auto refused = detail::check_directory(read_at, bytes.size(), directory_room()))
        return std::unexpected(std::move(*refused));
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        return std::unexpected(XlsxError::io("out of memory"));
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        const int code = zip_error_code_zip(&err);
        zip_source_free(src);
        zip_error_fini(&err);
        if (code == ZIP_ER_NOZIP && encrypted_package(read_at, bytes.size()))
            return std::unexpected(XlsxError::zip(std::string(ENCRYPTED_WORKBOOK)));
        return std::unexpected(open_error(code, 0));
    }
    zip_error_fini(&err);
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    impl->limits = limits;
    if (auto shared = shared_entries(za, read_at, bytes.size()))
        return std::unexpected(std::move(*shared));
    return Archive(std::move(impl));
}

// An open entry. A deflated entry is read as stored and inflated here, with
// its checksum kept as the bytes come: this inflater takes about half the
// time of the one the archive library uses, and inflating is most of what
// opening a large workbook costs. Entries stored any other way are read
// through the library.
struct Archive::Entry {
    zip_file_t* file = nullptr;
    std::string name;
    uint64_t declared = 0;  // the size the header states
    uint64_t stored = 0;    // the compressed size
    bool deflated = false;
    uint32_t expected_crc = 0;
    std::unique_ptr<inflate_state> state;
    std::unique_ptr<uint8_t[]> input;
    bool input_ended = false;
    bool inflated_all = false;

    static constexpr size_t INPUT = size_t{1} << 17;

    // Up to `n` bytes into `out`: how many (0 at the end), or -1 with the
    // reason in `error`.
    int64_t read(char* out, size_t n, std::string& error) {
        if (!deflated) {
            const zip_int64_t got = zip_fread(file, out, n);
            if (got < 0) error = zip_file_strerror(file);
            return got;
        }
        if (inflated_all) return 0;
        inflate_state& s = *state;
        s.next_out = reinterpret_cast<uint8_t*>(out);
        s.avail_out = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
        const uint32_t room = s.avail_out;
        while (s.avail_out == room) {
            if (s.avail_in == 0 && !input_ended) {
                const zip_int64_t got = zip_fread(file, input.get(), INPUT);
                if (got < 0) {
                    error = zip_file_strerror(file);
                    return -1;
                }
                if (got == 0) input_ended = true;
                s.next_in = input.get();
                s.avail_in = static_cast<uint32_t>(got);
            }
            const int rc = isal_inflate(&s);
            if (rc < 0) {
                error = "Zlib error: invalid deflate data";
                return -1;
            }
            if (s.block_state == ISAL_BLOCK_FINISH) {
                inflated_all = true;
                if (s.crc != expected_crc) {
                    error = "CRC error";
                    return -1;
                }
                break;
            }
            if (s.avail_in == 0 && input_ended) {
                error = "Zlib error: unexpected end of deflate data";
                return -1;
            }
        }
        return static_cast<int64_t>(room - s.avail_out);
    }
};

XlsxError Archive::too_big(std::string_view entry) {
    return XlsxError::zip("entry " + std::string(entry) +
                          " inflates beyond the size this reader accepts");
}

Result<std::optional<Archive::Entry>> Archive::open_entry(std::string_view name, bool credited) {
    zip_t* za = impl_->za;
    Entry entry;
    entry.name = std::string(name);
    const zip_int64_t index = zip_name_locate(za, entry.name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    const auto idx = static_cast<zip_uint64_t>(index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, idx, 0, &st) != 0) {
        return std::unexpected(XlsxError::zip(zip_strerror(za)));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return std::unexpected(XlsxError::zip(ENCRYPTED));
    }
    entry.declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    entry.stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // A credited entry is judged by what it inflates to as its cells come.
    if (!credited && (entry.declared > impl_->limits.part ||
                      impl_->total + entry.declared > impl_->total_limit()))
        return std::unexpected(too_big(entry.name));

    entry.deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                     (st.valid & ZIP_STAT_CRC);
    if (entry.deflated) {
        entry.expected_crc = st.crc;
        // Not zeroed first: the state is some 90 KiB, mostly tables and
        // buffers that inflating fills before it reads them, and the init
        // sets every field it starts from. A workbook of many small sheets
        // opens one per sheet.
        entry.state = std::make_unique_for_overwrite<inflate_state>();
        isal_inflate_init(entry.state.get());
        entry.state->crc_flag = ISAL_GZIP_NO_HDR;
        entry.input = std::make_unique_for_overwrite<uint8_t[]>(Entry::INPUT);
    }
    entry.file = zip_fopen_index(za, idx, entry.deflated ? ZIP_FL_COMPRESSED : 0);
    if (!entry.file) {
        const int code = zip_error_code_zip(zip_get_error(za));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD)
            return std::unexpected(XlsxError::zip(ENCRYPTED));
        return std::unexpected(XlsxError::zip(zip_strerror(za)));
    }
    return entry;
}

Result<std::optional<std::string>> Archive::read_part(std::string_view name) {
    auto opened = open_entry(name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::nullopt;
    Entry& opened_entry = **opened;
    zip_file_t* file = opened_entry.file;
    const std::string& entry = opened_entry.name;
    std::string message;
    auto too_big = [&] { return std::unexpected(Archive::too_big(entry)); };
    // The declared size only sizes the buffer, and only as far as deflate can
    // expand the stored bytes (about a thousandfold), so a header that lies
    // costs nothing; the loop trusts only what actually inflates.
    const uint64_t first = std::min<uint64_t>((*opened)->declared, (*opened)->stored * 1032 + 4096);
    std::string text;
    uint64_t capacity = std::max<uint64_t>(first, 64);
    size_t filled = 0;
    bool at_end = false;
    int64_t failed = 0;
    while (!at_end) {
        // Inflate straight into the string's storage: no zero fill first.
        text.resize_and_overwrite(static_cast<size_t>(capacity), [&](char* p, size_t n) {
            while (filled < n) {
                const int64_t got = opened_entry.read(p + filled, n - filled, message);
                if (got <= 0) {
                    failed = got;
                    at_end = true;
                    break;
                }
                filled += static_cast<size_t>(got);
            }
            return filled;
        });
        if (failed < 0) {
            zip_fclose(file);
            return std::unexpected(XlsxError::io(message));
        }
        if (at_end) break;
        // The buffer is full: usually the entry ends exactly here, as its
        // header said; a small probe tells without growing the buffer.
        char probe[4096];
        const int64_t more = opened_entry.read(probe, sizeof probe, message);
        if (more < 0) {
            zip_fclose(file);
            return std::unexpected(XlsxError::io(message));
        }
        if (more == 0) break;
        if (filled + static_cast<uint64_t>(more) > impl_->limits.part ||
            impl_->total + filled + static_cast<uint64_t>(more) > impl_->total_limit()) {
            zip_fclose(file);
            return too_big();
        }
        text.append(probe, static_cast<size_t>(more));
        filled += static_cast<size_t>(more);
        capacity = std::min<uint64_t>(capacity * 2, impl_->limits.part);
        if (capacity <= filled) capacity = filled + 1;
    }
    const int close_code = zip_fclose(file);
    if (close_code != 0) return std::unexpected(XlsxError::io(libzip_text(close_code)));
    // The buffer may have grown past what the whole read has left without a
    // probe noticing; the total is checked once more on what arrived.
    if (impl_->total + filled > impl_->total_limit()) return too_big();
    impl_->inflated(filled);
    auto utf8 = as_utf8(std::move(text), entry);
    if (!utf8) return std::unexpected(std::move(utf8.error()));
    return std::move(*utf8);
}

// ---- streamed entries ----

struct Archive::PartStream::Impl {
    Archive::Impl* archive = nullptr;
    Entry entry;
    uint64_t inflated = 0;  // bytes of this entry so far
    // Bytes the entry may inflate beyond limits.part for the cells read.
    std::atomic<uint64_t> credit = 0;
    // The start of a character cut at the end of the last piece (in the
    // entry's own encoding).
    std::string carry;
    // Known once the first bytes have come.
    std::optional<Encoding> encoding;
    bool ended = false;
    // A fault met while the entry is read: kept, so that every later call
    // reports it too.
    std::optional<XlsxError> failure;
    ~Impl() {
        if (entry.file) zip_fclose(entry.file);
    }
};

Archive::PartStream::PartStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::PartStream::PartStream(PartStream&&) noexcept = default;
Archive::PartStream& Archive::PartStream::operator=(PartStream&&) noexcept = default;
Archive::PartStream::~PartStream() = default;

Result<std::optional<Archive::PartStream>> Archive::open_part(std::string_view name,
                                                              bool credited) {
    auto opened = open_entry(name, credited);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::nullopt;
    auto impl = std::make_unique<PartStream::Impl>();
    impl->archive = impl_.get();
    impl->entry = std::move(**opened);
    return PartStream(std::move(impl));
}

Result<size_t> Archive::PartStream::inflate(std::string& out, size_t want) {
    Impl& s = *impl_;
    const size_t old = out.size();
    int64_t error = 0;
    std::string message;
    out.resize_and_overwrite(old + want, [&](char* p, size_t n) {
        size_t filled = old;
        while (filled < n) {
            const int64_t got = s.entry.read(p + filled, n - filled, message);
            if (got <= 0) {
                error = got;
                s.ended = got == 0;
                break;
            }
            filled += static_cast<size_t>(got);
        }
        return filled;
    });
    if (error < 0) return std::unexpected(XlsxError::io(message));
    const size_t got = out.size() - old;
    s.inflated += got;
    s.archive->inflated(got);
    const Limits& limits = s.archive->limits;
    if (s.inflated > limits.part + s.credit.load(std::memory_order_relaxed) ||
        s.archive->total > s.archive->total_limit())
        return std::unexpected(Archive::too_big(s.entry.name));
    if (s.ended) {
        zip_file_t* file = std::exchange(s.entry.file, nullptr);
        if (const int code = zip_fclose(file); code != 0)
            return std::unexpected(XlsxError::io(libzip_text(code)));
    }
    return got;
}

Result<bool> Archive::PartStream::more(std::string& out, size_t want) {
    Impl& s = *impl_;
    if (s.failure) return std::unexpected(*s.failure);
    if (s.ended && s.carry.empty()) return false;
    auto failed = [&](XlsxError e) -> Result<bool> {
        s.failure = std::move(e);
        return std::unexpected(*s.failure);
    };
    const size_t old = out.size();
    out.append(s.carry);
    s.carry.clear();
    if (!s.ended) {
        auto got = inflate(out, want);
        if (!got) {
            out.resize(old);
            return failed(std::move(got.error()));
        }
    }
    const auto text_fault = [&]() -> Result<bool> {
        out.resize(old);
        // A fault in the data further on, or its size, is told first, as
        // when the entry is read whole before its text is checked.
        std::string scratch;
        while (!s.ended) {
            scratch.clear();
            if (auto got = inflate(scratch, size_t{1} << 18); !got)
                return failed(std::move(got.error()));
        }
        return failed(not_utf8(s.entry.name));
    };
    bool first = false;
    if (!s.encoding) {
        if (out.size() - old < ENCODING_HEAD && !s.ended) {
            s.carry.assign(out, old);
            out.resize(old);
            return true;
        }
        s.encoding = encoding_of(std::string_view(out).substr(old));
        if (!s.encoding) return text_fault();
        first = true;
    }
    if (*s.encoding != Encoding::Utf8) {
        std::string raw = out.substr(old);
        out.resize(old);
        const size_t mark = first && *s.encoding != Encoding::Latin1 ? 2 : 0;
        const auto used = append_as_utf8(*s.encoding, std::string_view(raw).substr(mark), out);
        if (!used || (s.ended && mark + *used != raw.size())) return text_fault();
        s.carry.assign(raw, mark + *used);
        return out.size() > old || !s.ended || !s.carry.empty();
    }
    const std::optional<size_t> whole = utf8_prefix(std::string_view(out).substr(old));
    if (!whole || (s.ended && old + *whole != out.size())) return text_fault();
    s.carry.assign(out, old + *whole);
    out.resize(old + *whole);
    return out.size() > old || !s.ended || !s.carry.empty();
}

void Archive::bound_by(FileBound* bound) {
    impl_->bound = bound;
}

void Archive::PartStream::allow(uint64_t bytes) {
    impl_->credit.fetch_add(bytes, std::memory_order_relaxed);
    impl_->archive->credit.fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t Archive::PartStream::fixed_bound() const {
    return impl_->archive->limits.part;
}

XlsxError Archive::PartStream::too_big() const {
    return Archive::too_big(impl_->entry.name);
}

Result<void> Archive::PartStream::drain() {
    std::string scratch;
    while (true) {
        scratch.clear();
        auto more = this->more(scratch, size_t{1} << 18);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
    }
}

}  // namespace xlsx_core::read
