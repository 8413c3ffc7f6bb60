#include "sheet-model/huge_pages.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace sheet_model {

void advise_huge_pages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (data == nullptr || bytes < kHugePageMinBytes) return;
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (begin + kHuge - 1) / kHuge * kHuge;
    const uintptr_t to = (begin + bytes) / kHuge * kHuge;
    // Refused advice (no such pages on this system) changes nothing.
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

struct HugePageHeap::State {
#if defined(__linux__) && defined(__GLIBC__)
    State() : active_(mallopt(M_TOP_PAD, STEP) == 1), seen_(program_break()) {
        if (!active_) return;
        try {
            toucher_ = std::thread([this] { touch(); });
        } catch (const std::system_error&) {
            // The storing thread touches its own pages.
        } catch (const std::bad_alloc&) {
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (toucher_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            toucher_.join();
        }
        if (active_) mallopt(M_TOP_PAD, DEFAULT_PAD);
    }

    void advise(const void* used) {
        if (!active_) return;
        const uintptr_t now = program_break();
        const uintptr_t from = round_up(seen_, page_);
        // Advice refused changes nothing: the pages are small, as before.
        if (now > from) (void)madvise(reinterpret_cast<void*>(from), now - from, MADV_HUGEPAGE);
        seen_ = now;
        if (used == nullptr) return;
        const uintptr_t at = reinterpret_cast<uintptr_t>(used);
        if (!toucher_.joinable() || at >= now) return;
        const uintptr_t want = std::min((at + AHEAD) / HUGE * HUGE, now);
        {
            const std::lock_guard lock(mutex_);
            if (want <= want_) return;
            want_ = want;
        }
        changed_.notify_all();
    }

    static constexpr int STEP = 64 << 20;
    static constexpr int DEFAULT_PAD = 128 << 10;  // the C library's own
    static constexpr uintptr_t HUGE = uintptr_t{2} << 20;
    // How far ahead pages are touched: what is touched and never used
    // stays resident, so not far.
    static constexpr uintptr_t AHEAD = uintptr_t{4} << 20;

    static uintptr_t program_break() {
        return reinterpret_cast<uintptr_t>(sbrk(0));
    }
    static uintptr_t round_up(uintptr_t at, uintptr_t unit) {
        return (at + unit - 1) / unit * unit;
    }

    // Touches the pages up to want_ from where the last request ended.
    // Touching only brings pages in: what they hold stays as it is, so
    // the storing thread may write there meanwhile.
    void touch() {
        uintptr_t done = 0;
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stop_ || want_ > done; });
            if (stop_) return;
            const uintptr_t to = want_;
            const uintptr_t from =
                std::max(round_up(done, page_), to > 2 * AHEAD ? to - 2 * AHEAD : 0);
            lock.unlock();
            if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 &&
                errno == EINVAL)
                return;  // a system without it
            lock.lock();
            done = to;
        }
    }

    const bool active_;
    const uintptr_t page_ = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t seen_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uintptr_t want_ = 0;  // guarded by mutex_, as is stop_
    bool stop_ = false;
    std::thread toucher_;  // last, so that it starts after the rest exists
#else
    void advise(const void*) {}
#endif
};

HugePageHeap::HugePageHeap() : state_(std::make_unique<State>()) {}

HugePageHeap::~HugePageHeap() = default;

void HugePageHeap::advise(const void* used) {
    state_->advise(used);
}

}  // namespace sheet_model
