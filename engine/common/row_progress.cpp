// Per-row progress of a wavefront: how many columns of each row are done, for the row below.
#include "engine/common/row_progress.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace qv {

// A waiter that finds its row behind spins a little, then sleeps here. The library's own atomic
// wait is not used: the Windows build's (without a futex) can miss a wake-up.
struct RowProgressWake {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int32_t> sleepers{0};
};

namespace {
constexpr int SPINS_BEFORE_SLEEP = 4096;

// A hint to the processor that this is a wait loop.
inline void cpu_relax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

int row_progress_open(RowProgress* p, int32_t rows) {
    row_progress_close(p);
    if (rows <= 0) return 0;
    p->done = new (std::nothrow) std::atomic<int32_t>[static_cast<size_t>(rows)];
    p->wake = new (std::nothrow) RowProgressWake;
    if (!p->done || !p->wake) {
        row_progress_close(p);
        return -1;
    }
    p->rows = rows;
    row_progress_reset(p);
    return 0;
}

void row_progress_close(RowProgress* p) {
    delete[] p->done;
    delete p->wake;
    p->done = nullptr;
    p->wake = nullptr;
    p->rows = 0;
}

void row_progress_reset(RowProgress* p) {
    for (int32_t r = 0; r < p->rows; ++r) p->done[r].store(0, std::memory_order_relaxed);
}

// The count is stored before the sleepers are read, and a sleeper counts itself before it reads
// the count (both sequentially consistent): either the setter sees the sleeper, or the sleeper
// sees the new count. Taking the lock before the notification makes sure a sleeper that has
// counted itself is inside its wait.
void row_progress_set(RowProgress* p, int32_t row, int32_t columns) {
    p->done[row].store(columns, std::memory_order_seq_cst);
    RowProgressWake* w = p->wake;
    if (w->sleepers.load(std::memory_order_seq_cst) == 0) return;
    { const std::lock_guard<std::mutex> guard(w->lock); }
    w->changed.notify_all();
}

void row_progress_wait(const RowProgress* p, int32_t row, int32_t columns) {
    const std::atomic<int32_t>& done = p->done[row];
    for (int i = 0; i < SPINS_BEFORE_SLEEP; ++i) {
        if (done.load(std::memory_order_acquire) >= columns) return;
        cpu_relax();
    }
    RowProgressWake* w = p->wake;
    std::unique_lock<std::mutex> guard(w->lock);
    w->sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (done.load(std::memory_order_seq_cst) < columns) w->changed.wait(guard);
    w->sleepers.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace qv
