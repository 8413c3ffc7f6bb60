#include "sheet-model/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sheet_model {
namespace {

// Every task runs exactly once, and the batch is over when run returns,
// whatever the number of tasks or of helpers.
TEST(WorkPool, RunsEveryTaskOnceBeforeReturning) {
    for (const size_t helpers : {0, 1, 3}) {
        WorkPool pool(helpers);
        EXPECT_EQ(pool.threads(), helpers + 1);
        for (const size_t count : {0, 1, 2, 7, 1000}) {
            std::vector<std::atomic<int>> runs(count);
            pool.run(count, [&](size_t t) { runs[t].fetch_add(1); });
            for (size_t t = 0; t < count; ++t)
                EXPECT_EQ(runs[t].load(), 1)
                    << helpers << " helpers, task " << t << " of " << count;
        }
    }
}

// A batch asked for from a task, or from another thread while one runs,
// runs on its own thread rather than waiting for the pool.
TEST(WorkPool, BatchesWithinBatchesAndFromOtherThreadsComplete) {
    WorkPool pool(2);
    std::atomic<int> inner{0};
    pool.run(8, [&](size_t) { pool.run(5, [&](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 40);

    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int b = 0; b < 50; ++b) pool.run(20, [&](size_t) { total.fetch_add(1); });
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 4 * 50 * 20);
}

// A started batch runs on the helpers while the caller goes on, and every
// task has run once when wait() returns or the handle ends. Without helpers,
// or while another batch holds them, the tasks run in wait() on the caller;
// a batch the caller runs meanwhile runs on its own thread.
TEST(WorkPool, StartedBatchesRunBesideTheCaller) {
    for (const size_t helpers : {0, 2}) {
        WorkPool pool(helpers);
        for (const size_t count : {0, 1, 9, 500}) {
            const std::string context =
                std::to_string(helpers) + " helpers, " + std::to_string(count) + " tasks";
            std::vector<std::atomic<int>> runs(count);
            std::atomic<size_t> ran{0};
            auto fn = [&](size_t t) {
                runs[t].fetch_add(1);
                ran.fetch_add(1);
            };
            WorkPool::Started started = pool.start(count, fn);
            if (helpers > 0) {
                // The helpers get through the tasks with the caller busy.
                for (int spins = 0; ran.load() < count && spins < 10'000'000; ++spins)
                    std::this_thread::yield();
                EXPECT_EQ(ran.load(), count) << context;
            }
            std::atomic<int> inner{0};
            pool.run(6, [&](size_t) { inner.fetch_add(1); });
            EXPECT_EQ(inner.load(), 6) << context;
            // The pool is held, so this one runs in wait().
            std::atomic<int> later{0};
            auto count_later = [&](size_t) { later.fetch_add(1); };
            WorkPool::Started second = pool.start(4, count_later);
            WorkPool::Started moved = std::move(second);
            started.wait();
            moved.wait();
            second.wait();  // moved from: nothing left to run
            EXPECT_EQ(later.load(), 4) << context;
            EXPECT_EQ(ran.load(), count) << context;
            for (size_t t = 0; t < count; ++t)
                EXPECT_EQ(runs[t].load(), 1) << context << ", task " << t;
        }
        // The end of the handle waits for its tasks.
        std::atomic<int> total{0};
        auto add = [&](size_t) { total.fetch_add(1); };
        { WorkPool::Started started = pool.start(50, add); }
        EXPECT_EQ(total.load(), 50);
    }
}

}  // namespace
}  // namespace sheet_model
