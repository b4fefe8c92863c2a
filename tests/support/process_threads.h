// The number of threads the test process runs now (to show that a stream leaves none behind).
#pragma once

namespace qvtest {

// -1 where the platform gives no count.
int process_thread_count();

// The count once it has settled at `expected` (a joined thread may linger a moment in the
// system's lists), or the last count after about two seconds.
int process_thread_count_settled(int expected);

}  // namespace qvtest
