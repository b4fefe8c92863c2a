// Processor detection: CPUID feature bits, trial execution of SSE/SSE2, and the feature limit.
#include "engine/common/cpu_features.h"

#include <cstring>

#if QV_HAVE_X86
#include <cpuid.h>
#endif

namespace qv {

namespace {

InstructionTrialFn trial_guard = nullptr;
CpuFeatures feature_limit = ~0u;

#if QV_HAVE_X86
constexpr unsigned CPUID_EXTENDED_BASE = 0x80000000u;
constexpr unsigned EDX1_MMX = 1u << 23;
constexpr unsigned EDX1_SSE = 1u << 25;
constexpr unsigned EDX1_SSE2 = 1u << 26;
constexpr unsigned ECX1_SSE41 = 1u << 19;
constexpr unsigned ECX1_OSXSAVE = 1u << 27;
constexpr unsigned ECX1_AVX = 1u << 28;
constexpr unsigned EBX7_AVX2 = 1u << 5;
constexpr unsigned EDX_EXT_3DNOW_EXT = 1u << 30;
// XCR0 bits the operating system sets when it saves the XMM and YMM state on context switches.
constexpr unsigned XCR0_SSE_AVX_STATE = 0x6;

// The trials clear a register with the instruction under test; EMMS leaves the MMX state clean.
// Each trial alone is built for its instruction set, so the rest of this file keeps the
// baseline (on 32-bit x86 the XMM registers do not exist for it).
__attribute__((target("sse2"))) void trial_sse2() {
    __asm__ volatile("xorpd %%xmm0, %%xmm0\n\temms" ::: "xmm0");
}
__attribute__((target("sse"))) void trial_sse() {
    __asm__ volatile("xorps %%xmm0, %%xmm0\n\temms" ::: "xmm0");
}

// Runs a trial through the host's guard; without a guard the CPUID bit stands in for the trial.
bool instruction_runs(void (*trial)(), bool cpuid_bit) {
    if (trial_guard == nullptr) return cpuid_bit;
    return trial_guard(trial);
}

unsigned read_xcr0() {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return lo;
}

CpuFeatures detect_unlimited() {
    // __get_cpuid_max also tests, on 32-bit processors, whether CPUID exists at all.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned max_function = __get_cpuid_max(0, nullptr);
    if (max_function == 0) return 0;
    CpuFeatures f = 0;

    __cpuid(0, eax, ebx, ecx, edx);
    char vendor[13] = {};
    std::memcpy(vendor + 0, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);

    unsigned edx1 = 0, ecx1 = 0;
    if (max_function >= 1) {
        __cpuid(1, eax, ebx, ecx1, edx1);
        if (edx1 & EDX1_MMX) f |= CPU_MMX;
        const unsigned max_extended = __get_cpuid_max(CPUID_EXTENDED_BASE, nullptr);
        if (max_extended > CPUID_EXTENDED_BASE && std::strcmp(vendor, "AuthenticAMD") == 0) {
            unsigned edx_ext = 0;
            __cpuid(CPUID_EXTENDED_BASE + 1, eax, ebx, ecx, edx_ext);
            // Extended 3DNow! comes with AMD's MMX extensions (psadbw, pavgb on MMX registers).
            if (edx_ext & EDX_EXT_3DNOW_EXT) f |= CPU_AMD_EXT;
        }
    }

    // Execution decides SSE and SSE2: the CPUID bits say nothing about operating system support.
    if (instruction_runs(trial_sse2, (edx1 & EDX1_SSE2) != 0)) f |= CPU_SSE2;
    if (instruction_runs(trial_sse, (edx1 & EDX1_SSE) != 0)) f |= CPU_SSE;

    // Newer sets only feed kernels whose variants agree exactly; they extend SSE2, never replace
    // it.
    if ((f & CPU_SSE2) && (ecx1 & ECX1_SSE41)) f |= CPU_SSE41;
    if ((f & CPU_SSE41) && max_function >= 7 && (ecx1 & ECX1_OSXSAVE) && (ecx1 & ECX1_AVX) &&
        (read_xcr0() & XCR0_SSE_AVX_STATE) == XCR0_SSE_AVX_STATE) {
        unsigned ebx7 = 0;
        __cpuid_count(7, 0, eax, ebx7, ecx, edx);
        if (ebx7 & EBX7_AVX2) f |= CPU_AVX2;
    }
    return f;
}
#else
CpuFeatures detect_unlimited() {
    return 0;
}
#endif

struct NamedLimit {
    const char* name;
    CpuFeatures mask;
};

// The classic names reproduce the selection of processors of that generation; AMD's MMX
// extensions are a subset of integer SSE, so "sse" and above include them.
constexpr CpuFeatures LIMIT_MMX = CPU_MMX;
constexpr CpuFeatures LIMIT_SSE = CPU_MMX | CPU_SSE | CPU_AMD_EXT;
constexpr CpuFeatures LIMIT_SSE2 = LIMIT_SSE | CPU_SSE2;
constexpr NamedLimit NAMED_LIMITS[] = {
    {"auto", ~0u},                               // whatever the processor has
    {"plain", 0},                                // plain variants only
    {"mmx", LIMIT_MMX},                          // MMX
    {"sse", LIMIT_SSE},                          // MMX, integer SSE, AMD MMX extensions
    {"sse2", LIMIT_SSE2},                        // the above and SSE2
    {"sse41", LIMIT_SSE2 | CPU_SSE41},           // the above and SSE4.1
    {"avx2", LIMIT_SSE2 | CPU_SSE41 | CPU_AVX2}  // the above and AVX2
};

}  // namespace

CpuFeatures detect_cpu_features() {
    return detect_unlimited() & feature_limit;
}

void set_cpu_feature_limit(CpuFeatures mask) {
    feature_limit = mask;
}

CpuFeatures cpu_feature_limit() {
    return feature_limit;
}

bool cpu_limit_from_name(const char* name, CpuFeatures* mask) {
    if (name == nullptr || mask == nullptr) return false;
    for (const NamedLimit& limit : NAMED_LIMITS) {
        if (std::strcmp(name, limit.name) == 0) {
            *mask = limit.mask;
            return true;
        }
    }
    return false;
}

void set_instruction_trial_guard(InstructionTrialFn guard) {
    trial_guard = guard;
}

}  // namespace qv
