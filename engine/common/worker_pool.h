// A stream's worker threads: a fixed pool that runs numbered jobs, the caller taking part.
#pragma once
#include <cstdint>

#include "engine/common/stream_options.h"

namespace qv {

struct WorkerPoolState;

// Started at open with threads - 1 workers (the calling thread is the last one), joined at close.
// A pool of one thread (or a closed pool) runs every job on the caller, in order, exactly as
// code without a pool would.
struct WorkerPool {
    WorkerPoolState* state = nullptr;
    int32_t threads = 1;
};

// Starts the workers (at most MAX_STREAM_THREADS threads in all); -1 (nothing left running) when a
// thread or its memory cannot be had. threads <= 1 starts none.
int worker_pool_open(WorkerPool* pool, int32_t threads);
// Joins every worker; harmless on a closed pool.
void worker_pool_close(WorkerPool* pool);

using WorkerJob = void (*)(void* user, int32_t index);

// Runs job(user, i) for every i in 0 .. count - 1 and returns when all have returned. Jobs are
// taken in increasing order of i, so a job may wait for the progress of a smaller-numbered one
// (a wavefront): that job has been taken and is running. Not reentrant: a job must not run
// the pool itself.
void worker_pool_run(WorkerPool* pool, int32_t count, WorkerJob job, void* user);

// The same for a callable f(i).
template <typename F>
void worker_pool_for(WorkerPool* pool, int32_t count, F&& f) {
    worker_pool_run(
        pool, count, [](void* user, int32_t i) { (*static_cast<F*>(user))(i); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

// Bands of rows for count jobs over rows rows, each a multiple of `unit` rows (the last takes
// the rest): band i covers rows [band_first(i), band_first(i + 1)).
struct RowBands {
    int32_t rows = 0;
    int32_t unit = 1;
    int32_t count = 1;
    int32_t first(int32_t i) const {
        const int32_t units = (rows + unit - 1) / unit;
        const int32_t r = static_cast<int32_t>(static_cast<int64_t>(units) * i / count) * unit;
        return r < rows ? r : rows;
    }
};
// As many bands as the pool has threads (and at most one per unit of rows).
RowBands row_bands(const WorkerPool* pool, int32_t rows, int32_t unit);

}  // namespace qv
