// Per-row progress of a wavefront: how many columns of each row are done, for the row below.
#include "engine/common/row_progress.h"

#include <new>

namespace qv {

int row_progress_open(RowProgress* p, int32_t rows) {
    row_progress_close(p);
    if (rows <= 0) return 0;
    p->done = new (std::nothrow) std::atomic<int32_t>[static_cast<size_t>(rows)];
    if (!p->done) return -1;
    p->rows = rows;
    row_progress_reset(p);
    return 0;
}

void row_progress_close(RowProgress* p) {
    delete[] p->done;
    p->done = nullptr;
    p->rows = 0;
}

void row_progress_reset(RowProgress* p) {
    for (int32_t r = 0; r < p->rows; ++r) p->done[r].store(0, std::memory_order_relaxed);
}

void row_progress_set(RowProgress* p, int32_t row, int32_t columns) {
    p->done[row].store(columns, std::memory_order_release);
    p->done[row].notify_all();
}

void row_progress_wait(const RowProgress* p, int32_t row, int32_t columns) {
    // The library's wait spins briefly before it sleeps.
    for (int32_t v = p->done[row].load(std::memory_order_acquire); v < columns;
         v = p->done[row].load(std::memory_order_acquire))
        p->done[row].wait(v, std::memory_order_acquire);
}

}  // namespace qv
