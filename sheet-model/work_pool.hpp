// A few threads, started once and kept, that share a batch of independent
// tasks with the thread asking for it. Work that touches much memory at
// once (unsharing and writing a whole sheet's storage after an edit) is
// bound by cache misses more than by computing, so a few threads each
// waiting on their own misses finish it sooner; starting threads for each
// batch would cost more than such a batch saves.
//
// A task that throws ends its batch: no task starts after it, the tasks
// under way are waited for, and the first failure is thrown again on the
// calling thread, by run() or by a started batch's wait(). Work done for a
// caller bound by a memory bound (sheet_model::memory::Bound) is bound too:
// the helpers join the bound for the batch, so that what they take counts
// against the room as the caller's own allocations do, and a refusal on a
// helper reaches the caller as its own would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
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
    // thread, or by a task) runs on its calling thread alone. When a call
    // throws, the tasks not yet begun are left out and the first failure is
    // thrown here once the calls under way have returned.
    template <class F>
    void run(size_t count, F&& fn) {
        using Fn = std::remove_reference_t<F>;
        run_erased(count, &call<Fn>, erase(fn));
    }

    // A batch the helpers start on at once while the calling thread goes on
    // with other work; its wait(), or its end, has the calling thread take
    // the tasks left and returns once every call has returned. fn must live
    // until then. When the pool is busy with another batch, or has no
    // helpers, every task runs in wait() on the calling thread. wait()
    // throws a task's failure as run() does; the end of a batch not waited
    // for (its owner is being unwound by a failure of its own) drops it, as
    // does assigning to a handle whose batch was not waited for.
    class Started {
      public:
        Started() = default;
        Started(const Started&) = delete;
        Started& operator=(const Started&) = delete;
        Started(Started&& other) noexcept;
        Started& operator=(Started&& other) noexcept;
        ~Started() { (void)end(); }
        void wait();

      private:
        // Runs or waits for what is left; the first failure of a task.
        std::exception_ptr end() noexcept;

        friend class WorkPool;
        WorkPool* pool_ = nullptr;
        bool helped_ = false;  // the helpers took part
        size_t count_ = 0;
        void (*call_)(void*, size_t) = nullptr;
        void* fn_ = nullptr;
    };
    template <class F>
    [[nodiscard]] Started start(size_t count, F& fn) {
        return start_erased(count, &call<F>, erase(fn));
    }

  private:
    using Call = void (*)(void*, size_t);

    // The function goes through void* and is read back as Fn*, so a const
    // one stays const where it is called.
    template <class Fn>
    static void call(void* f, size_t t) {
        (*static_cast<Fn*>(f))(t);
    }
    template <class Fn>
    static void* erase(Fn& fn) {
        return const_cast<void*>(static_cast<const void*>(&fn));  // NOLINT
    }

    void run_erased(size_t count, Call call, void* fn);
    Started start_erased(size_t count, Call call, void* fn);
    // Hands a batch to the helpers; false when another batch holds the pool.
    bool begin(size_t count, Call call, void* fn);
    // Takes the tasks left, then waits for the helpers, and frees the pool;
    // the batch's first failure, if a task failed.
    std::exception_ptr finish() noexcept;
    void help();
    // Calls tasks until none is left; a failure is kept in failure_ and
    // ends the batch.
    void take_tasks() noexcept;

    std::atomic<bool> busy_{false};  // a batch holds the helpers
    std::mutex mutex_;  // guards what follows, up to next_
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t generation_ = 0;  // counts batches, so a helper knows a new one
    size_t active_ = 0;        // helpers still working on the current batch
    bool stop_ = false;
    Call call_ = nullptr;
    void* fn_ = nullptr;
    size_t count_ = 0;
    bool bound_ = false;          // the caller of the batch is bound: its helpers join
    std::exception_ptr failure_;  // the first failure of a task of the batch
    std::atomic<size_t> next_{0};       // the next task to take
    std::vector<std::thread> helpers_;  // last, so that they start after the rest exists
};

}  // namespace sheet_model
