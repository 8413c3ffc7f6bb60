// A room for tests of work under a memory bound: a fixed number of bytes
// beyond the heap held when the room is made, less what the heap has
// grown since, counted as blocks are taken. And blocks that stay taken in
// an optimised build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sheet-model/memory.hpp"

namespace sheet_model::memory::testing {

// The heap's growth is taken from the room as each block is taken, touched
// or not, as a limit on the address space counts it: a bound work may grow
// by that much whatever pages the heap reuses, so a test's outcome does not
// hang on what the process's resident size does.
class FixedRoom final : public Room {
  public:
    explicit FixedRoom(uint64_t bytes) : base_(allocated()), bytes_(bytes) {}
    [[nodiscard]] uint64_t room() const override { return UINT64_MAX; }
    [[nodiscard]] uint64_t taken_room() const override {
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

// A block of `bytes` taken through operator new, its bytes left as the
// heap gives them (a large block's pages untouched). The compiler is told
// the block is used: an optimised build may drop a block that nothing
// reads, with its allocation.
[[nodiscard]] inline std::unique_ptr<char[]> kept_block(size_t bytes) {
    std::unique_ptr<char[]> block(new char[bytes]);
    asm volatile("" : : "r"(block.get()) : "memory");
    return block;
}

}  // namespace sheet_model::memory::testing
