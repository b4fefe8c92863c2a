// Checks processor detection, the feature limit and its names, and the instruction trial guard.
#include <gtest/gtest.h>
#include <signal.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/common/cpu_features.h"
#include "platform/instruction_guard.h"
#include "platform/platform_services.h"

using namespace qv;

namespace {

// Restores the unlimited feature mask and the platform guard after each test.
class CpuFeaturesTest : public ::testing::Test {
  protected:
    // The limit and the guard are process-wide, so they are reset before a test as well as after
    // it: a test must not inherit a mask or a substitute guard from whatever ran earlier.
    void SetUp() override {
        set_cpu_feature_limit(~0u);
        install_platform_services();
    }
    void TearDown() override {
        set_cpu_feature_limit(~0u);
        install_platform_services();
    }
};

// This trial can never return normally, so an expectation about its result is only reached if
// run_instruction_trial abandons the trial and hands control back to its caller.
[[noreturn]] void trial_trap() {
    __builtin_trap();
}
#ifndef _WIN32
// raise() returns when the signal handler does, so this trial could run on to its end after the
// signal. It must count as faulting all the same.
void trial_raise_segv() {
    raise(SIGSEGV);
}
void trial_raise_bus() {
    raise(SIGBUS);
}
#endif
void trial_nothing() {}
#if QV_HAVE_X86
// ud2 is defined to raise the invalid-opcode exception on every x86 processor, so the expected
// result does not depend on the machine running the test.
void trial_ud2() {
    __asm__ volatile("ud2");
}
#endif

#ifndef _WIN32
TEST_F(CpuFeaturesTest, GuardReportsFaultingAndCompletingTrials) {
    EXPECT_FALSE(run_instruction_trial(trial_trap));
    EXPECT_FALSE(run_instruction_trial(trial_raise_segv));
    EXPECT_FALSE(run_instruction_trial(trial_raise_bus));
#if QV_HAVE_X86
    EXPECT_FALSE(run_instruction_trial(trial_ud2));
#endif
    EXPECT_TRUE(run_instruction_trial(trial_nothing));
    // A second fault after the first: the signal must not have stayed blocked.
    EXPECT_FALSE(run_instruction_trial(trial_trap));
    sigset_t blocked;
    // With a null new set this only reads the current mask. A signal is normally blocked while its
    // handler runs, and a handler left by a jump that does not restore the mask would keep it
    // blocked; the next real fault would then end the process.
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGILL));
    EXPECT_FALSE(sigismember(&blocked, SIGSEGV));
}

// volatile sig_atomic_t is the type a signal handler may portably write. The handler uses a plain
// assignment because ++ on a volatile object is deprecated in C++20.
volatile sig_atomic_t host_handler_calls = 0;
void host_handler(int) {
    host_handler_calls = host_handler_calls + 1;
}

TEST_F(CpuFeaturesTest, GuardRestoresTheHostsHandlers) {
    struct sigaction host = {};
    host.sa_handler = host_handler;
    sigemptyset(&host.sa_mask);
    // The previous dispositions are kept here and put back at the end. The checks in between are
    // EXPECTs, which do not leave the test early, so the restoring loop is reached even when one
    // of them fails.
    struct sigaction saved[3];
    const int signals[3] = {SIGILL, SIGSEGV, SIGBUS};
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &host, &saved[i]);

    EXPECT_FALSE(run_instruction_trial(trial_trap));
    EXPECT_TRUE(run_instruction_trial(trial_nothing));
    for (int i = 0; i < 3; ++i) {
        struct sigaction now = {};
        // A null new action turns sigaction into a query, so checking the handler does not install
        // anything.
        sigaction(signals[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, host_handler) << "signal " << signals[i];
    }
    // The host's handler is live again: a raised SIGILL reaches it.
    host_handler_calls = 0;
    // raise() returns only after the handler has run in this thread, so the count can be read on
    // the next line without waiting.
    raise(SIGILL);
    EXPECT_EQ(host_handler_calls, 1);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
}

#else  // _WIN32

// The volatile access keeps the compiler from dropping the store, which has no other visible
// effect.
void trial_write_null() {
    *static_cast<volatile int*>(nullptr) = 1;
}
#if QV_HAVE_X86
// Privileged in user mode: the processor refuses it with its own exception code.
void trial_privileged() {
    __asm__ volatile("hlt");
}
#endif

