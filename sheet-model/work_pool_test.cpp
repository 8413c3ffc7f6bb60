#include "sheet-model/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sheet-model/memory.hpp"
#include "sheet-model/test_room.hpp"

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

// A task that throws ends its batch: run() and wait() throw it on the
// caller once the calls under way have returned, no task runs twice, and
// the pool serves the next batch. A started batch that is not waited for
// drops the failure at its end.
TEST(WorkPool, AFailingTaskEndsItsBatchAndReachesTheCaller) {
    for (const size_t helpers : {0, 3}) {
        WorkPool pool(helpers);
        const std::string context = std::to_string(helpers) + " helpers";
        for (int round = 0; round < 20; ++round) {
            std::vector<std::atomic<int>> runs(400);
            const auto fn = [&](size_t t) {
                runs[t].fetch_add(1);
                if (t == 37) throw std::runtime_error("task 37");
            };
            try {
                pool.run(runs.size(), fn);
                ADD_FAILURE() << context << ": the failure was lost";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "task 37") << context;
            }
            EXPECT_EQ(runs[37].load(), 1) << context;
            for (const auto& r : runs) EXPECT_LE(r.load(), 1) << context;

            WorkPool::Started started = pool.start(runs.size(), fn);
            EXPECT_THROW(started.wait(), std::runtime_error) << context;
            { WorkPool::Started dropped = pool.start(runs.size(), fn); }

            std::atomic<int> after{0};
            pool.run(50, [&](size_t) { after.fetch_add(1); });
            EXPECT_EQ(after.load(), 50) << context;
        }
    }
}

// Helpers doing a bound caller's batch are bound too: what they take past
// the room is refused, and the refusal reaches the caller. Without a bound
// the same batch takes what it asks for.
TEST(WorkPool, HelpersOfABoundCallerAreBound) {
    constexpr size_t kBlock = size_t{8} << 20;
    WorkPool pool(3);
    const auto caller = std::this_thread::get_id();
    const auto batch = [&](std::vector<std::unique_ptr<char[]>>& blocks) {
        std::atomic<int> tried{0};
        pool.run(blocks.size(), [&](size_t t) {
            if (std::this_thread::get_id() == caller) {
                // The caller leaves the taking to the helpers, and waits
                // until they have asked for more than the room holds.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (tried.load() < 3 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                return;
            }
            tried.fetch_add(1);
            blocks[t] = std::make_unique<char[]>(kBlock);
        });
    };
    {
        const auto room = memory::testing::room_for_growth(2 * kBlock);
        const memory::Bound bound(room);
        std::vector<std::unique_ptr<char[]>> blocks(16);
        EXPECT_THROW(batch(blocks), std::bad_alloc);
        EXPECT_TRUE(bound.refused());
    }
    std::vector<std::unique_ptr<char[]>> blocks(16);
    EXPECT_NO_THROW(batch(blocks));
}

}  // namespace
}  // namespace sheet_model
