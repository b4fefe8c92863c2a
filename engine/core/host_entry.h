// Entry of a host's call into the engine: the stack alignment and the floating-point state the
// engine computes with, whatever the host thread has.
#pragma once
#include <cstdint>

namespace qv {

#if defined(__i386__)
// A 32-bit Windows thread guarantees only 4-byte stack alignment; the engine's 16-byte aligned
// locals and vector spills need 16, so each entry point realigns its frame.
#define ENGINE_ENTRY __attribute__((force_align_arg_pointer))

// On 32-bit x86 the engine's double arithmetic runs on the x87 unit, whose precision control the
// host owns (often extended, 64-bit mantissas). Rate control must round every operation to
// double, as on processors that compute doubles in SSE2 registers, or its decisions and the
// stream would depend on the host. The scope sets double precision, round to nearest and masked
// exceptions, and gives the host its own control word back on leaving.
constexpr uint16_t ENGINE_X87_CONTROL = 0x027F;

class EngineFpuScope {
  public:
    EngineFpuScope() {
        __asm__ volatile("fnstcw %0" : "=m"(host_control_) : : "memory");
        const uint16_t engine = ENGINE_X87_CONTROL;
        __asm__ volatile("fldcw %0" : : "m"(engine) : "memory");
    }
    ~EngineFpuScope() { __asm__ volatile("fldcw %0" : : "m"(host_control_) : "memory"); }
    EngineFpuScope(const EngineFpuScope&) = delete;
    EngineFpuScope& operator=(const EngineFpuScope&) = delete;

  private:
    uint16_t host_control_ = 0;
};
#else
// Elsewhere the stack is aligned by the ABI and doubles are computed in SSE2 or equivalent
// registers in double precision.
#define ENGINE_ENTRY
class EngineFpuScope {
  public:
    EngineFpuScope() {}
};
#endif

}  // namespace qv
