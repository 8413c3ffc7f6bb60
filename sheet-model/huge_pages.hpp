// Large arrays filled once, right after they are made: most of the time
// filling them goes to the system mapping their fresh pages one 4 KiB page
// at a time. Asking for 2 MiB pages where the system gives them on request
// maps 512 times fewer; the arrays' contents are as before.
#pragma once

#include <cstddef>
#include <memory>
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

// Storing a large sheet's cells (reading it, sorting it) fills hundreds of
// megabytes of fresh heap, and taking it from the system a 4 KiB page at a
// time cost more than storing the cells (several times more on virtual
// machines, where the first touch of each page traps). While one of these
// lives the heap grows in large steps, and what it grows by is marked for
// huge pages, as the C library does when its environment asks: the same
// memory, touched 2 MiB at a time. A thread of its own touches the heap a
// few pages ahead of where the cells are stored, so that clearing fresh
// pages costs the storing thread nothing. Only a heap that grows at the
// program break is marked; memory from elsewhere is left as it is. Setting
// the step also stops the C library from moving its threshold for mapping
// large blocks.
class HugePageHeap {
  public:
    HugePageHeap();
    ~HugePageHeap();
    HugePageHeap(const HugePageHeap&) = delete;
    HugePageHeap& operator=(const HugePageHeap&) = delete;

    // Marks what the heap grew by since the last call, and has the pages
    // past `used` (where cells were stored last) touched ahead; a null
    // `used` only marks.
    void advise(const void* used);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sheet_model
