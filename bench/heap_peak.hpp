// The highest growth of the heap's count while a HeapPeak lives, sampled
// every 100 microseconds by a thread of its own, for benchmarks that
// report what a read holds at its worst.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "sheet-model/memory.hpp"

namespace bench {

class HeapPeak {
  public:
    HeapPeak() : base_(sheet_model::memory::allocated()), watcher_([this] { watch(); }) {}
    ~HeapPeak() {
        done_ = true;
        watcher_.join();
    }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // Bytes counted now beyond those at the start (negative when fewer).
    [[nodiscard]] int64_t growth() const {
        return static_cast<int64_t>(sheet_model::memory::allocated() - base_);
    }
    [[nodiscard]] int64_t peak() const { return std::max(peak_.load(), growth()); }

  private:
    void watch() {
        while (!done_) {
            peak_ = std::max(peak_.load(), growth());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    uint64_t base_;
    std::atomic<int64_t> peak_{0};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

}  // namespace bench
