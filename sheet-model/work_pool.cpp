/*
 * Shares one batch of indexed calls at a time between the calling thread and a fixed set of
 * helpers. begin() claims the pool through busy_, publishes the batch under mutex_ and wakes the
 * helpers; all of them then draw indices from next_. finish() joins in, waits for active_ to reach
 * zero and releases the pool, so a begin() that returned true must be followed by one finish(). A
 * batch that can't claim the pool runs on its caller's thread.
 */
#include "sheet-model/work_pool.hpp"

#include <algorithm>
#include <utility>

#include "sheet-model/memory.hpp"

namespace sheet_model {

// hardware_concurrency() may return 0; max makes that 1, so the result is 0 helpers instead of a
// wrapped size_t. Eight cores give min(8, 4) - 1 = 3.
WorkPool& WorkPool::shared() {
    // Past four threads the memory a batch walks is the limit, and the
    // machine's other work needs its cores too.
    static WorkPool pool(std::min<size_t>(std::max(std::thread::hardware_concurrency(), 1U), 4) -
                         1);
    return pool;
}

WorkPool::WorkPool(size_t helpers) {
    helpers_.reserve(helpers);
    for (size_t h = 0; h < helpers; ++h) helpers_.emplace_back([this] { help(); });
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

void WorkPool::run_erased(size_t count, Call call, void* fn) {
    if (count < 2 || !begin(count, call, fn)) {
        for (size_t t = 0; t < count; ++t) call(fn, t);
        return;
    }
    if (std::exception_ptr failed = finish()) std::rethrow_exception(failed);
}

WorkPool::Started WorkPool::start_erased(size_t count, Call call, void* fn) {
    Started started;
    started.pool_ = this;
    started.count_ = count;
    started.call_ = call;
    started.fn_ = fn;
    // Unlike run_erased(), a single task goes to the helpers too, since the caller has other work
    // to do meanwhile.
    started.helped_ = count > 0 && begin(count, call, fn);
    return started;
}

bool WorkPool::begin(size_t count, Call call, void* fn) {
    // The empty check comes first, so a pool without helpers never sets busy_, which only finish()
    // clears.
    if (helpers_.empty() || busy_.exchange(true, std::memory_order_acquire)) return false;
    {
        const std::lock_guard lock(mutex_);
        call_ = call;
        fn_ = fn;
        count_ = count;
        bound_ = memory::bound();
        failure_ = nullptr;
        next_.store(0, std::memory_order_relaxed);
        active_ = helpers_.size();
        ++generation_;
    }
    wake_.notify_all();
    return true;
}

std::exception_ptr WorkPool::finish() noexcept {
    take_tasks();
    // Every helper takes part in every batch, even one that finds no task
    // left, so none can still be reading this batch when the next starts.
    std::exception_ptr failed;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return active_ == 0; });
        failed = std::exchange(failure_, nullptr);
    }
    // Released only after failure_ is taken, as the next begin() resets it.
    busy_.store(false, std::memory_order_release);
    return failed;
}

WorkPool::Started::Started(Started&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      helped_(other.helped_),
      count_(other.count_),
      call_(other.call_),
      fn_(other.fn_) {}

WorkPool::Started& WorkPool::Started::operator=(Started&& other) noexcept {
    if (this != &other) {
        (void)end();
        pool_ = std::exchange(other.pool_, nullptr);
        helped_ = other.helped_;
        count_ = other.count_;
        call_ = other.call_;
        fn_ = other.fn_;
    }
    return *this;
}

void WorkPool::Started::wait() {
    if (std::exception_ptr failed = end()) std::rethrow_exception(failed);
}

std::exception_ptr WorkPool::Started::end() noexcept {
    // Clearing pool_ first makes a second end() do nothing, such as the destructor's after wait().
    WorkPool* const pool = std::exchange(pool_, nullptr);
    if (!pool) return nullptr;
    if (helped_) return pool->finish();
    try {
        for (size_t t = 0; t < count_; ++t) call_(fn_, t);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void WorkPool::help() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Comparing generations lets a helper that was not yet waiting at notify_all() still find
        // the batch.
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        const bool bound = bound_;
        lock.unlock();
        if (bound) {
            // Leaves the bound at the end of this block, before active_ tells the caller that the
            // helper is done.
            const memory::Bound::Joined joined;
            take_tasks();
        } else {
            take_tasks();
        }
        lock.lock();
        if (--active_ == 0) done_.notify_one();
    }
}

void WorkPool::take_tasks() noexcept {
    for (;;) {
        // Each thread overshoots once: 5 tasks and 4 threads can leave next_ at 9.
        const size_t t = next_.fetch_add(1, std::memory_order_relaxed);
        if (t >= count_) return;
        try {
            call_(fn_, t);
        } catch (...) {
            // No task starts after this one; the others under way end.
            next_.store(count_, std::memory_order_relaxed);
            const std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            return;
        }
    }
}

}  // namespace sheet_model
