// The archive side of reading: the Archive handle over the central
// directory the reader reads itself (zip_directory.hpp), its entries read
// and inflated here, and the limits that keep a zip bomb from exhausting
// memory.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/zip_directory.hpp"

namespace xlsx_core::read {

namespace {

using detail::ZipDirectory;
using detail::ZipEntry;
using detail::ZipSource;

constexpr const char* NO_EOCD = "invalid Zip archive: Could not find EOCD";
constexpr const char* ENCRYPTED = "unsupported Zip archive: Password required to decrypt file";
constexpr const char* NOT_UTF8 = "stream did not contain valid UTF-8";
constexpr const char* CUT_SHORT = "Premature end of file";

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
        if (!declared.empty() && !ascii_iequal(declared.substr(0, 6), "UTF-16"))
            return std::nullopt;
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
    const std::string_view raw =
        std::string_view(bytes).substr(*encoding == Encoding::Latin1 ? 0 : 2);
    std::string text;
    text.reserve(raw.size());
    const auto used = append_as_utf8(*encoding, raw, text);
    if (!used || *used != raw.size()) return std::unexpected(not_utf8(entry));
    return text;
}

}  // namespace

struct Archive::Impl {
    Impl(ZipSource source, Limits limits, int fd = -1) : source(source), limits(limits), fd(fd) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    ZipSource source;
    ZipDirectory directory;
    uint64_t total = 0;  // bytes inflated so far by this read
    Limits limits;
    // Bytes the read may inflate beyond limits.total for the cells read.
    std::atomic<uint64_t> credit = 0;
    FileBound* bound = nullptr;
    int fd;  // the file's, when the archive is one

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
};

namespace {

// The directory of an archive's bytes. Bytes that are no zip archive may
// be a password-protected workbook, which is told as such.
Result<ZipDirectory> read_directory(const ZipSource& source) {
    auto directory = ZipDirectory::read(source);
    if (!directory) {
        const XlsxError& e = directory.error();
        if (e.kind == XlsxError::Kind::Zip && e.message == NO_EOCD &&
            encrypted_package(source.reader(), source.size()))
            return std::unexpected(XlsxError::zip(std::string(ENCRYPTED_WORKBOOK)));
    }
    return directory;
}

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const std::filesystem::path& path, Limits limits) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(XlsxError::io(ec.message()));
    if (size == 0) return std::unexpected(XlsxError::zip(NO_EOCD));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(XlsxError::io(std::generic_category().message(errno)));
    auto impl = std::make_unique<Impl>(ZipSource::of_file(fd, size), limits, fd);
    auto directory = read_directory(impl->source);
    if (!directory) return std::unexpected(std::move(directory.error()));
    impl->directory = std::move(*directory);
    return Archive(std::move(impl));
}

Result<Archive> Archive::open_memory(std::string_view bytes, Limits limits) {
    if (bytes.empty()) return std::unexpected(XlsxError::zip(NO_EOCD));
    auto impl = std::make_unique<Impl>(ZipSource::of_memory(bytes), limits);
    auto directory = read_directory(impl->source);
    if (!directory) return std::unexpected(std::move(directory.error()));
    impl->directory = std::move(*directory);
    return Archive(std::move(impl));
}

// An open entry, read from the archive's bytes: a stored entry as it is, a
// deflated one inflated here with its checksum kept as the bytes come.
struct Archive::Entry {
    const ZipSource* source = nullptr;
    std::string name;
    uint64_t declared = 0;  // the size the directory states
    uint64_t stored = 0;    // the compressed size
    uint64_t at = 0;        // the next stored byte to read
    uint64_t left = 0;      // stored bytes not read yet
    bool deflated = false;
    uint32_t expected_crc = 0;
    uint32_t crc = 0;  // of a stored entry's bytes so far
    std::unique_ptr<inflate_state> state;
    // Stored bytes of a file, read ahead of the inflater; the inflater reads
    // an archive in memory where it lies.
    std::unique_ptr<uint8_t[]> input;
    bool inflated_all = false;

    static constexpr size_t INPUT = size_t{1} << 17;

    // Up to `n` bytes into `out`: how many (0 at the end), or -1 with the
    // reason in `error`.
    int64_t read(char* out, size_t n, std::string& error) {
        return deflated ? inflate(out, n, error) : copy(out, n, error);
    }

