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

// One batch of jobs at a time. `next` holds the batch number in its high half and the next job
// index in its low half: a worker takes an index only while the number is its batch's, so one
// that wakes late, after its batch ended, takes nothing of the next. The caller returns once
// every job of the batch has returned, without waiting for workers that found none.
struct WorkerPoolState {
    std::mutex lock;
    std::condition_variable wake;  // workers: a new batch or the end
    std::condition_variable done;  // caller: the batch's last job returned
    std::vector<std::thread> workers;
    uint32_t batch = 0;
    bool stopping = false;
    WorkerJob job = nullptr;
    void* user = nullptr;
    int32_t count = 0;
    std::atomic<uint64_t> next{0};
    std::atomic<int32_t> finished{0};  // jobs of the batch returned
};

namespace {

constexpr int INDEX_BITS = 32;

// Takes and runs jobs of batch `batch` until none is left; true when it ran the batch's last.
bool take_jobs(WorkerPoolState* s, uint32_t batch, WorkerJob job, void* user, int32_t count) {
    bool last = false;
    uint64_t v = s->next.load(std::memory_order_relaxed);
    for (;;) {
        if (static_cast<uint32_t>(v >> INDEX_BITS) != batch) return last;
        const int32_t i = static_cast<int32_t>(v & 0xFFFFFFFFu);
        if (i >= count) return last;
        if (!s->next.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) continue;
        job(user, i);
        last = s->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count;
        v = s->next.load(std::memory_order_relaxed);
    }
}

void worker_main(WorkerPoolState* s) {
    uint32_t seen = 0;
    std::unique_lock<std::mutex> guard(s->lock);
    for (;;) {
        s->wake.wait(guard, [&] { return s->stopping || s->batch != seen; });
        if (s->stopping) return;
        seen = s->batch;
        const WorkerJob job = s->job;
        void* const user = s->user;
        const int32_t count = s->count;
        guard.unlock();
        const bool last = take_jobs(s, seen, job, user, count);
        guard.lock();
        if (last) s->done.notify_one();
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
    uint32_t batch;
    {
        const std::lock_guard<std::mutex> guard(s->lock);
        batch = ++s->batch;
        s->job = job;
        s->user = user;
        s->count = count;
        s->finished.store(0, std::memory_order_relaxed);
        s->next.store(uint64_t{batch} << INDEX_BITS, std::memory_order_relaxed);
    }
    s->wake.notify_all();
    take_jobs(s, batch, job, user, count);
    // The jobs' writes are seen here through `finished` (acquire), as a worker's last job
    // increments it after its job returned.
    if (s->finished.load(std::memory_order_acquire) == count) return;
    std::unique_lock<std::mutex> guard(s->lock);
    s->done.wait(guard, [&] { return s->finished.load(std::memory_order_acquire) == count; });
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
