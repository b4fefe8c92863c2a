// The init of the resizer's row kernel slots.
#include "engine/dsp/resize_rows.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/resize_rows_x86.h"
#endif

namespace qv {

void resize_rows_init(ResizeRowDsp* d, CpuFeatures features) {
    *d = ResizeRowDsp{};
#if QV_HAVE_X86
    resize_rows_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
