#include "sheet-model/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace sheet_model
