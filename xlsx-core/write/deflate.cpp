// The fast whole-buffer deflater ends every buffer it deflates with a final
// block. A piece that is not the last of its part gets that block's final
// flag cleared and an empty stored block after it, which brings the stream
// to a byte boundary: finding the final block takes a walk over the piece's
// blocks, decoding their codes without producing any text.
#include "xlsx-core/write/deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace xlsx_core::write::detail {

namespace {

// The fast deflater's level for each effort (see Effort).
constexpr int LEVELS[2] = {3, 6};

constexpr unsigned MAX_CODE_BITS = 15;

// Reads a deflate stream's bits, lowest first.
class BitReader {
  public:
    explicit BitReader(std::string_view data)
        : data_(reinterpret_cast<const uint8_t*>(data.data())), size_(data.size()) {}

    // At least 56 bits ready unless the data ends first; past its end the
    // bits read as zero, and taking them fails.
    void refill() {
        if (count_ > 56) return;
        if (size_ - next_ >= 8) {
            uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            bits_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56 && next_ < size_) {
            bits_ |= uint64_t{data_[next_++]} << count_;
            count_ += 8;
        }
    }
    [[nodiscard]] uint64_t peek() const { return bits_; }
    // Drops `n` ready bits; false when fewer are ready.
    [[nodiscard]] bool take(unsigned n) {
        if (n > count_) return false;
        bits_ >>= n;
        count_ -= n;
        return true;
    }
    // The next `n` (at most 32) bits.
    [[nodiscard]] std::optional<uint32_t> read(unsigned n) {
        refill();
        const auto v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
        if (!take(n)) return std::nullopt;
        return v;
    }
    [[nodiscard]] size_t position() const { return next_ * 8 - count_; }
    // Moves to byte `byte`; false past the end.
    [[nodiscard]] bool seek_byte(size_t byte) {
        if (byte > size_) return false;
        next_ = byte;
        bits_ = 0;
        count_ = 0;
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t next_ = 0;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// What a symbol is to the walk, which needs no values: its kind and the
// bits it takes, extra bits included.
enum Kind : uint16_t { INVALID = 0, PLAIN = 1, LENGTH = 2, END = 3 };

// Extra bits of the length symbols 257..285.
constexpr std::array<uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// A symbol as the walk sees it: its kind with a small value (<< 2) and the
// extra bits that follow its code.
struct SymbolKind {
    uint16_t payload;
    unsigned extra;
};

// Literal and length symbols: literals and the end are plain and the end,
// lengths take their extra bits; 286 and 287 never occur.
SymbolKind literal_kind(size_t sym) {
    if (sym < 256) return {PLAIN, 0};
    if (sym == 256) return {END, 0};
    if (sym <= 285) return {LENGTH, LENGTH_EXTRA[sym - 257]};
    return {INVALID, 0};
}
// Distance symbols 0..29 with their extra bits; 30 and 31 never occur.
SymbolKind distance_kind(size_t sym) {
    if (sym > 29) return {INVALID, 0};
    return {PLAIN, sym < 4 ? 0 : static_cast<unsigned>(sym / 2 - 1)};
}
// Code-length symbols carry their value, their extra bits are read apart.
SymbolKind length_kind(size_t sym) {
    return {static_cast<uint16_t>(sym << 2 | PLAIN), 0};
}

// A canonical code's decoding table, indexed by the next `bits` input bits:
// the bits to take (code and extra bits) << 10 | the symbol's payload, 0
// where no code starts.
struct Code {
    std::vector<uint16_t> entries;
    unsigned bits = 0;

    // False for an over-subscribed set of lengths.
    template <class KindOf>
    [[nodiscard]] bool build(const uint8_t* lengths, size_t n, KindOf kind) {
        std::array<unsigned, MAX_CODE_BITS + 1> count{};
        for (size_t s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        bits = 0;
        for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
            left = left * 2 - static_cast<int>(count[len]);
            if (left < 0) return false;
            if (count[len] != 0) bits = len;
        }
        std::array<unsigned, MAX_CODE_BITS + 1> next{};
        unsigned code = 0;
        for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        entries.assign(size_t{1} << bits, 0);
        for (size_t s = 0; s < n; ++s) {
            const unsigned len = lengths[s];
            if (len == 0) continue;
            unsigned c = next[len]++, reversed = 0;
            for (unsigned b = 0; b < len; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
            const SymbolKind k = kind(s);
            if (k.payload == INVALID) continue;
            const auto e = static_cast<uint16_t>((len + k.extra) << 10 | k.payload);
            for (size_t i = reversed; i < entries.size(); i += size_t{1} << len) entries[i] = e;
        }
        return true;
    }

    // The next symbol's entry, its bits taken; 0 on bits that start no code.
    [[nodiscard]] uint16_t next_entry(BitReader& in) const {
        const uint16_t e = entries[in.peek() & (entries.size() - 1)];
        if (e == 0 || !in.take(e >> 10)) return 0;
        return e;
    }
};

// The symbols of one compressed block up to its end symbol.
[[nodiscard]] bool skip_symbols(BitReader& in, const Code& literals, const Code& distances) {
    while (true) {
        in.refill();
        const uint16_t e = literals.next_entry(in);
        switch (e & 3) {
            case PLAIN:
                continue;
            case END:
                return true;
            case LENGTH:
                if (distances.next_entry(in) == 0) return false;
                continue;
            default:
                return false;
        }
    }
}

// Reads a dynamic block's code lengths and builds its two codes.
[[nodiscard]] bool read_dynamic_codes(BitReader& in, Code& literals, Code& distances) {
    static constexpr std::array<uint8_t, 19> ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    const auto hlit = in.read(5), hdist = in.read(5), hclen = in.read(4);
    if (!hlit || !hdist || !hclen) return false;
    const size_t nlit = *hlit + 257, ndist = *hdist + 1;
    std::array<uint8_t, 19> cl{};
    for (size_t i = 0; i < *hclen + 4; ++i) {
        const auto len = in.read(3);
        if (!len) return false;
        cl[ORDER[i]] = static_cast<uint8_t>(*len);
    }
    Code lengths_code;
    if (!lengths_code.build(cl.data(), cl.size(), length_kind) || lengths_code.bits == 0)
        return false;
    std::array<uint8_t, 288 + 32> lengths{};
    size_t n = 0;
    while (n < nlit + ndist) {
        in.refill();
        const uint16_t e = lengths_code.next_entry(in);
        if (e == 0) return false;
        const unsigned sym = (e & 0x3FF) >> 2;
        if (sym < 16) {
            lengths[n++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        std::optional<uint32_t> repeat;
        if (sym == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            repeat = in.read(2).transform([](uint32_t r) { return r + 3; });
        } else if (sym == 17) {
            repeat = in.read(3).transform([](uint32_t r) { return r + 3; });
        } else {
            repeat = in.read(7).transform([](uint32_t r) { return r + 11; });
        }
        if (!repeat || n + *repeat > nlit + ndist) return false;
        std::fill_n(lengths.begin() + static_cast<ptrdiff_t>(n), *repeat, value);
        n += *repeat;
    }
    if (lengths[256] == 0) return false;
    return literals.build(lengths.data(), nlit, literal_kind) &&
           distances.build(lengths.data() + nlit, ndist, distance_kind);
}

void fixed_codes(Code& literals, Code& distances) {
    std::array<uint8_t, 288> lit{};
    std::fill(lit.begin(), lit.begin() + 144, 8);
    std::fill(lit.begin() + 144, lit.begin() + 256, 9);
    std::fill(lit.begin() + 256, lit.begin() + 280, 7);
    std::fill(lit.begin() + 280, lit.end(), 8);
    std::array<uint8_t, 32> dist{};
    dist.fill(5);
    (void)literals.build(lit.data(), lit.size(), literal_kind);
    (void)distances.build(dist.data(), dist.size(), distance_kind);
}

// Writes `text` as stored blocks that do not end the stream, unless `last`.
void stored(std::string_view text, bool last, std::string& out) {
    out.clear();
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(text.size() - at, 0xFFFF);
        const bool final_block = last && at + n == text.size();
        out += static_cast<char>(final_block ? 1 : 0);
        for (const size_t v : {n, n ^ 0xFFFF}) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>(v >> 8);
        }
        out.append(text.substr(at, n));
        at += n;
    } while (at < text.size());
}

}  // namespace

std::optional<FinalBlock> find_final_block(std::string_view data) {
    BitReader in(data);
    Code literals, distances;
    while (true) {
        const size_t header = in.position();
        const auto final_flag = in.read(1), type = in.read(2);
        if (!final_flag || !type) return std::nullopt;
        if (*type == 0) {
            const size_t byte = (in.position() + 7) / 8;
            if (!in.seek_byte(byte)) return std::nullopt;
            const auto len = in.read(16), nlen = in.read(16);
            if (!len || !nlen || (*len ^ 0xFFFF) != *nlen) return std::nullopt;
            if (!in.seek_byte(byte + 4 + *len)) return std::nullopt;
        } else {
            if (*type == 1) {
                fixed_codes(literals, distances);
            } else if (*type != 2 || !read_dynamic_codes(in, literals, distances)) {
                return std::nullopt;
            }
            if (!skip_symbols(in, literals, distances)) return std::nullopt;
        }
        if (*final_flag == 1) {
            const size_t end = in.position();
            // Only the padding of the last byte may follow.
            if ((end + 7) / 8 != data.size()) return std::nullopt;
            return FinalBlock{header, end};
        }
    }
}

PieceDeflater::~PieceDeflater() {
    for (libdeflate_compressor* c : compressors_) {
        if (c) libdeflate_free_compressor(c);
    }
}

bool PieceDeflater::deflate(std::string_view text, bool last, Effort effort, std::string& out) {
    const auto e = static_cast<size_t>(effort);
    libdeflate_compressor*& compressor = compressors_[e];
    if (!compressor) compressor = libdeflate_alloc_compressor(LEVELS[e]);
    if (!compressor) return false;
    // Room for the empty stored block a piece that is not the last gets.
    const size_t bound = libdeflate_deflate_compress_bound(compressor, text.size()) + 6;
    bool joinable = true;
    out.resize_and_overwrite(bound, [&](char* p, size_t n) -> size_t {
        const size_t size = libdeflate_deflate_compress(compressor, text.data(), text.size(), p, n);
        if (size == 0) {
            joinable = false;
            return 0;
        }
        if (last) return size;
        const auto final_block = find_final_block({p, size});
        if (!final_block) {
            joinable = false;
            return 0;
        }
        auto* bytes = reinterpret_cast<uint8_t*>(p);
        const size_t h = final_block->header_bit;
        bytes[h / 8] &= static_cast<uint8_t>(~(1u << (h % 8)));
        // The stored block's three header bits, all zero, and the padding
        // after them up to the next byte; then its length 0 and the
        // length's complement.
        const size_t e = final_block->end_bit;
        if (e % 8 != 0) bytes[e / 8] &= static_cast<uint8_t>((1u << (e % 8)) - 1);
        size_t at = e / 8 + (e % 8 != 0 ? 1 : 0);
        if (e % 8 == 0 || e % 8 > 5) bytes[at++] = 0;
        for (const uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) bytes[at++] = b;
        return at;
    });
    // Data the walk does not understand would be a fault of the deflater;
    // the piece then goes uncompressed rather than failing the save.
    if (!joinable) stored(text, last, out);
    return true;
}

}  // namespace xlsx_core::write::detail
