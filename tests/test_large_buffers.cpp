// Checks the aligned allocator and the largest pictures, whose buffer sizes overflow a 32-bit
// size_t when computed carelessly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/aligned_alloc.h"
#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "platform/platform_services.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

TEST(EngineAlloc, BlocksHaveTheAlignmentAskedFor) {
    const struct {
        int64_t bytes, alignment;
    } cases[] = {{1, 16}, {17, 16}, {64, 32}, {4095, 32}, {1 << 20, 32}, {3, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes at " + std::to_string(c.alignment));
        auto* p = static_cast<uint8_t*>(engine_alloc(c.bytes, c.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        p[0] = 1;
        p[c.bytes - 1] = 2;
        engine_free(p);
    }
    engine_free(nullptr);
}

TEST(EngineAlloc, RefusesBadSizesAndAlignments) {
    const struct {
        const char* name;
        int64_t bytes, alignment;
        bool narrow_size_only;  // only where size_t has 32 bits
    } cases[] = {
        {"no bytes", 0, 16, false},
        {"negative size", -16, 16, false},
        {"no alignment", 64, 0, false},
        {"alignment not a power of two", 64, 24, false},
        {"rounding up overflows", INT64_MAX, 32, false},
        {"rounding up overflows by one", INT64_MAX - 30, 32, false},
        // These do not fit a 32-bit size_t and must not wrap to a small block.
        {"4 GiB and a block", (int64_t{1} << 32) + 16, 16, true},
        {"far beyond the address space", (int64_t{1} << 62) + 16, 16, true},
    };
    for (const auto& c : cases) {
        if (c.narrow_size_only && sizeof(size_t) > 4) continue;
        EXPECT_EQ(engine_alloc(c.bytes, c.alignment), nullptr) << c.name;
    }
}

class LargePictures : public ::testing::Test {
  protected:
    void SetUp() override { install_platform_services(); }
    void TearDown() override { encoder_close(); }
};

// The largest picture the engine codes: MPEG-1 at 4080 x 2800 (width at most 4095 in multiples
// of 16, at most 175 macroblock rows). Its buffers take tens of MiB each; one picture is coded
// and the stream holds it.
TEST_F(LargePictures, LargestMpeg1PictureIsCoded) {
    constexpr int WIDTH = 4080, HEIGHT = 2800;
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG1, TV_PAL, WIDTH, HEIGHT, 0);
    ASSERT_EQ(qvtest::open_engine(&s), 0);
    const std::vector<uint8_t> frame = qvtest::synthetic_frame(WIDTH, HEIGHT, 0);
    ASSERT_EQ(encoder_encode_frame(&s.settings, frame.data()), 0);
    ASSERT_EQ(encoder_finish(&s.settings), 0);
    const uint8_t* data = nullptr;
    size_t bytes = 0;
    encoder_fetch_output(&data, &bytes);
    EXPECT_GT(bytes, size_t(WIDTH) * HEIGHT / 200);
}

// An input whose conversion buffer would pass 256 MiB is refused at open, and the engine opens
// normally afterwards.
TEST_F(LargePictures, OversizedInputIsRefusedAtOpen) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 352, 288, 0);
    InputPictureHeader huge{16384, 16384, 0, 32};
    ASSERT_EQ(encoder_set_input_format(&huge, &s.settings), 0);
    EXPECT_EQ(encoder_open(&s.settings, &s.options), -1);
    qvtest::StreamSetup normal = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 352, 288, 0);
    EXPECT_EQ(qvtest::open_engine(&normal), 0);
}

}  // namespace