  private:
    int64_t copy(char* out, size_t n, std::string& error) {
        if (left == 0) return 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
        const auto got = source->read(at, out, want);
        if (!got || *got < want) {
            error = got ? CUT_SHORT : got.error().message;
            return -1;
        }
        crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(out), want);
        at += want;
        left -= want;
        if (left == 0 && crc != expected_crc) {
            error = "CRC error";
            return -1;
        }
        return static_cast<int64_t>(want);
    }

    // Hands the inflater the next stored bytes; false with the reason in
    // `error` when they cannot be read.
    bool feed(std::string& error) {
        inflate_state& s = *state;
        if (const char* memory = source->memory()) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, uint64_t{1} << 30));
            s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(memory + at));
            s.avail_in = n;
            at += n;
            left -= n;
            return true;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, INPUT));
        const auto got = source->read(at, reinterpret_cast<char*>(input.get()), want);
        if (!got || *got < want) {
            error = got ? CUT_SHORT : got.error().message;
            return false;
        }
        s.next_in = input.get();
        s.avail_in = static_cast<uint32_t>(want);
        at += want;
        left -= want;
        return true;
    }

    int64_t inflate(char* out, size_t n, std::string& error) {
        if (inflated_all) return 0;
        inflate_state& s = *state;
        s.next_out = reinterpret_cast<uint8_t*>(out);
        s.avail_out = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
        const uint32_t room = s.avail_out;
        while (s.avail_out == room) {
            if (s.avail_in == 0 && left > 0 && !feed(error)) return -1;
            const bool fed = s.avail_in > 0;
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
            // The inflater may hold bytes it inflated for want of room:
            // the data ends early only when it gives nothing from nothing.
            if (!fed && left == 0 && s.avail_out == room) {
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
    const ZipEntry* found = impl_->directory.find(name);
    if (!found) return std::nullopt;
    const ZipEntry& stat = *found;
    Entry entry;
    entry.name = std::string(name);
    if (stat.encrypted()) return std::unexpected(XlsxError::zip(ENCRYPTED));
    if (stat.method != 0 && stat.method != 8)
        return std::unexpected(XlsxError::zip(
            "unsupported Zip archive: entry " + entry.name + " is compressed with method " +
            std::to_string(stat.method) + ", which this reader does not read"));
    entry.source = &impl_->source;
    entry.declared = stat.size;
    entry.stored = stat.stored;
    entry.at = stat.data;
    entry.left = stat.stored;
    entry.expected_crc = stat.crc;
    // A credited entry is judged by what it inflates to as its cells come.
    if (!credited && (entry.declared > impl_->limits.part ||
                      impl_->total + entry.declared > impl_->total_limit()))
        return std::unexpected(too_big(entry.name));
    entry.deflated = stat.method == 8;
    if (entry.deflated) {
        // Not zeroed first: the state is some 90 KiB, mostly tables and
        // buffers that inflating fills before it reads them, and the init
        // sets every field it starts from. A workbook of many small sheets
        // opens one per sheet.
        entry.state = std::make_unique_for_overwrite<inflate_state>();
        isal_inflate_init(entry.state.get());
        entry.state->crc_flag = ISAL_GZIP_NO_HDR;
        if (!impl_->source.memory())
            entry.input = std::make_unique_for_overwrite<uint8_t[]>(Entry::INPUT);
    }
    return entry;
}

Result<std::optional<std::string>> Archive::read_part(std::string_view name) {
    auto opened = open_entry(name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::nullopt;
    Entry& opened_entry = **opened;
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
        if (failed < 0) return std::unexpected(XlsxError::io(message));
        if (at_end) break;
        // The buffer is full: usually the entry ends exactly here, as its
        // header said; a small probe tells without growing the buffer.
        char probe[4096];
        const int64_t more = opened_entry.read(probe, sizeof probe, message);
        if (more < 0) return std::unexpected(XlsxError::io(message));
        if (more == 0) break;
        if (filled + static_cast<uint64_t>(more) > impl_->limits.part ||
            impl_->total + filled + static_cast<uint64_t>(more) > impl_->total_limit())
            return too_big();
        text.append(probe, static_cast<size_t>(more));
        filled += static_cast<size_t>(more);
        capacity = std::min<uint64_t>(capacity * 2, impl_->limits.part);
        if (capacity <= filled) capacity = filled + 1;
    }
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
    // The directory's table is held for the read as a part's text is, and
    // takes about its bytes: they count as the parts' do.
    if (bound) bound->add_inflated(impl_->directory.bytes());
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
