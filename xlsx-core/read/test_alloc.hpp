// Test helper: the program's operator new and delete replaced by ones that
// count the bytes held and fail, as a machine out of memory does, while a
// limit set by the test would be passed. Memory given back makes room
// again, so code that drops what it made can go on. Included by exactly
// one source file of a test executable of its own, as it replaces the
// operators for the whole program (the threads of the code under test
// included). Aligned requests are served and never fail.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace xlsx_core::testing {

struct Allocations {
    std::atomic<int64_t> held = 0;  // bytes asked for and not given back
    std::atomic<int64_t> limit = std::numeric_limits<int64_t>::max();
    std::atomic<int64_t> failed = 0;  // requests refused since the last set
    std::atomic<int64_t> peak = 0;    // the most held since the last watch()

    // Watches the most bytes held from now on.
    void watch() { peak = held.load(); }

    // Requests fail from now on while the bytes held would pass `room`
    // more than now.
    void fail_beyond(int64_t room) {
        failed = 0;
        limit = held.load() + room;
    }
    void unlimited() { limit = std::numeric_limits<int64_t>::max(); }
};

inline Allocations allocations;

namespace detail {

// Each block starts with its size, so that giving it back is counted.
constexpr size_t HEADER = alignof(std::max_align_t);

inline void* take(size_t n) noexcept {
    const auto size = static_cast<int64_t>(n);
    const int64_t now = allocations.held.fetch_add(size) + size;
    if (now > allocations.limit.load()) {
        allocations.held.fetch_sub(size);
        allocations.failed.fetch_add(1);
        return nullptr;
    }
    for (int64_t peak = allocations.peak.load();
         now > peak && !allocations.peak.compare_exchange_weak(peak, now);) {
    }
    auto* block = static_cast<unsigned char*>(std::malloc(n + HEADER));
    if (!block) {
        allocations.held.fetch_sub(size);
        return nullptr;
    }
    *reinterpret_cast<size_t*>(block) = n;
    return block + HEADER;
}

inline void give(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - HEADER;
    allocations.held.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(block)));
    std::free(block);
}

inline void* take_aligned(size_t n, std::align_val_t al) noexcept {
    const auto a = static_cast<size_t>(al);
    return std::aligned_alloc(a, (n + a - 1) / a * a);
}

}  // namespace detail
}  // namespace xlsx_core::testing

void* operator new(size_t n) {
    if (void* p = xlsx_core::testing::detail::take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = xlsx_core::testing::detail::take(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return xlsx_core::testing::detail::take(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return xlsx_core::testing::detail::take(n);
}
void operator delete(void* p) noexcept {
    xlsx_core::testing::detail::give(p);
}
void operator delete[](void* p) noexcept {
    xlsx_core::testing::detail::give(p);
}
void operator delete(void* p, size_t) noexcept {
    xlsx_core::testing::detail::give(p);
}
void operator delete[](void* p, size_t) noexcept {
    xlsx_core::testing::detail::give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    xlsx_core::testing::detail::give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    xlsx_core::testing::detail::give(p);
}

void* operator new(size_t n, std::align_val_t al) {
    if (void* p = xlsx_core::testing::detail::take_aligned(n, al)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t al) {
    if (void* p = xlsx_core::testing::detail::take_aligned(n, al)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return xlsx_core::testing::detail::take_aligned(n, al);
}
void* operator new[](size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return xlsx_core::testing::detail::take_aligned(n, al);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
