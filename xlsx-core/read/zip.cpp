// The archive side of reading: libzip behind the Archive handle, its
// failures mapped to the texts users see, and the limits that keep a zip
// bomb from exhausting memory.
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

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

}  // namespace

struct Archive::Impl {
    zip_t* za = nullptr;
    uint64_t total = 0;  // bytes inflated so far by this read
    Limits limits;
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
    if (!za) return std::unexpected(open_error(code, errno));
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    impl->limits = limits;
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
        return std::unexpected(open_error(code, 0));
    }
    zip_error_fini(&err);
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    impl->limits = limits;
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

Result<std::optional<Archive::Entry>> Archive::open_entry(std::string_view name) {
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
    if (entry.declared > impl_->limits.part || impl_->total + entry.declared > impl_->limits.total)
        return std::unexpected(too_big(entry.name));

    entry.deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                     (st.valid & ZIP_STAT_CRC);
    if (entry.deflated) {
        entry.expected_crc = st.crc;
        entry.state = std::make_unique<inflate_state>();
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
            impl_->total + filled + static_cast<uint64_t>(more) > impl_->limits.total) {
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
    if (impl_->total + filled > impl_->limits.total) return too_big();
    impl_->total += filled;
    if (!valid_utf8(text)) return std::unexpected(XlsxError::io(NOT_UTF8));
    return text;
}

// ---- streamed entries ----

struct Archive::PartStream::Impl {
    Archive::Impl* archive = nullptr;
    Entry entry;
    uint64_t inflated = 0;  // bytes of this entry so far
    // The start of a character cut at the end of the last piece.
    std::string carry;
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

Result<std::optional<Archive::PartStream>> Archive::open_part(std::string_view name) {
    auto opened = open_entry(name);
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
    s.archive->total += got;
    const Limits& limits = s.archive->limits;
    if (s.inflated > limits.part || s.archive->total > limits.total)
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
    const std::optional<size_t> whole = utf8_prefix(std::string_view(out).substr(old));
    if (!whole || (s.ended && old + *whole != out.size())) {
        out.resize(old);
        // A fault in the data further on, or its size, is told first, as
        // when the entry is read whole before its text is checked.
        std::string scratch;
        while (!s.ended) {
            scratch.clear();
            if (auto got = inflate(scratch, size_t{1} << 18); !got)
                return failed(std::move(got.error()));
        }
        return failed(XlsxError::io(NOT_UTF8));
    }
    s.carry.assign(out, old + *whole);
    out.resize(old + *whole);
    return out.size() > old || !s.ended || !s.carry.empty();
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
