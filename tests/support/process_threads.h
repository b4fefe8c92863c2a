// The number of threads the test process runs now (to show that a stream leaves none behind).
#pragma once

namespace qvtest {

// -1 where the platform gives no count.
int process_thread_count();

// The count with no thread of the test's own running, once the runtime's and a sanitizer's
// helper threads (started at the first thread of the process) are up.
int process_thread_count_at_rest();

// The count once it has settled at `expected` (a joined thread may linger a moment in the
// system's lists), or the last count after about two seconds.
int process_thread_count_settled(int expected);

}  // namespace qvtest
