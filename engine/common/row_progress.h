// Per-row progress of a wavefront: how many columns of each row are done, for the row below.
#pragma once
#include <atomic>
#include <cstdint>

namespace qv {

struct RowProgressWake;

struct RowProgress {
    std::atomic<int32_t>* done = nullptr;  // columns finished, per row
    int32_t rows = 0;
    RowProgressWake* wake = nullptr;  // where waiters sleep
};

// -1 when the counters cannot be allocated.
int row_progress_open(RowProgress* p, int32_t rows);
void row_progress_close(RowProgress* p);
// Every row back to no columns done, before a wavefront starts.
void row_progress_reset(RowProgress* p);
// Publishes the row's count; what the row's worker wrote before it is visible to a waiter.
void row_progress_set(RowProgress* p, int32_t row, int32_t columns);
// Returns once the row has at least `columns` done.
void row_progress_wait(const RowProgress* p, int32_t row, int32_t columns);

}  // namespace qv
