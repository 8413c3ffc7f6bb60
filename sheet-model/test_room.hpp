// A room for tests of work under a memory bound: a fixed number of bytes
// beyond the heap held when the room is made, less what the heap has
// grown since, as a machine with that much left would state it.
#pragma once

#include <cstdint>

#include "sheet-model/memory.hpp"

namespace sheet_model::memory::testing {

class FixedRoom final : public Room {
  public:
    explicit FixedRoom(uint64_t bytes) : base_(allocated()), bytes_(bytes) {}
    [[nodiscard]] uint64_t room() const override {
        const uint64_t now = allocated();
        const uint64_t used = now > base_ ? now - base_ : 0;
        return used < bytes_ ? bytes_ - used : 0;
    }

  private:
    uint64_t base_;
    uint64_t bytes_;
};

// A room that lets a bound work grow by `growth` bytes past its start.
[[nodiscard]] inline FixedRoom room_for_growth(uint64_t growth) {
    return FixedRoom(Bound::MIN_RESERVE + growth);
}

}  // namespace sheet_model::memory::testing
