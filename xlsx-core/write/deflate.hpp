// Deflating a part in pieces that join into one deflate stream, so that the
// pieces of a large part can be deflated on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace xlsx_core::write::detail {

// Where the final block of a complete deflate stream starts and where the
// stream ends, in bits from its start (bit 0 is the lowest bit of byte 0).
struct FinalBlock {
    size_t header_bit;
    size_t end_bit;
};

// Walks the blocks of the raw deflate stream in `data`, which must end in
// the stream's last byte; nothing when the data is not such a stream.
[[nodiscard]] std::optional<FinalBlock> find_final_block(std::string_view data);

// How hard a piece is deflated. Thorough (the fast deflater's level 6)
// comes within a per cent or two of the common implementation's default
// level on the parts of a workbook, often below it, at about a third of
// Fast's speed. Fast (its level 3) loses a few per cent on the rows of a
// large sheet but up to half again on text that repeats long runs of markup
// (styles, shared strings), so it is kept for the parts whose deflating is
// most of a save's time.
enum class Effort : uint8_t { Fast, Thorough };

// Deflates the pieces of one stream, each on its own: a piece's matches reach
// back no further than its own start, and every piece but the last ends on a
// byte boundary without ending the stream, so the pieces joined in order are
// one stream. The bytes depend on the piece's text alone. One per thread.
class PieceDeflater {
  public:
    PieceDeflater() = default;
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    ~PieceDeflater();

    // Replaces `out` by the deflated `text`; `last` ends the stream. False
    // when no memory could be had for the deflater.
    [[nodiscard]] bool deflate(std::string_view text, bool last, Effort effort, std::string& out);

  private:
    // One for each effort, made when first needed.
    libdeflate_compressor* compressors_[2] = {nullptr, nullptr};
};

}  // namespace xlsx_core::write::detail
