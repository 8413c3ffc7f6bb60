// Test helper: the room a machine with a fixed number of bytes left would
// state while the program's heap grows, for reads run under a bound of the
// test's making. A read under a bound already made joins it, so that the
// test's room, not the system's, bounds what the read may take.
#pragma once

#include <algorithm>
#include <cstdint>

#include "sheet-model/memory.hpp"

namespace xlsx_core::read::testing {

class FixedRoom final : public sheet_model::memory::Room {
  public:
    // `bytes` beyond the heap held now.
    explicit FixedRoom(uint64_t bytes) : base_(sheet_model::memory::allocated()), bytes_(bytes) {}
    [[nodiscard]] uint64_t room() const override {
        const uint64_t now = sheet_model::memory::allocated();
        const uint64_t used = now - std::min(now, base_);
        return used < bytes_ ? bytes_ - used : 0;
    }

  private:
    uint64_t base_;
    uint64_t bytes_;
};

// A room under which a bound lets the heap grow by `growth` bytes (up to
// some 300 MiB, where the bound's reserve is its least).
inline FixedRoom room_to_grow(uint64_t growth) {
    return FixedRoom(sheet_model::memory::Bound::MIN_RESERVE + growth);
}

}  // namespace xlsx_core::read::testing
