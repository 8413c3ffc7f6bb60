#include "sheet-model/work_pool.hpp"

#include <algorithm>

namespace sheet_model {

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
    std::unique_lock batch(batch_, std::try_to_lock);
    if (!batch || helpers_.empty() || count < 2) {
        for (size_t t = 0; t < count; ++t) call(fn, t);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        call_ = call;
        fn_ = fn;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        active_ = helpers_.size();
        ++generation_;
    }
    wake_.notify_all();
    take_tasks();
    // Every helper takes part in every batch, even one that finds no task
    // left, so none can still be reading this batch when the next starts.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return active_ == 0; });
}

void WorkPool::help() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        lock.unlock();
        take_tasks();
        lock.lock();
        if (--active_ == 0) done_.notify_one();
    }
}

void WorkPool::take_tasks() {
    for (;;) {
        const size_t t = next_.fetch_add(1, std::memory_order_relaxed);
        if (t >= count_) return;
        call_(fn_, t);
    }
}

}  // namespace sheet_model
