// A few threads, started once and kept, that share a batch of independent
// tasks with the thread asking for it. Work that touches much memory at
// once (unsharing and writing a whole sheet's storage after an edit) is
// bound by cache misses more than by computing, so a few threads each
// waiting on their own misses finish it sooner; starting threads for each
// batch would cost more than such a batch saves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace sheet_model {

class WorkPool {
  public:
    // The pool the process shares: a calling thread and up to three helpers,
    // fewer on a machine with fewer cores, started on first use.
    static WorkPool& shared();

    explicit WorkPool(size_t helpers);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Threads that take part in a batch, the calling one included.
    [[nodiscard]] size_t threads() const { return helpers_.size() + 1; }

    // Calls fn(t) once for every t in [0, count), on the calling thread and
    // the helpers at once, and returns once every call has returned. Tasks
    // are taken in ascending order, one at a time, so each should be worth
    // a few microseconds. A batch asked for while another runs (by another
    // thread, or by a task) runs on its calling thread alone.
    template <class F>
    void run(size_t count, F&& fn) {
        using Fn = std::remove_reference_t<F>;
        // The function goes through void* and is read back as Fn*, so a
        // const one stays const where it is called.
        run_erased(
            count, [](void* f, size_t t) { (*static_cast<Fn*>(f))(t); },
            const_cast<void*>(static_cast<const void*>(&fn)));  // NOLINT
    }

  private:
    using Call = void (*)(void*, size_t);

    void run_erased(size_t count, Call call, void* fn);
    void help();
    void take_tasks();

    std::mutex batch_;  // held by the thread whose batch runs
    std::mutex mutex_;  // guards what follows, up to next_
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t generation_ = 0;  // counts batches, so a helper knows a new one
    size_t active_ = 0;        // helpers still working on the current batch
    bool stop_ = false;
    Call call_ = nullptr;
    void* fn_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};       // the next task to take
    std::vector<std::thread> helpers_;  // last, so that they start after the rest exists
};

}  // namespace sheet_model
