// Checks what a host's call into the engine may and may not depend on: the host's x87 control
// word (restored after every call, without effect on the stream) and its stack alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/host_entry.h"
#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "platform/platform_services.h"
#include "support/engine_fixture.h"

#if QV_HAVE_X86

namespace {

uint16_t x87_control() {
    uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_x87_control(uint16_t cw) {
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

// Control words a host may run with: extended precision (the 32-bit Windows runtime's
// default), double, single, and extended with rounding towards zero; all exceptions masked.
constexpr uint16_t HOST_CONTROLS[] = {0x037F, 0x027F, 0x007F, 0x0F7F};

constexpr int WIDTH = 176, HEIGHT = 144, FRAMES = 12;

struct ControlRecord {
    std::vector<uint16_t> seen;
};
void record_control(void* user, const CodedPicture&) {
    static_cast<ControlRecord*>(user)->seen.push_back(x87_control());
}

class HostEntry : public ::testing::Test {
  protected:
    void SetUp() override {
        install_platform_services();
        saved_ = x87_control();
    }
    void TearDown() override {
        encoder_set_picture_observer(nullptr, nullptr);
        encoder_close();
        set_x87_control(saved_);
    }
    uint16_t saved_ = 0;
};

// Every engine call hands the host its control word back unchanged; inside, the engine computes
// with its own.
TEST_F(HostEntry, ControlWordIsTheHostsAfterEveryCall) {
    for (uint16_t host : HOST_CONTROLS) {
        SCOPED_TRACE(host);
        ControlRecord record;
        encoder_set_picture_observer(record_control, &record);
        qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_DVD, TV_NTSC, WIDTH, HEIGHT, 4);
        set_x87_control(host);
        ASSERT_EQ(qvtest::open_engine(&s), 0);
        EXPECT_EQ(x87_control(), host) << "after open";
        for (int t = 0; t < FRAMES; ++t) {
            const std::vector<uint8_t> f = qvtest::synthetic_frame(WIDTH, HEIGHT, t);
            set_x87_control(host);
            ASSERT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
            EXPECT_EQ(x87_control(), host) << "after frame " << t;
            const uint8_t* d;
            size_t n;
            encoder_fetch_output(&d, &n);
            EXPECT_EQ(x87_control(), host) << "after fetch " << t;
        }
        ASSERT_EQ(encoder_finish(&s.settings), 0);
        EXPECT_EQ(x87_control(), host) << "after finish";
        encoder_close();
        EXPECT_EQ(x87_control(), host) << "after close";
        ASSERT_EQ(record.seen.size(), size_t(FRAMES));
#if defined(__i386__)
        for (uint16_t inside : record.seen) EXPECT_EQ(inside, ENGINE_X87_CONTROL);
#endif
        encoder_set_picture_observer(nullptr, nullptr);
    }
}

// The frames are made beforehand: only the engine's calls run under the host's control word.
std::vector<uint8_t> stream_with_host_control(int preset, int tv, uint16_t host) {
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < FRAMES; ++t) frames.push_back(qvtest::synthetic_frame(WIDTH, HEIGHT, t));
    qvtest::StreamSetup s = qvtest::make_setup(preset, tv, WIDTH, HEIGHT, 6);
    std::vector<uint8_t> out;
    const auto drain = [&] {
        const uint8_t* d;
        size_t n;
        encoder_fetch_output(&d, &n);
        out.insert(out.end(), d, d + n);
    };
    set_x87_control(host);
    const bool opened = qvtest::open_engine(&s) == 0;
    for (int t = 0; opened && t < FRAMES; ++t) {
        encoder_encode_frame(&s.settings, frames[t].data());
        drain();
    }
    if (opened) {
        encoder_finish(&s.settings);
        drain();
        encoder_close();
    }
    set_x87_control(0x037F);
    return out;
}

// The rate control's double arithmetic must not follow the host's precision or rounding.
TEST_F(HostEntry, StreamDoesNotDependOnTheHostsControlWord) {
    const int presets[] = {PRESET_INDEX_MPEG1, PRESET_INDEX_VCD, PRESET_INDEX_SVCD,
                           PRESET_INDEX_DVD};
    for (int preset : presets) {
        SCOPED_TRACE(preset);
        const std::vector<uint8_t> reference = stream_with_host_control(preset, TV_PAL, 0x027F);
        ASSERT_FALSE(reference.empty());
        for (uint16_t host : HOST_CONTROLS) {
            EXPECT_EQ(stream_with_host_control(preset, TV_PAL, host), reference)
                << "host control word " << std::hex << host;
        }
    }
}

#if defined(__i386__)
struct EncodeJob {
    std::vector<uint8_t> stream;
};

void run_encode_job(EncodeJob* job) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_DVD, TV_NTSC, WIDTH, HEIGHT, 9);
    job->stream = qvtest::encode_stream(&s, FRAMES);
}

// Calls job_fn(job) with the stack pointer `misalignment` bytes below a 16-byte boundary at the
// call, as a host thread that keeps only the 4-byte alignment of 32-bit Windows may do; returns
// the stack pointer at the call.
__attribute__((noinline)) uintptr_t call_with_misaligned_stack(void (*job_fn)(EncodeJob*),
                                                               EncodeJob* job, int misalignment) {
    uintptr_t at_call = 0;
    __asm__ volatile(
        "mov %%esp, %%esi\n\t"
        "and $-16, %%esp\n\t"
        "sub %2, %%esp\n\t"
        "sub $12, %%esp\n\t"
        "push %1\n\t"
        "mov %%esp, (%3)\n\t"
        "call *%0\n\t"
        "mov %%esi, %%esp"
        // The called function may change eax, ecx and edx: they are outputs, not read after.
        : "+a"(job_fn), "+c"(job), "+d"(misalignment)
        : "D"(&at_call)
        : "esi", "memory", "cc");
    return at_call;
}

TEST_F(HostEntry, EngineCallsWorkFromAStackAlignedToFourBytesOnly) {
    EncodeJob aligned;
    EXPECT_EQ(call_with_misaligned_stack(run_encode_job, &aligned, 0) % 16, 0u);
    ASSERT_FALSE(aligned.stream.empty());
    for (int misalignment : {4, 8, 12}) {
        SCOPED_TRACE(misalignment);
        EncodeJob job;
        const uintptr_t at_call = call_with_misaligned_stack(run_encode_job, &job, misalignment);
        EXPECT_EQ((at_call + misalignment) % 16, 0u);
        EXPECT_EQ(job.stream, aligned.stream);
    }
}
#endif  // __i386__

}  // namespace

#endif  // QV_HAVE_X86