TEST_F(CpuFeaturesTest, GuardReportsFaultingAndCompletingTrials) {
    EXPECT_FALSE(run_instruction_trial(trial_trap));
    EXPECT_FALSE(run_instruction_trial(trial_write_null));
#if QV_HAVE_X86
    EXPECT_FALSE(run_instruction_trial(trial_ud2));
    EXPECT_FALSE(run_instruction_trial(trial_privileged));
#endif
    EXPECT_TRUE(run_instruction_trial(trial_nothing));
    // A second fault after the first: the guard is not left in a used-up state.
    EXPECT_FALSE(run_instruction_trial(trial_trap));
    EXPECT_TRUE(run_instruction_trial(trial_nothing));
}

constexpr DWORD HOST_EXCEPTION = 0xE0005156;
volatile LONG host_handler_calls = 0;
// Every code but its own is passed on, so a trial's fault travels past this handler to the guard.
// For its own code it resumes execution, which lets RaiseException return to the test instead of
// ending the process.
LONG CALLBACK host_handler(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != HOST_EXCEPTION) return EXCEPTION_CONTINUE_SEARCH;
    InterlockedIncrement(&host_handler_calls);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST_F(CpuFeaturesTest, GuardLeavesTheHostsHandlersInCharge) {
    // A non-zero first argument puts the handler at the front of the list, ahead of vectored
    // handlers registered earlier.
    PVOID host = AddVectoredExceptionHandler(1, host_handler);
    ASSERT_NE(host, nullptr);
    host_handler_calls = 0;
    EXPECT_FALSE(run_instruction_trial(trial_trap));
    EXPECT_TRUE(run_instruction_trial(trial_nothing));
    // The host's own exceptions outside trials still reach the host's handler.
    RaiseException(HOST_EXCEPTION, 0, 0, nullptr);
    EXPECT_EQ(host_handler_calls, 1);
    RemoveVectoredExceptionHandler(host);
}

#endif  // _WIN32

TEST_F(CpuFeaturesTest, LimitMasksDetection) {
    // SetUp has lifted the limit, so this is the full set for the machine; each limited result
    // must be its intersection with the mask.
    const CpuFeatures all = detect_cpu_features();
    // The masks need not make sense as processors: CPU_SSE2 stands without MMX and SSE, and
    // ~CPU_SSE2 keeps the newer sets. The limit is a plain AND that neither adds nor removes
    // dependent sets.
    const CpuFeatures masks[] = {0u, CPU_MMX, CPU_MMX | CPU_SSE, CPU_SSE2, ~CPU_SSE2, ~0u};
    for (CpuFeatures mask : masks) {
        set_cpu_feature_limit(mask);
        EXPECT_EQ(cpu_feature_limit(), mask);
        EXPECT_EQ(detect_cpu_features(), all & mask) << std::hex << mask;
    }
}

TEST_F(CpuFeaturesTest, LimitNames) {
    // From "sse" upwards each name includes the sets of the names before it. CPU_AMD_EXT joins at
    // "sse", not at "mmx".
    const CpuFeatures classic_sse = CPU_MMX | CPU_SSE | CPU_AMD_EXT;
    const struct {
        const char* name;
        CpuFeatures mask;
    } cases[] = {
        {"auto", ~0u},
        {"plain", 0u},
        {"mmx", CPU_MMX},
        {"sse", classic_sse},
        {"sse2", classic_sse | CPU_SSE2},
        {"sse41", classic_sse | CPU_SSE2 | CPU_SSE41},
        {"avx2", classic_sse | CPU_SSE2 | CPU_SSE41 | CPU_AVX2},
    };
    for (const auto& c : cases) {
        // A preset value that no case expects shows whether the mask was written, which matters
        // for "plain", whose result is 0.
        CpuFeatures mask = 0x12345;
        ASSERT_TRUE(cpu_limit_from_name(c.name, &mask)) << c.name;
        EXPECT_EQ(mask, c.mask) << c.name;
    }
    // Names match exactly, so a different case or a trailing space is refused, and a refusal must
    // leave the caller's mask untouched.
    for (const char* bad : {"", "SSE2", "sse3", "mmx ", "3dnow"}) {
        CpuFeatures mask = 0x12345;
        EXPECT_FALSE(cpu_limit_from_name(bad, &mask)) << bad;
        EXPECT_EQ(mask, 0x12345u) << bad;
    }
    CpuFeatures mask = 0;
    EXPECT_FALSE(cpu_limit_from_name(nullptr, &mask));
    EXPECT_FALSE(cpu_limit_from_name("auto", nullptr));
}

TEST_F(CpuFeaturesTest, NamedLimitPlainGivesNoFeatures) {
    CpuFeatures mask = ~0u;
    ASSERT_TRUE(cpu_limit_from_name("plain", &mask));
    set_cpu_feature_limit(mask);
    EXPECT_EQ(detect_cpu_features(), 0u);
}

