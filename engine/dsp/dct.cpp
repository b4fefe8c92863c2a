// The slots of the transform family.
#include "engine/dsp/dct.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/dct_x86.h"
#endif

namespace qv {

void dct_init(DctDsp* d, CpuFeatures features) {
    d->fdct_8x8 = fdct_8x8_c;
    d->idct_8x8 = idct_8x8_c;
#if QV_HAVE_X86
    dct_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
