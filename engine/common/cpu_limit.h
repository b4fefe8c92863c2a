// Processor feature bits and the host's limit on the ones the engine may use.
#pragma once
#include <cstdint>

namespace qv {

using CpuFeatures = uint32_t;

constexpr CpuFeatures CPU_MMX = 0x20;
constexpr CpuFeatures CPU_AMD_EXT = 0x100;
constexpr CpuFeatures CPU_SSE = 0x200;
constexpr CpuFeatures CPU_SSE2 = 0x10000;
// Newer instruction sets, used only by kernels whose variants all agree exactly.
constexpr CpuFeatures CPU_SSE41 = 0x20000;
constexpr CpuFeatures CPU_AVX2 = 0x40000;

// Restricts the features the engine detects at every later open, for the whole process (tests,
// benchmarks, --cpu). ~0u lifts the limit.
void set_cpu_feature_limit(CpuFeatures mask);
CpuFeatures cpu_feature_limit();

// The feature masks of the --cpu names: "auto", "plain", "mmx", "sse", "sse2" (and newer).
// Returns false for an unknown name.
bool cpu_limit_from_name(const char* name, CpuFeatures* mask);

// Runs a trial instruction sequence and reports whether it completed (false if the processor
// faulted on it). Hosts install the platform's guard; without one, trials are not run and the
// CPUID bits decide.
using InstructionTrialFn = bool (*)(void (*trial)());
void set_instruction_trial_guard(InstructionTrialFn guard);

}  // namespace qv