int trial_calls = 0;
// Answers without running the trial, so detection sees a refusal even on a processor that has the
// instructions.
[[maybe_unused]] bool refusing_guard(void (*)()) {
    ++trial_calls;
    return false;
}
[[maybe_unused]] bool accepting_guard(void (*)()) {
    ++trial_calls;
    return true;
}
[[maybe_unused]] bool running_guard(void (*trial)()) {
    ++trial_calls;
    return run_instruction_trial(trial);
}

TEST_F(CpuFeaturesTest, TrialsAloneDecideSseAndSse2) {
#if QV_HAVE_X86
    set_instruction_trial_guard(refusing_guard);
    trial_calls = 0;
    const CpuFeatures refused = detect_cpu_features();
    // Both trials are made although the first was refused: the SSE result does not cut the SSE2
    // trial short.
    EXPECT_EQ(trial_calls, 2);
    EXPECT_EQ(refused & (CPU_SSE | CPU_SSE2), 0u);
    // Without SSE2 the newer sets are not offered either.
    EXPECT_EQ(refused & (CPU_SSE41 | CPU_AVX2), 0u);

    set_instruction_trial_guard(accepting_guard);
    const CpuFeatures accepted = detect_cpu_features();
    EXPECT_EQ(accepted & (CPU_SSE | CPU_SSE2), CPU_SSE | CPU_SSE2);
    // MMX and the AMD extensions must come out the same whether trials are refused or accepted,
    // since no trial decides them.
    EXPECT_EQ(accepted & CPU_MMX, refused & CPU_MMX);
    EXPECT_EQ(accepted & CPU_AMD_EXT, refused & CPU_AMD_EXT);

    // The real trial instructions run without fault on this processor.
    set_instruction_trial_guard(running_guard);
    trial_calls = 0;
    const CpuFeatures ran = detect_cpu_features();
    EXPECT_EQ(trial_calls, 2);
    // With no guard set, detection has to manage without trials, so the comparison below sets
    // their outcome against the CPUID bits.
    set_instruction_trial_guard(nullptr);
    EXPECT_EQ(ran, detect_cpu_features()) << "trials and CPUID bits disagree";
#else
    EXPECT_EQ(detect_cpu_features(), 0u);
#endif
}

// The flags the operating system reports for the first processor, if it reports them.
[[maybe_unused]] std::set<std::string> os_cpu_flags(std::string* vendor) {
    // Where the file does not exist the loop never runs and the set stays empty, which the caller
    // takes as a reason to skip.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::string> flags;
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Cuts the blanks before the colon: in "flags\t\t: fpu" the last non-blank is at index 4,
        // so the key is the first 5 characters, "flags".
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        std::istringstream values(line.substr(colon + 1));
        if (key == "vendor_id") values >> *vendor;
        if (key == "flags") {
            for (std::string f; values >> f;) flags.insert(f);
            break;
        }
    }
    return flags;
}

TEST_F(CpuFeaturesTest, AgreesWithTheOperatingSystemsFlags) {
#if QV_HAVE_X86
    std::string vendor;
    const std::set<std::string> flags = os_cpu_flags(&vendor);
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
    const CpuFeatures f = detect_cpu_features();
    EXPECT_EQ((f & CPU_MMX) != 0, flags.count("mmx") == 1);
    EXPECT_EQ((f & CPU_SSE) != 0, flags.count("sse") == 1);
    EXPECT_EQ((f & CPU_SSE2) != 0, flags.count("sse2") == 1);
    EXPECT_EQ((f & CPU_SSE41) != 0, flags.count("sse4_1") == 1);
    EXPECT_EQ((f & CPU_AVX2) != 0, flags.count("avx2") == 1);
    // The flag alone is not enough: the feature is expected only together with AMD's vendor
    // string.
    EXPECT_EQ((f & CPU_AMD_EXT) != 0, vendor == "AuthenticAMD" && flags.count("3dnowext") == 1);
#else
    GTEST_SKIP() << "not an x86 build";
#endif
}

TEST_F(CpuFeaturesTest, X86_64AlwaysHasTheClassicSets) {
#if QV_HAVE_X86 && defined(__x86_64__)
    const CpuFeatures f = detect_cpu_features();
    // Comparing with the whole mask demands all three bits; a test for non-zero would pass with
    // one.
    EXPECT_EQ(f & (CPU_MMX | CPU_SSE | CPU_SSE2), CPU_MMX | CPU_SSE | CPU_SSE2);
#else
    GTEST_SKIP() << "not x86-64";
#endif
}

}  // namespace
