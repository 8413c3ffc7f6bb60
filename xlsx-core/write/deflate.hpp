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
    [[nodiscard]] bool deflate(std::string_view text, bool last, std::string& out);

  private:
    libdeflate_compressor* compressor_ = nullptr;
};

}  // namespace xlsx_core::write::detail
