// A stream's worker threads: a fixed pool that runs numbered jobs, the caller taking part.
#include "engine/common/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace qv {

// One batch of jobs at a time. A worker sleeps until the batch number moves on, then takes job
// indices from `next` until none is left. The caller returns once every worker has left the
// batch, so no worker can still hold a batch's job when the next one starts.
struct WorkerPoolState {
    std::mutex lock;
    std::condition_variable wake;  // workers: a new batch or the end
    std::condition_variable done;  // caller: the batch finished
    std::vector<std::thread> workers;
    uint64_t batch = 0;
    bool stopping = false;
    WorkerJob job = nullptr;
    void* user = nullptr;
    int32_t count = 0;
    std::atomic<int32_t> next{0};
    int32_t finished = 0;  // workers done with the current batch
};

namespace {

void take_jobs(WorkerPoolState* s, WorkerJob job, void* user, int32_t count) {
    for (;;) {
        const int32_t i = s->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        job(user, i);
    }
}

void worker_main(WorkerPoolState* s) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard(s->lock);
    for (;;) {
        s->wake.wait(guard, [&] { return s->stopping || s->batch != seen; });
        if (s->stopping) return;
        seen = s->batch;
        const WorkerJob job = s->job;
        void* const user = s->user;
        const int32_t count = s->count;
        guard.unlock();
        take_jobs(s, job, user, count);
        guard.lock();
        if (++s->finished == static_cast<int32_t>(s->workers.size())) s->done.notify_one();
    }
}

}  // namespace

int worker_pool_open(WorkerPool* pool, int32_t threads) {
    worker_pool_close(pool);
    threads = std::clamp(threads, 1, MAX_STREAM_THREADS);
    pool->threads = 1;
    if (threads == 1) return 0;
    WorkerPoolState* s = new (std::nothrow) WorkerPoolState;
    if (!s) return -1;
    pool->state = s;
    try {
        s->workers.reserve(static_cast<size_t>(threads - 1));
        for (int32_t i = 1; i < threads; ++i) s->workers.emplace_back(worker_main, s);
    } catch (...) {
        worker_pool_close(pool);
        return -1;
    }
    pool->threads = threads;
    return 0;
}

void worker_pool_close(WorkerPool* pool) {
    WorkerPoolState* s = pool->state;
    pool->state = nullptr;
    pool->threads = 1;
    if (!s) return;
    {
        const std::lock_guard<std::mutex> guard(s->lock);
        s->stopping = true;
    }
    s->wake.notify_all();
    for (std::thread& t : s->workers) t.join();
    delete s;
}

void worker_pool_run(WorkerPool* pool, int32_t count, WorkerJob job, void* user) {
    WorkerPoolState* s = pool ? pool->state : nullptr;
    if (!s || count <= 1) {
        for (int32_t i = 0; i < count; ++i) job(user, i);
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(s->lock);
        s->job = job;
        s->user = user;
        s->count = count;
        s->next.store(0, std::memory_order_relaxed);
        s->finished = 0;
        ++s->batch;
    }
    s->wake.notify_all();
    take_jobs(s, job, user, count);
    // Workers that wake late find no job left and leave the batch at once.
    std::unique_lock<std::mutex> guard(s->lock);
    s->done.wait(guard, [&] { return s->finished == static_cast<int32_t>(s->workers.size()); });
}

RowBands row_bands(const WorkerPool* pool, int32_t rows, int32_t unit) {
    RowBands b;
    b.rows = std::max(rows, 0);
    b.unit = std::max(unit, 1);
    const int32_t units = (b.rows + b.unit - 1) / b.unit;
    const int32_t threads = pool ? pool->threads : 1;
    b.count = std::max(1, std::min(threads, units));
    return b;
}

}  // namespace qv
