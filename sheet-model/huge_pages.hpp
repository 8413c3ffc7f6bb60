// Large arrays filled once, right after they are made: most of the time
// filling them goes to the system mapping their fresh pages one 4 KiB page
// at a time. Asking for 2 MiB pages where the system gives them on request
// maps 512 times fewer; the arrays' contents are as before.
#pragma once

#include <cstddef>
#include <vector>

namespace sheet_model {

// Arrays smaller than this are left as they are: a huge page would hold
// mostly memory nobody uses.
inline constexpr size_t kHugePageMinBytes = size_t{4} << 20;

// Asks for huge pages for the whole 2 MiB pages inside [data, data + bytes),
// when the range is at least kHugePageMinBytes. The answer changes only how
// the memory is mapped; a system that refuses leaves it as it is.
void advise_huge_pages(const void* data, size_t bytes);

// v.reserve(n), with the room asked to be mapped in huge pages.
template <class T>
void reserve_huge(std::vector<T>& v, size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace sheet_model
