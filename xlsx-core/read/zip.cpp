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
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"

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

// Whether a file that is no zip archive is a password-protected workbook.
bool encrypted_file(const std::filesystem::path& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool encrypted = encrypted_package(pread_reader(fd), size);
    ::close(fd);
    return encrypted;
}

uint64_t le(std::string_view bytes, size_t at, size_t size) {
    uint64_t v = 0;
    for (size_t k = size; k-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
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
    constexpr size_t EOCD = 22, MAX_COMMENT = 0xFFFF;
    const uint64_t tail_from = size > EOCD + MAX_COMMENT ? size - EOCD - MAX_COMMENT : 0;
    const std::string tail = read_at(tail_from, static_cast<size_t>(size - tail_from));
    // The end record is the last one whose comment reaches the end of the
    // file: a comment may itself hold the record's signature. An archive
    // followed by other bytes has no such record; its last signature is
    // taken then.
    size_t eocd = std::string::npos, last = std::string::npos;
    for (size_t at = tail.size() >= EOCD ? tail.size() - EOCD + 1 : 0; at-- > 0;) {
        if (le(tail, at, 4) != 0x06054b50) continue;
        if (last == std::string::npos) last = at;
        if (at + EOCD + le(tail, at + 20, 2) == tail.size()) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string::npos) eocd = last;
    if (eocd == std::string::npos) return std::nullopt;
    uint64_t count = le(tail, eocd + 10, 2), cd_size = le(tail, eocd + 12, 4),
             cd_offset = le(tail, eocd + 16, 4);
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        // The 64-bit record, found through its locator just before.
        if (tail_from + eocd < 20) return std::nullopt;
        const std::string locator = read_at(tail_from + eocd - 20, 20);
        if (locator.size() < 20 || le(locator, 0, 4) != 0x07064b50) return std::nullopt;
        const std::string record = read_at(le(locator, 8, 8), 56);
        if (record.size() < 56 || le(record, 0, 4) != 0x06064b50) return std::nullopt;
        count = le(record, 32, 8);
        cd_size = le(record, 40, 8);
        cd_offset = le(record, 48, 8);
    }
    if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;
    const std::string cd = read_at(cd_offset, static_cast<size_t>(cd_size));
    if (cd.size() != cd_size) return std::nullopt;
    std::vector<Span> spans;
    size_t at = 0;
    for (zip_uint64_t i = 0; i < count; ++i) {
        if (at + 46 > cd.size() || le(cd, at, 4) != 0x02014b50) return std::nullopt;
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
    if (!spans) return XlsxError::zip("invalid Zip archive: the central directory cannot be followed");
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
    int code = 0;
    errno = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za) {
        const int sys_errno = errno;
        if (code == ZIP_ER_NOZIP && encrypted_file(path, size))
            return std::unexpected(XlsxError::zip(std::string(ENCRYPTED_WORKBOOK)));
        return std::unexpected(open_error(code, sys_errno));
    }
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    impl->limits = limits;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(XlsxError::io(std::strerror(errno)));
    const auto shared = shared_entries(za, pread_reader(fd), size);
    ::close(fd);
    if (shared) return std::unexpected(std::move(*shared));
    return Archive(std::move(impl));
}

Result<Archive> Archive::open_memory(std::string_view bytes, Limits limits) {
    if (bytes.empty()) return std::unexpected(XlsxError::zip(NO_EOCD));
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
        const auto read_at = [bytes](uint64_t offset, size_t n) {
            return offset < bytes.size() ? std::string(bytes.substr(static_cast<size_t>(offset), n))
                                         : std::string();
        };
        if (code == ZIP_ER_NOZIP && encrypted_package(read_at, bytes.size()))
            return std::unexpected(XlsxError::zip(std::string(ENCRYPTED_WORKBOOK)));
        return std::unexpected(open_error(code, 0));
    }
    zip_error_fini(&err);
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    impl->limits = limits;
    const auto read_at = [bytes](uint64_t offset, size_t n) {
        if (offset >= bytes.size()) return std::string();
        return std::string(bytes.substr(static_cast<size_t>(offset), n));
    };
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
