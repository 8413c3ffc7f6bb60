/*
 * Rounds a block's ends inward to 2 MiB boundaries and passes only that span to madvise, so memory
 * beside the block is not marked.
 */
#include "sheet-model/fresh_memory.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sheet_model {

void prefer_huge_pages(const void* data, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const auto at = reinterpret_cast<uintptr_t>(data);
    // At least 4 MiB ensures a whole huge page fits at any alignment; the second test keeps both
    // sums below from wrapping.
    if (bytes < 2 * kHuge || at > UINTPTR_MAX - bytes) return;
    // A 4 MiB block at 3 MiB gives from = 4 MiB and to = 6 MiB.
    const uintptr_t from = (at + kHuge - 1) / kHuge * kHuge;
    const uintptr_t to = (at + bytes) / kHuge * kHuge;
    // Advice refused changes nothing: the pages stay small, as before.
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace sheet_model
