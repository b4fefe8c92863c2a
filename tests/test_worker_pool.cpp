// The worker pool and the wavefront's row progress: every job once, the caller alone at one
// thread, waits that follow the row above, and no thread left after close.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/common/row_progress.h"
#include "engine/common/worker_pool.h"
#include "support/process_threads.h"

using namespace qv;

namespace {

// Each test opens a pool on the stack, passes worker_pool_for a batch size and a lambda taking the
// job index, and closes the pool before it leaves scope. Results are read right after
// worker_pool_for returns, with no further synchronisation, so the checks depend on that call
// returning only when the whole batch is done. One pool serves several batches in a row. The
// wavefront test adds a RowProgress shared by the jobs of a batch, through which one row's job
// holds back the next.
TEST(WorkerPool, RunsEveryJobOnceAtEveryCount) {
    for (int threads : {1, 2, 3, 8}) {
        WorkerPool pool;
        ASSERT_EQ(worker_pool_open(&pool, threads), 0);
        EXPECT_EQ(pool.threads, threads);
        // Batches of every size, including fewer jobs than threads and none.
        for (int count : {0, 1, 2, 7, 100}) {
            // The counters are atomic so that two threads running the same index give 2; with
            // plain ints an increment could be lost and the duplicate hidden.
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            for (auto& r : runs) r = 0;
            worker_pool_for(&pool, count, [&](int32_t i) { ++runs[static_cast<size_t>(i)]; });
            for (int i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)], 1) << i;
        }
        worker_pool_close(&pool);
        EXPECT_EQ(pool.state, nullptr);
    }
}

TEST(WorkerPool, OneThreadRunsTheJobsOnTheCallerInOrder) {
    for (int threads : {0, 1}) {
        WorkerPool pool;
        ASSERT_EQ(worker_pool_open(&pool, threads), 0);
        EXPECT_EQ(pool.state, nullptr);
        std::vector<int> order;
        const std::thread::id caller = std::this_thread::get_id();
        bool on_caller = true;
        worker_pool_for(&pool, 5, [&](int32_t i) {
            // The push_back and the flag need no lock only because these jobs are expected to stay
            // on the calling thread.
            order.push_back(i);
            on_caller = on_caller && std::this_thread::get_id() == caller;
        });
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(on_caller);
        worker_pool_close(&pool);
    }
}

TEST(WorkerPool, CountsAboveTheLimitAreTakenAsTheLimit) {
    WorkerPool pool;
    ASSERT_EQ(worker_pool_open(&pool, MAX_STREAM_THREADS + 10), 0);
    EXPECT_EQ(pool.threads, MAX_STREAM_THREADS);
    worker_pool_close(&pool);
    worker_pool_close(&pool);  // harmless twice
}

// A wavefront over rows where each cell needs its left neighbour and the row above's cells up
// to the top-right one: the result must be the one raster order gives.
TEST(WorkerPool, WavefrontSeesTheRowAboveFinished) {
    constexpr int ROWS = 24, COLUMNS = 17;
    std::vector<uint32_t> serial(ROWS * COLUMNS);
    auto cell = [](const std::vector<uint32_t>& v, int r, int c) -> uint32_t {
        uint32_t x = 2166136261u ^ static_cast<uint32_t>(r * 131 + c);
        if (c > 0) x = x * 16777619u ^ v[r * COLUMNS + c - 1];
        if (r > 0) x = x * 16777619u ^ v[(r - 1) * COLUMNS + c];
        if (r > 0 && c + 1 < COLUMNS) x = x * 16777619u ^ v[(r - 1) * COLUMNS + c + 1];
        return x;
    };
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) serial[r * COLUMNS + c] = cell(serial, r, c);
    for (int threads : {2, 3, 8}) {
        WorkerPool pool;
        RowProgress progress;
        ASSERT_EQ(worker_pool_open(&pool, threads), 0);
        ASSERT_EQ(row_progress_open(&progress, ROWS), 0);
        for (int round = 0; round < 3; ++round) {
            // Cells start at 0, so a read that comes too early mixes in a wrong value, which then
            // carries on into the cells that depend on it.
            std::vector<uint32_t> v(ROWS * COLUMNS, 0);
            // Without the reset, the counts of 17 left by the previous round would satisfy the
            // waits at once.
            row_progress_reset(&progress);
            worker_pool_for(&pool, ROWS, [&](int32_t r) {
                for (int c = 0; c < COLUMNS; ++c) {
                    // Progress is a count of finished cells, not an index. Cell 0 needs cells 0
                    // and 1 above, so it waits for 2; cell 16 would ask for 18, which a row of 17
                    // never reaches, hence the cap.
                    if (r > 0) row_progress_wait(&progress, r - 1, std::min(c + 2, COLUMNS));
                    v[r * COLUMNS + c] = cell(v, r, c);
                    // Must follow the store, since the row below may read the cell as soon as the
                    // count is published.
                    row_progress_set(&progress, r, c + 1);
                }
            });
            EXPECT_EQ(v, serial) << threads << " threads, round " << round;
        }
        row_progress_close(&progress);
        worker_pool_close(&pool);
    }
}

TEST(WorkerPool, RowBandsCoverTheRowsInWholeUnits) {
    WorkerPool pool;
    ASSERT_EQ(worker_pool_open(&pool, 3), 0);
    for (int rows : {1, 2, 15, 16, 17, 240, 481}) {
        for (int unit : {1, 2, 16}) {
            const RowBands b = row_bands(&pool, rows, unit);
            EXPECT_GE(b.count, 1);
            EXPECT_LE(b.count, 3);
            EXPECT_EQ(b.first(0), 0);
            EXPECT_EQ(b.first(b.count), rows);
            for (int i = 0; i < b.count; ++i) {
                // The end bound is left out here because it need not be a multiple: 17 rows in
                // units of 16 can start bands only at 0 and 16, yet end at 17.
                EXPECT_EQ(b.first(i) % unit, 0) << rows << " " << unit;
                EXPECT_LT(b.first(i), b.first(i + 1)) << rows << " " << unit;
            }
        }
    }
    worker_pool_close(&pool);
    EXPECT_EQ(row_bands(nullptr, 100, 16).count, 1);
}

TEST(WorkerPool, CloseLeavesNoThread) {
    const int before = qvtest::process_thread_count_at_rest();
    if (before < 0) GTEST_SKIP() << "no thread count on this platform";
    for (int round = 0; round < 20; ++round) {
        WorkerPool pool;
        ASSERT_EQ(worker_pool_open(&pool, 4), 0);
        // Four threads add three to the process, as the caller is the fourth.
        EXPECT_EQ(qvtest::process_thread_count_settled(before + 3), before + 3);
        worker_pool_for(&pool, 10, [](int32_t) {});
        worker_pool_close(&pool);
        EXPECT_EQ(qvtest::process_thread_count_settled(before), before);
    }
}

}  // namespace
