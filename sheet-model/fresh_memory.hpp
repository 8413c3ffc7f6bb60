// Large blocks written for the first time. The system hands out fresh
// memory a 4 KiB page at a time, and on virtual machines the first touch of
// each page traps: filling a block of tens of megabytes that way can cost
// more than the work that fills it. Marking the block for huge pages before
// it is touched has it handed out 2 MiB at a time instead, as the C library
// does for all memory when its environment asks.
#pragma once

#include <cstddef>

namespace sheet_model {

// Asks that the whole 2 MiB pages inside [data, data + bytes) be given huge
// pages when first touched. Blocks too small to hold one are left alone, as
// is everything on a system without the advice; what the block holds never
// changes.
void prefer_huge_pages(const void* data, size_t bytes) noexcept;

}  // namespace sheet_model
