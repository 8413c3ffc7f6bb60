#include "xlsx-core/write/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace xlsx_core::write::detail {
namespace {

// The whole text of a raw deflate stream that must end exactly at the end
// of `packed`; nothing when it does not.
std::optional<std::string> inflate_all(const std::string& packed, size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    std::string out(size + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

// Texts of the kinds a part holds and some it rarely does: repetitive
// markup, incompressible bytes (stored blocks), tiny and empty pieces.
std::string sample(std::mt19937& rng, size_t size, int kind) {
    std::string s;
    while (s.size() < size) {
        switch (kind) {
            case 0:
                s += "<c r=\"B" + std::to_string(rng() % 100000) + "\" t=\"s\"><v>" +
                     std::to_string(rng() % 50) + "</v></c>";
                break;
            case 1:
                s += static_cast<char>(rng());
                break;
            default:
                s += static_cast<char>('a' + rng() % 3);
                break;
        }
    }
    s.resize(size);
    return s;
}

// Pieces deflated one by one and joined are one stream of the joined text,
// whatever the sizes and kinds of the pieces.
TEST(PieceDeflater, JoinedPiecesInflateToTheWholeText) {
    std::mt19937 rng(7);
    const std::vector<std::vector<size_t>> layouts = {{0},
                                                      {5},
                                                      {0, 0, 0},
                                                      {1, 0, 2},
                                                      {200'000},
                                                      {70'000, 1},
                                                      {3, 300'000},
                                                      {100'000, 100'000, 100'000, 17},
                                                      {65'535, 65'536, 65'537}};
    PieceDeflater deflater;
    for (const auto& sizes : layouts) {
        for (int kind = 0; kind < 3; ++kind) {
            const Effort effort = kind == 1 ? Effort::Fast : Effort::Thorough;
            std::string whole, packed, piece;
            for (size_t k = 0; k < sizes.size(); ++k) {
                const std::string text = sample(rng, sizes[k], (kind + static_cast<int>(k)) % 3);
                ASSERT_TRUE(deflater.deflate(text, k + 1 == sizes.size(), effort, piece));
                whole += text;
                packed += piece;
            }
            const auto got = inflate_all(packed, whole.size());
            ASSERT_TRUE(got.has_value()) << "kind " << kind << " pieces " << sizes.size();
            EXPECT_TRUE(*got == whole);
        }
    }
}

TEST(PieceDeflater, SameTextSameBytes) {
    std::mt19937 rng(3);
    const std::string text = sample(rng, 500'000, 0);
    for (const Effort effort : {Effort::Fast, Effort::Thorough}) {
        PieceDeflater a, b;
        std::string x, y;
        ASSERT_TRUE(a.deflate(text, false, effort, x));
        ASSERT_TRUE(a.deflate("other", false, effort, y));
        ASSERT_TRUE(b.deflate(text, false, effort, y));
        EXPECT_EQ(x, y);
    }
}

// The walk finds the final block of streams made by the common deflater
// with each kind of block, and refuses data that is no complete stream.
TEST(FinalBlock, FoundInEveryKindOfStreamAndNotInOthers) {
    std::mt19937 rng(11);
    const std::string text = sample(rng, 100'000, 0) + sample(rng, 70'000, 1);
    for (const auto& [level, strategy] : std::vector<std::pair<int, int>>{
             {0, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {1, Z_HUFFMAN_ONLY}}) {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
        std::string packed(deflateBound(&z, text.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.resize(z.total_out);
        deflateEnd(&z);
        const auto found = find_final_block(packed);
        ASSERT_TRUE(found.has_value()) << level << " " << strategy;
        EXPECT_LT(found->header_bit, found->end_bit);
        EXPECT_EQ((found->end_bit + 7) / 8, packed.size());
        // Cut short, or followed by more bytes, it is not a whole stream.
        EXPECT_FALSE(find_final_block(std::string_view(packed).substr(0, packed.size() - 1)));
        EXPECT_FALSE(find_final_block(packed + '\0'));
    }
    for (const std::string& bad : {std::string(), std::string("\x07", 1), std::string(40, '\xFF'),
                                   std::string("\x00\x05\x00\xFA\xFF", 5)}) {
        EXPECT_FALSE(find_final_block(bad));
    }
}

}  // namespace
}  // namespace xlsx_core::write::detail
