// Tests of the frame store: half-sample planes, deinterlacing copy, buffer rotation, reference
// slots over a picture sequence, the reorder queue and the allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/encoder_state.h"
#include "engine/dsp/deinterlace.h"
#include "engine/dsp/half_sample.h"
#include "engine/dsp/kernels.h"
#include "engine/frames/frame_store.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/block_diff_x86.h"
#include "engine/dsp/x86/block_match_x86.h"
#include "engine/dsp/x86/block_variance_x86.h"
#include "engine/dsp/x86/dct_x86.h"
#include "engine/dsp/x86/deinterlace_x86.h"
#include "engine/dsp/x86/half_sample_x86.h"
#include "engine/dsp/x86/mc_kernels_x86.h"
#include "engine/dsp/x86/nonzero_mask_x86.h"
#include "engine/dsp/x86/quantise_x86.h"
#endif

using namespace qv;

namespace {

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::vector<uint8_t> random_samples(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& s : v) s = static_cast<uint8_t>(rng() & 0xFF);
    return v;
}

// Draws from the caller's generator, so planes filled one after another from one seed get
// different contents.
void fill_random(uint8_t* p, size_t n, std::mt19937& rng) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng() & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Half-sample planes

TEST(HalfSamplePlanes, RandomPlaneMatchesFormulasOverTheFlatSource) {
    constexpr int W = 32, H = 16;
    // Exactly the samples the builder may read: the plane, one row and one sample more. Under
    // ASan a read beyond them fails the test.
    std::vector<uint8_t> src = random_samples(W * H + W + 1, 7);
    // The outputs have no slack: the builder may read past the source plane but must write exactly
    // W * H samples to each result.
    std::vector<uint8_t> h(W * H), v(W * H), hv(W * H);
    half_sample_planes_c(h.data(), v.data(), hv.data(), src.data(), W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int i = y * W + x;
            // Neighbours are taken by flat index, without a test for the row end. For the last
            // sample, i = 511, the diagonal is src[544], the last of the 545 bytes allocated.
            const int a = src[i], b = src[i + 1], c = src[i + W], d = src[i + W + 1];
            // Two-sample averages round halves up, and the four-sample one adds 2 before dividing.
            // Averaging h or v a second time would round twice and give other values.
            ASSERT_EQ(h[i], (a + b + 1) / 2) << x << "," << y;
            ASSERT_EQ(v[i], (a + c + 1) / 2) << x << "," << y;
            ASSERT_EQ(hv[i], (a + b + c + d + 2) / 4) << x << "," << y;
        }
    }
    // The last column's right neighbour is the next row's first sample.
    EXPECT_EQ(h[W - 1], (src[W - 1] + src[W] + 1) / 2);
}

// The plain variant's result is the yardstick, and each SIMD variant must match it byte for byte,
// rounding included.
TEST(HalfSamplePlanes, VariantsAgreeWithThePlainOne) {
#if QV_HAVE_X86
    constexpr int W = 32, H = 16;
    const std::vector<uint8_t> src = random_samples(W * H + W + 1, 8);
    std::vector<uint8_t> h(W * H), v(W * H), hv(W * H);
    half_sample_planes_c(h.data(), v.data(), hv.data(), src.data(), W, H);
    const CpuFeatures have = detect_cpu_features();
    struct Variant {
        CpuFeatures needs;
        HalfSamplePlanesFn fn;
        const char* name;
    };
    const Variant variants[] = {{CPU_MMX, half_sample_planes_mmx, "mmx"},
                                {CPU_MMX | CPU_SSE, half_sample_planes_sse, "sse"},
                                {CPU_MMX | CPU_SSE | CPU_SSE2, half_sample_planes_sse2, "sse2"}};
    for (const Variant& k : variants) {
        // All the needed feature bits must be present, not just one of them; running a variant on
        // a processor without its instructions would end the whole test program.
        if ((have & k.needs) != k.needs) continue;
        // The SSE2 variant reads whole aligned rows.
        alignas(16) uint8_t aligned_src[W * H + W + 16];
        alignas(16) uint8_t vh[W * H], vv[W * H], vhv[W * H];
        // Copies 545 bytes into a buffer of 560. The last 15 are only room for a whole 16-byte
        // read at the end and must not influence the result.
        std::memcpy(aligned_src, src.data(), src.size());
        k.fn(vh, vv, vhv, aligned_src, W, H);
        EXPECT_EQ(0, std::memcmp(vh, h.data(), W * H)) << k.name;
        EXPECT_EQ(0, std::memcmp(vv, v.data(), W * H)) << k.name;
        EXPECT_EQ(0, std::memcmp(vhv, hv.data(), W * H)) << k.name;
    }
#else
    GTEST_SKIP() << "no SIMD variants on this processor";
#endif
}

TEST(HalfSamplePlanes, SmallCases) {
    // Width 2, height 1: sample 0 has right neighbour s[1], lower neighbour s[2] (slack) and
    // diagonal s[3].
    struct Case {
        uint8_t a, b, c, d;
        int half_h, half_v, half_hv;
    };
    // The four 255s check that the sums are not cut to eight bits: (4 * 255 + 2) / 4 is 255. The
    // last row gives a different value for each phase: (10 + 13 + 1) / 2 = 12, (10 + 20 + 1) / 2 =
    // 15 and (43 + 2) / 4 = 11.
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0, 0},  // four samples 0 0 0 1 -> 0
        {0, 1, 1, 1, 1, 1, 1},  // 0 1 1 1 -> (3 + 2) >> 2 = 1
        {0, 1, 0, 0, 1, 0, 0},  // horizontal phase of 0 and 1 rounds up to 1
        {255, 255, 255, 255, 255, 255, 255},
        {10, 13, 20, 0, 12, 15, 11},
    };
    for (const Case& k : cases) {
        // Five bytes are what the builder may read for a 2 x 1 plane: two samples, a row of two
        // below and one more. The fifth is reached only from sample 1, whose results are not
        // checked.
        const uint8_t src[5] = {k.a, k.b, k.c, k.d, 0};
        uint8_t h[2], v[2], hv[2];
        half_sample_planes_c(h, v, hv, src, 2, 1);
        EXPECT_EQ(h[0], k.half_h) << int(k.a) << int(k.b) << int(k.c) << int(k.d);
        EXPECT_EQ(v[0], k.half_v) << int(k.a) << int(k.b) << int(k.c) << int(k.d);
        EXPECT_EQ(hv[0], k.half_hv) << int(k.a) << int(k.b) << int(k.c) << int(k.d);
    }
}

// The half-sample variant the frame store takes for a plane of this size.
HalfSamplePlanesFn select_half_sample_planes(CpuFeatures features, int width, int height) {
    // The choice has two steps: init records what the processor features allow, then the lookup
    // weighs those candidates against the plane size. The returned pointer can be compared with a
    // variant directly.
    HalfSampleDsp d;
    half_sample_init(&d, features);
    return half_sample_for(d, width, height);
}

TEST(HalfSamplePlanes, VariantChoice) {
    EXPECT_EQ(select_half_sample_planes(0, 720, 576), half_sample_planes_c);
#if QV_HAVE_X86
    const CpuFeatures mmx = CPU_MMX;
    const CpuFeatures sse = CPU_MMX | CPU_SSE;
    const CpuFeatures sse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
    const CpuFeatures avx2 = sse2 | CPU_SSE41 | CPU_AVX2;
    struct Case {
        CpuFeatures features;
        int width, height;
        HalfSamplePlanesFn expected;
    };
    // SSE2 needs both dimensions to be multiples of 16, so 360 (22.5 times 16) and 120 (7.5 times
    // 16) fall back to SSE. The AVX2 variant accepts both of these, but a width of 12 is refused
    // by all SIMD variants. The feature sets matter too: without MMX the plain variant is taken,
    // and AVX2 without SSE2 counts for nothing.
    const Case cases[] = {
        {mmx, 720, 576, half_sample_planes_mmx},
        {sse, 720, 576, half_sample_planes_sse},
        {sse2, 720, 576, half_sample_planes_sse2},  // luminance
        {sse2, 176, 144, half_sample_planes_sse2},  // chroma, both multiples of 16
        {sse2, 360, 288, half_sample_planes_sse},   // chroma width 360
        {sse2, 176, 120, half_sample_planes_sse},   // chroma height 120
        {sse2, 12, 16, half_sample_planes_c},       // width not a multiple of 8
        {mmx, 20, 16, half_sample_planes_c},
        {CPU_SSE | CPU_SSE2, 720, 576, half_sample_planes_c},  // no MMX
        {sse2 | CPU_SSE41, 360, 288, half_sample_planes_sse},  // SSE4.1 alone changes nothing
        {avx2, 720, 576, half_sample_planes_avx2},             // luminance
        {avx2, 360, 240, half_sample_planes_avx2},             // chroma width 360
        {avx2, 176, 120, half_sample_planes_avx2},             // chroma height 120
        {avx2, 12, 16, half_sample_planes_c},                  // width not a multiple of 8
        {mmx | CPU_SSE | CPU_AVX2, 360, 240, half_sample_planes_sse},       // AVX2 without SSE2
        {CPU_SSE2 | CPU_SSE41 | CPU_AVX2, 720, 576, half_sample_planes_c},  // no MMX
    };
    for (const Case& k : cases) {
        EXPECT_EQ(select_half_sample_planes(k.features, k.width, k.height), k.expected)
            << k.features << " " << k.width << "x" << k.height;
    }
#endif
}

// ---------------------------------------------------------------------------------------------
// Deinterlacing blend and plane copy

TEST(BlendCopyLuma, PlainRounding) {
    constexpr int W = 16;
    struct Case {
        uint8_t t, m, n;
        int expected;
    };
    // The sum t + 2m + n is divided by 4 with the fraction dropped. The rows 0 1 0 and 1 0 1 both
    // sum to 2 and give 0, and 3 3 2 sums to 11 and gives 2. Adding 2 before the division would
    // turn these into 1, 1 and 3, so the cases tell the two roundings apart.
    const Case cases[] = {
        {255, 255, 255, 255}, {0, 1, 0, 0}, {1, 0, 1, 0}, {0, 2, 1, 1}, {3, 3, 2, 2}};
    for (const Case& k : cases) {
        // Rows t, m, n and two more rows: only row 0 is filtered from exactly t, m, n.
        std::vector<uint8_t> src(W * 5), dst(W * 5, 77);
        std::memset(&src[0], k.t, W);
        std::memset(&src[W], k.m, W);
        std::memset(&src[2 * W], k.n, W);
        std::memset(&src[3 * W], 9, 2 * W);
        // The destination starts out as 77, which no case expects, so a row left unwritten fails
        // as well.
        blend_copy_luma_c(dst.data(), src.data(), W, 5);
        for (int x = 0; x < W; ++x) ASSERT_EQ(dst[x], k.expected) << int(k.t) << int(k.m);
    }
}

TEST(BlendCopyLuma, RandomPlaneAndUnfilteredBottomRows) {
    constexpr int W = 32, H = 10;
    const std::vector<uint8_t> src = random_samples(W * H, 3);
    std::vector<uint8_t> dst(W * H, 0);
    blend_copy_luma_c(dst.data(), src.data(), W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int i = y * W + x;
            // The filter needs two rows below the current one. The last two rows, 8 and 9 here,
            // have none to spare and must come out as plain copies.
            const int expected =
                y < H - 2 ? (src[i] + 2 * src[i + W] + src[i + 2 * W]) / 4 : src[i];
            ASSERT_EQ(dst[i], expected) << x << "," << y;
        }
    }
}

TEST(CopyPlane, CopiesExactlyTheByteCount) {
    const std::vector<uint8_t> src = random_samples(100, 5);
    // One byte more than is copied serves as a guard: it must still hold 0xEE afterwards.
    std::vector<uint8_t> dst(101, 0xEE);
    copy_plane_c(dst.data(), src.data(), 100);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
    EXPECT_EQ(dst[100], 0xEE);
}

// ---------------------------------------------------------------------------------------------
// Frame store fixture

class FrameStoreTest : public ::testing::Test {
  protected:
    // The kernel table has to be filled before any copy or half-sample build, because the tests
    // pass its copy and half_sample members on to the frame store. The geometry is left alone
    // until open.
    void SetUp() override {
        ctx = std::make_unique<Encoder>();
        kernel_table_init(&ctx->kernels, 0, 0);
    }
    // Runs after every test, including those that have already freed the store themselves, so it
    // relies on a repeated free being harmless.
    void TearDown() override { frame_store_free(&ctx->frames); }

    // Writes the sequence geometry by hand and then makes the three groups of buffers. It does not
    // release earlier ones, so a test that opens again must call frame_store_free first. A failed
    // ASSERT here leaves only this helper, not the calling test.
    void open(int width, int height, int anchor_distance, bool half_sample = true) {
        ctx->seq.coded_width = width;
        ctx->seq.coded_height = height;
        ctx->seq.chroma_width = width / 2;
        ctx->seq.chroma_height = height / 2;
        ctx->seq.luma_size = width * height;
        ctx->seq.chroma_size = width / 2 * (height / 2);
        ctx->seq.anchor_distance = anchor_distance;
        // Whether half-sample search is on is not passed to the allocation; it matters later, when
        // the planes are built.
        ctx->motion.half_sample_search = half_sample ? 1 : 0;
        ASSERT_EQ(frame_store_alloc_planes(&ctx->frames, ctx->seq), 0);
        ASSERT_EQ(frame_store_alloc_reference_planes(&ctx->frames, ctx->seq), 0);
        ASSERT_EQ(frame_store_alloc_queue(&ctx->frames, ctx->seq), 0);
    }

    size_t luma() const { return size_t(ctx->seq.coded_width) * ctx->seq.coded_height; }
    size_t chroma() const { return size_t(ctx->seq.coded_width / 2) * (ctx->seq.coded_height / 2); }

    struct Picture {
        std::vector<uint8_t> y, cb, cr;
        // The plane set only points into the vectors, so the Picture must outlive every use of the
        // result.
        PlaneSet planes() { return PlaneSet{y.data(), cb.data(), cr.data()}; }
    };
    // One generator runs through the three planes in turn, so a seed fixes the whole picture. The
    // size comes from the current geometry, hence open must come first.
    Picture random_picture(uint32_t seed) {
        std::mt19937 rng(seed);
        Picture p{std::vector<uint8_t>(luma()), std::vector<uint8_t>(chroma()),
                  std::vector<uint8_t>(chroma())};
        fill_random(p.y.data(), luma(), rng);
        fill_random(p.cb.data(), chroma(), rng);
        fill_random(p.cr.data(), chroma(), rng);
        return p;
    }

    // Slot is 0 or 1, component 0 to 2 for y, cb and cr, and phase 0 to 3. The result may be null:
    // phase 0 has no buffer of its own.
    uint8_t* plane(int slot, int component, int phase) const {
        return ctx->frames.reference_planes[reference_plane_index(slot, component, phase)];
    }

    std::unique_ptr<Encoder> ctx;
};

// Compares addresses, not samples: two sets are the same only if they share their buffers.
bool same(const PlaneSet& a, const PlaneSet& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

TEST_F(FrameStoreTest, AllocationSizesAlignmentAndInitialState) {
    constexpr int W = 48, H = 32;
    open(W, H, 3);
    const FrameStore& fs = ctx->frames;
    // With 48 x 32 this is 1536 + 768 + 96 = 2400 bytes: the luminance buffer has room for a whole
    // 4:2:0 picture and two rows of slack. A chrominance buffer has 384 + 48 = 432. The
    // half-sample builder reads beyond the plane, so the slack must not be trimmed.
    const size_t luma_bytes = W * H + 2 * (W / 2) * (H / 2) + 2 * W;
    const size_t chroma_bytes = (W / 2) * (H / 2) + 2 * (W / 2);
    const PlaneSet sets[] = {fs.newer_reference, fs.older_reference, fs.newer_source,
                             fs.older_source, fs.prediction};
    for (const PlaneSet& s : sets) {
        ASSERT_NE(s.y, nullptr);
        ASSERT_NE(s.cb, nullptr);
        ASSERT_NE(s.cr, nullptr);
        // The picture sets are aligned to 32 bytes, while 16 is asked of the half-sample planes
        // and queue entries below.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.y) % 32, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.cb) % 32, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.cr) % 32, 0u);
        // Every byte of the stated size is writable (ASan reports a shorter buffer).
        std::memset(s.y, 1, luma_bytes);
        std::memset(s.cb, 2, chroma_bytes);
        std::memset(s.cr, 3, chroma_bytes);
    }
    // The five sets are distinct buffers.
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j) EXPECT_NE(sets[i].y, sets[j].y);
    // Current and reconstruction are no buffers of their own but aliases of the newer source and
    // the newer reference, and rotation has to keep them so.
    EXPECT_TRUE(same(fs.current, fs.newer_source));
    EXPECT_TRUE(same(fs.reconstruction, fs.newer_reference));

    for (int slot = 0; slot < 2; ++slot) {
        for (int c = 0; c < 3; ++c) {
            // Phase 0 stays null until a build points it at a reference picture; only phases 1 to
            // 3 own memory.
            EXPECT_EQ(plane(slot, c, PHASE_FULL), nullptr);
            for (int phase = 1; phase <= 3; ++phase) {
                uint8_t* p = plane(slot, c, phase);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
                std::memset(p, 4, c == 0 ? size_t(W * H) : chroma());
            }
        }
    }
    const ReorderQueue& q = fs.reorder_queue;
    // Anchor distance 3 means two B pictures between anchors, hence two entries.
    ASSERT_EQ(q.count, 2);
    for (int i = 0; i < q.count; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q.entries[i].y) % 16, 0u);
        // The first plane of an entry, too, must hold a whole picture: 1536 + 2 * 384 = 2304
        // bytes.
        std::memset(q.entries[i].y, 5, W * H + 2 * chroma());
        std::memset(q.entries[i].cb, 6, chroma());
        std::memset(q.entries[i].cr, 7, chroma());
    }
}

TEST_F(FrameStoreTest, FreeIsSafeTwiceAndAfterPartialAllocation) {
    // Only the coded size and the anchor distance are set; the picture planes can be allocated
    // without the chroma fields that open fills in.
    ctx->seq.coded_width = 32;
    ctx->seq.coded_height = 16;
    ctx->seq.anchor_distance = 3;
    ASSERT_EQ(frame_store_alloc_planes(&ctx->frames, ctx->seq),
              0);  // reference planes and queue never made
    frame_store_free(&ctx->frames);
    const FrameStore& fs = ctx->frames;
    // Free must clear the pointers, the aliases included. That is what makes a second call
    // harmless and allows the store to be opened again.
    EXPECT_EQ(fs.newer_reference.y, nullptr);
    EXPECT_EQ(fs.prediction.cr, nullptr);
    EXPECT_EQ(fs.current.y, nullptr);
    EXPECT_EQ(fs.reconstruction.y, nullptr);
    EXPECT_EQ(fs.reorder_queue.entries, nullptr);
    frame_store_free(&ctx->frames);
    // Now with all three groups allocated, so that this free also has reference planes and a queue
    // to release.
    open(32, 16, 3);
    frame_store_free(&ctx->frames);
    for (uint8_t* p : fs.reference_planes) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(fs.reorder_queue.count, 0);
    frame_store_free(&ctx->frames);
}

TEST_F(FrameStoreTest, EmptyGeometryFailsAllocation) {
    // Nothing has set a size yet, so both calls see the geometry of a fresh Encoder and have to
    // report failure.
    EXPECT_EQ(frame_store_alloc_planes(&ctx->frames, ctx->seq), -1);
    EXPECT_EQ(frame_store_alloc_reference_planes(&ctx->frames, ctx->seq), -1);
    ctx->seq.coded_width = 16;
    ctx->seq.coded_height = 16;
    // Distance 0 would ask for minus one entries and is an error. Distance 1 is valid and gives an
    // empty queue.
    ctx->seq.anchor_distance = 0;
    EXPECT_EQ(frame_store_alloc_queue(&ctx->frames, ctx->seq), -1);
}

TEST_F(FrameStoreTest, RotateSwapsReferencesAndSources) {
    open(32, 16, 3);
    FrameStore& fs = ctx->frames;
    // Copies the pointers only, which is enough: rotation exchanges buffers and moves no samples.
    const FrameStore before = fs;
    rotate_picture_buffers(&ctx->frames);
    EXPECT_TRUE(same(fs.newer_reference, before.older_reference));
    EXPECT_TRUE(same(fs.older_reference, before.newer_reference));
    EXPECT_TRUE(same(fs.reconstruction, fs.newer_reference));
    EXPECT_TRUE(same(fs.newer_source, before.older_source));
    EXPECT_TRUE(same(fs.older_source, before.newer_source));
    // Both aliases must follow the swap; a stale one would send the next picture into the buffer
    // that now holds the older one.
    EXPECT_TRUE(same(fs.current, fs.newer_source));
    EXPECT_TRUE(same(fs.prediction, before.prediction));
    // With two buffers of each kind, a second rotation restores the starting arrangement.
    rotate_picture_buffers(&ctx->frames);
    EXPECT_TRUE(same(fs.newer_reference, before.newer_reference));
    EXPECT_TRUE(same(fs.newer_source, before.newer_source));
}

// Enhanced coding blends the chrominance with the luminance; compatible coding copies it.
TEST_F(FrameStoreTest, CopyInputFiltersOnlyAbove288Lines) {
    struct Case {
        int height;
        int deinterlace;
        int enhanced;
        bool filtered;
    };
    // The limit is exclusive: 288 lines are copied and 304, the next multiple of 16, are blended.
    // It is the luminance height that counts, since with 304 lines the chrominance has only 152
    // and is still blended in enhanced coding.
    const Case cases[] = {{288, 1, 0, false}, {304, 1, 0, true},  {304, 0, 0, false},
                          {576, 1, 0, true},  {288, 1, 1, false}, {304, 1, 1, true},
                          {304, 0, 1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.height << " lines, deinterlace " << k.deinterlace
                                        << ", enhanced " << k.enhanced);
        // Each case has its own height, so the buffers of the previous one are released before
        // open allocates again.
        frame_store_free(&ctx->frames);
        open(32, k.height, 1);
        // Set after open, which leaves these two fields untouched.
        ctx->seq.deinterlace = k.deinterlace;
        ctx->seq.enhanced = k.enhanced;
        Picture in = random_picture(k.height);
        rotate_picture_buffers(&ctx->frames);
        const PlaneSet cur = ctx->frames.current;
        copy_input_picture(ctx->seq, ctx->kernels.copy, cur, in.planes());
        std::vector<uint8_t> expected_y = in.y, expected_cb = in.cb, expected_cr = in.cr;
        if (k.filtered) blend_copy_luma_c(expected_y.data(), in.y.data(), 32, k.height);
        if (k.filtered && k.enhanced) {
            blend_copy_luma_c(expected_cb.data(), in.cb.data(), 16, k.height / 2);
            blend_copy_luma_c(expected_cr.data(), in.cr.data(), 16, k.height / 2);
        }
        EXPECT_EQ(0, std::memcmp(cur.y, expected_y.data(), luma()));
        // The picture must differ from its input exactly when it is filtered. This guards against
        // a blend that happens to change nothing, which would make the comparison above worthless.
        EXPECT_NE(k.filtered, 0 == std::memcmp(cur.y, in.y.data(), luma()));
        EXPECT_EQ(0, std::memcmp(cur.cb, expected_cb.data(), chroma()));
        EXPECT_EQ(0, std::memcmp(cur.cr, expected_cr.data(), chroma()));
        EXPECT_EQ(k.filtered && k.enhanced, 0 != std::memcmp(cur.cb, in.cb.data(), chroma()));
    }
}

// ---------------------------------------------------------------------------------------------
// Reference slots over a picture sequence

// Half-sample value of a flat plane at index i (right neighbour i+1, lower i+width).
uint8_t expected_phase(const uint8_t* s, size_t i, int width, int phase) {
    // Reads as far as i + width + 1, so for the last row the caller's plane needs the slack behind
    // it.
    const int a = s[i], b = s[i + 1], c = s[i + width], d = s[i + width + 1];
    switch (phase) {
        case PHASE_HALF_H:
            return uint8_t((a + b + 1) / 2);
        case PHASE_HALF_V:
            return uint8_t((a + c + 1) / 2);
        // Stands for the diagonal phase. Phase 0 would land here as well, so callers pass only 1
        // to 3.
        default:
            return uint8_t((a + b + c + d + 2) / 4);
    }
}

// The value other covers whatever is not one clean step, such as both slots changing or a
// half-sample buffer being replaced.
enum class SlotEvent { none, swap, build0, build1, other };

// Each event returns the same literal on every call, so EXPECT_EQ on two names may compare
// pointers, and a failure prints readable text.
const char* name(SlotEvent e) {
    switch (e) {
        case SlotEvent::swap:
            return "swap";
        case SlotEvent::build0:
            return "build slot 0";
        case SlotEvent::build1:
            return "build slot 1";
        case SlotEvent::other:
            return "other change";
        default:
            return "none";
    }
}

class SlotSequenceTest : public FrameStoreTest {
  protected:
    // What happened to the slots between two snapshots of the table and the phase contents.
    struct Snapshot {
        // The table shows which buffers a slot points at. The samples are copied too, because a
        // build rewrites a slot's half-sample buffers in place and may leave the pointers as they
        // were.
        uint8_t* table[REFERENCE_PLANE_ENTRIES];
        std::vector<uint8_t> contents[2];
    };
    // Reads phases 1 to 3 of both slots, so the reference planes must have been allocated. Phase 0
    // is recorded by pointer only, as it may still be null.
    Snapshot snapshot() const {
        Snapshot s;
        std::memcpy(s.table, ctx->frames.reference_planes, sizeof(s.table));
        for (int slot = 0; slot < 2; ++slot) {
            for (int c = 0; c < 3; ++c) {
                const size_t n = c == 0 ? luma() : chroma();
                for (int phase = 1; phase <= 3; ++phase) {
                    const uint8_t* p = plane(slot, c, phase);
                    s.contents[slot].insert(s.contents[slot].end(), p, p + n);
                }
            }
        }
        return s;
    }
    static SlotEvent classify(const Snapshot& before, const Snapshot& after) {
        constexpr int half = REFERENCE_PLANE_ENTRIES / 2;
        bool swapped = true, unchanged = true;
        // A swap exchanges the two halves of the table entry by entry, phase 0 included. Entry 12
        // is the first of slot 1.
        for (int i = 0; i < half; ++i) {
            swapped &= after.table[i] == before.table[i + half] &&
                       after.table[i + half] == before.table[i];
        }
        for (int i = PHASE_HALF_H; i < REFERENCE_PLANE_ENTRIES; ++i) {
            // Phase 0 is left out because a build rightly points it at another reference. The
            // remaining pointers may move only in a swap.
            if (i % 4 != PHASE_FULL) unchanged &= after.table[i] == before.table[i];
        }
        if (swapped) return SlotEvent::swap;
        if (!unchanged) return SlotEvent::other;
        // Either sign is enough: a new reference pointer, or new samples behind the same pointers.
        const bool slot0 =
            after.table[0] != before.table[0] || after.contents[0] != before.contents[0];
        const bool slot1 =
            after.table[12] != before.table[12] || after.contents[1] != before.contents[1];
        if (slot0 && !slot1) return SlotEvent::build0;
        if (slot1 && !slot0) return SlotEvent::build1;
        return slot0 ? SlotEvent::other : SlotEvent::none;
    }

    // The slot holds the planes of this reference: phase 0 points at it, phases 1..3 hold its
    // interpolations (luminance phases only with half-sample search).
    void expect_slot_holds(int slot, const PlaneSet& ref) {
        const uint8_t* comps[3] = {ref.y, ref.cb, ref.cr};
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(plane(slot, c, PHASE_FULL), comps[c]) << "slot " << slot << " comp " << c;
            // Without half-sample search, the luminance phases are never built, so only the phase
            // 0 pointer checked above has meaning. The chrominance phases are still compared.
            if (c == 0 && !ctx->motion.half_sample_search) continue;
            const int w = c == 0 ? ctx->seq.coded_width : ctx->seq.coded_width / 2;
            const size_t n = c == 0 ? luma() : chroma();
            for (int phase = 1; phase <= 3; ++phase) {
                const uint8_t* p = plane(slot, c, phase);
                for (size_t i = 0; i < n; ++i) {
                    // In the last row, the expected value uses bytes behind the plane. They match
                    // because the reference has not been written to since the slot was built from
                    // it.
                    ASSERT_EQ(p[i], expected_phase(comps[c], i, w, phase))
                        << "slot " << slot << " comp " << c << " phase " << phase << " i " << i;
                }
            }
        }
    }

    // One picture through the frame-store steps of the picture driver, in its order; anchors
    // then get a fresh random reconstruction, as the picture coder would write.
    SlotEvent run_picture(int n, int type, int anchor_distance, Picture& input) {
        FrameStore& fs = ctx->frames;
        // A copy of the pointers from before the rotation, against which the exchange is checked.
        const FrameStore before = fs;
        if (type != PICTURE_B) {
            rotate_picture_buffers(&ctx->frames);
            EXPECT_TRUE(same(fs.newer_reference, before.older_reference));
            EXPECT_TRUE(same(fs.older_reference, before.newer_reference));
            EXPECT_TRUE(same(fs.reconstruction, fs.newer_reference));
            EXPECT_TRUE(same(fs.current, fs.newer_source));
            // Must follow the rotation, which makes current the buffer for the new anchor; copied
            // earlier, the input would overwrite the previous anchor's source. The comparison
            // below expects unfiltered samples, so these tests run with low pictures and no
            // deinterlacing.
            copy_input_picture(ctx->seq, ctx->kernels.copy, fs.current, input.planes());
            EXPECT_EQ(0, std::memcmp(fs.current.y, input.y.data(), luma()));
        } else {
            // A B picture is used where it lies, without a copy, so current is valid only as long
            // as the caller keeps the input alive.
            fs.current = input.planes();
        }
        // Taken after the rotation, so that the event describes the slot step alone.
        const Snapshot s0 = snapshot();
        if (type != PICTURE_B) {
            if ((n > 0 && (previous_type == PICTURE_I || type == PICTURE_I)) ||
                anchor_distance == 1) {
                build_half_sample_planes(&ctx->frames, ctx->seq, ctx->kernels.half_sample,
                                         ctx->motion.half_sample_search, 0, fs.older_reference);
            } else {
                swap_reference_slots(&ctx->frames);
            }
        } else if (previous_type != PICTURE_B) {
            build_half_sample_planes(&ctx->frames, ctx->seq, ctx->kernels.half_sample,
                                     ctx->motion.half_sample_search, 1, fs.newer_reference);
        }
        const SlotEvent event = classify(s0, snapshot());
        if (n > 0 && type != PICTURE_I) expect_slot_holds(0, fs.older_reference);
        if (type == PICTURE_B) expect_slot_holds(1, fs.newer_reference);
        if (type != PICTURE_B) {
            // Written only after the slots have been checked. The seeds from 1000 up keep the
            // reconstruction different from the input pictures, which use n itself.
            std::mt19937 rng(1000 + n);
            fill_random(fs.reconstruction.y, luma(), rng);
            fill_random(fs.reconstruction.cb, chroma(), rng);
            fill_random(fs.reconstruction.cr, chroma(), rng);
        }
        previous_type = type;
        return event;
    }

    int previous_type = PICTURE_I;  // as after open
};

TEST_F(SlotSequenceTest, AnchorDistanceThree) {
    open(32, 32, 3);
    struct Step {
        int type;
        SlotEvent event;
    };
    // Coding order I0 P3 B1 B2 P6 B4 B5 P9 B7.
    const Step steps[] = {
        {PICTURE_I, SlotEvent::swap},   {PICTURE_P, SlotEvent::build0},
        {PICTURE_B, SlotEvent::build1}, {PICTURE_B, SlotEvent::none},
        {PICTURE_P, SlotEvent::swap},   {PICTURE_B, SlotEvent::build1},
        {PICTURE_B, SlotEvent::none},   {PICTURE_P, SlotEvent::swap},
        {PICTURE_B, SlotEvent::build1},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "picture " << n);
        Picture input = random_picture(n);
        const SlotEvent event = run_picture(n, step.type, 3, input);
        // Comparing names instead of enum values makes a failure say which step happened.
        EXPECT_EQ(name(event), name(step.event));
        ++n;
    }
}

TEST_F(SlotSequenceTest, AnchorDistanceOneRebuildsSlotZeroEveryPicture) {
    open(32, 32, 1);
    const int types[] = {PICTURE_I, PICTURE_P, PICTURE_P, PICTURE_P, PICTURE_I, PICTURE_P};
    int n = 0;
    for (int type : types) {
        SCOPED_TRACE(testing::Message() << "picture " << n);
        Picture input = random_picture(n);
        EXPECT_EQ(name(run_picture(n, type, 1, input)), name(SlotEvent::build0));
        ++n;
    }
}

TEST_F(SlotSequenceTest, WithoutHalfSampleSearchLuminancePhasesStayUnwritten) {
    open(32, 32, 3, false);
    // Both slots get the same marker after open, so swaps during the sequence cannot hide or fake
    // a write.
    const uint8_t untouched = 0xA5;
    for (int slot = 0; slot < 2; ++slot)
        for (int phase = 1; phase <= 3; ++phase)
            std::memset(plane(slot, 0, phase), untouched, luma());
    const int types[] = {PICTURE_I, PICTURE_P, PICTURE_B, PICTURE_B, PICTURE_P};
    int n = 0;
    for (int type : types) {
        Picture input = random_picture(n);
        // The event is not looked at here, but the checks inside still confirm the phase 0
        // pointers and the chrominance phases.
        run_picture(n, type, 3, input);
        ++n;
    }
    for (int slot = 0; slot < 2; ++slot) {
        for (int phase = 1; phase <= 3; ++phase) {
            const uint8_t* p = plane(slot, 0, phase);
            for (size_t i = 0; i < luma(); ++i) ASSERT_EQ(p[i], untouched);
        }
    }
}

TEST_F(FrameStoreTest, HalfSampleBuildStaysInsideOddSizedChromaPlanes) {
    // 48 x 16: chroma 24 x 8 (not a multiple of 16). The reads past each plane land in its
    // slack; ASan reports any read beyond the allocation.
    open(48, 16, 3);
    ctx->cpu_features = detect_cpu_features();
    std::mt19937 rng(11);
    const PlaneSet ref = ctx->frames.newer_reference;
    // Filling stops at the plane ends; the slack behind them keeps whatever the allocation left
    // there.
    fill_random(ref.y, luma(), rng);
    fill_random(ref.cb, chroma(), rng);
    fill_random(ref.cr, chroma(), rng);
    build_half_sample_planes(&ctx->frames, ctx->seq, ctx->kernels.half_sample,
                             ctx->motion.half_sample_search, 1, ref);
    // Only the two chrominance planes are compared, since they have the width of 24 that this test
    // is about.
    for (int c = 1; c < 3; ++c) {
        const uint8_t* s = c == 1 ? ref.cb : ref.cr;
        // Away from the last row the values do not depend on the slack.
        for (size_t i = 0; i + 24 < chroma(); ++i) {
            for (int phase = 1; phase <= 3; ++phase) {
                ASSERT_EQ(plane(1, c, phase)[i], expected_phase(s, i, 24, phase));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reorder queue

TEST_F(FrameStoreTest, QueueIsARingOfAnchorDistanceMinusOneEntries) {
    // Distance 2 gives a ring with a single entry, where every push reuses the same buffer; 3 and
    // 4 make the read and write positions wrap over several.
    for (int m : {2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "M = " << m);
        frame_store_free(&ctx->frames);
        open(32, 16, m);
        ReorderQueue& q = ctx->frames.reorder_queue;
        ASSERT_EQ(q.count, m - 1);
        // Before any read, the last-read entry is the first one.
        EXPECT_TRUE(same(reorder_queue_last_read(&ctx->frames), q.entries[0]));

        std::vector<Picture> pictures;
        // There are 3 * m pictures for m - 1 entries, for instance 9 for 2, so the ring wraps
        // several times. Every picture has its own seed, so that a mix-up of entries shows in the
        // samples.
        for (int i = 0; i < 3 * m; ++i) pictures.push_back(random_picture(100 * m + i));
        int pushed = 0, popped = 0;
        // Fill the queue, then alternate pop and push as the driver does in steady state.
        for (; pushed < m - 1; ++pushed)
            reorder_queue_push(&ctx->frames, ctx->seq, ctx->kernels.copy,
                               pictures[pushed].planes());
        while (pushed < int(pictures.size())) {
            // The ring is full here, so the pop has to come first. The next push writes into the
            // entry just popped, which is why its samples are compared before that push.
            const PlaneSet entry = reorder_queue_pop(&ctx->frames);
            // For distance 3, the pops return entries 0, 1, 0, 1 and so on. The result points into
            // the queue and is no copy.
            EXPECT_TRUE(same(entry, q.entries[popped % (m - 1)]));
            EXPECT_EQ(0, std::memcmp(entry.y, pictures[popped].y.data(), luma()));
            EXPECT_EQ(0, std::memcmp(entry.cr, pictures[popped].cr.data(), chroma()));
            EXPECT_TRUE(same(reorder_queue_last_read(&ctx->frames), entry));
            ++popped;
            reorder_queue_push(&ctx->frames, ctx->seq, ctx->kernels.copy,
                               pictures[pushed++].planes());
        }
        // Drain: last_read follows every pop.
        while (popped < pushed) {
            const PlaneSet entry = reorder_queue_pop(&ctx->frames);
            EXPECT_EQ(0, std::memcmp(entry.cb, pictures[popped].cb.data(), chroma()));
            EXPECT_TRUE(same(reorder_queue_last_read(&ctx->frames), entry));
            ++popped;
        }
    }
}

TEST_F(FrameStoreTest, QueuePushBlendsTallPicturesWhenDeinterlacing) {
    // 304 lines are above the blending limit of 288, and distance 2 gives one entry, so the pop
    // returns the picture just pushed.
    open(32, 304, 2);
    ctx->seq.deinterlace = 1;
    Picture in = random_picture(9);
    reorder_queue_push(&ctx->frames, ctx->seq, ctx->kernels.copy, in.planes());
    const PlaneSet entry = reorder_queue_pop(&ctx->frames);
    // The push applies the same blend as the direct copy of an anchor, so B pictures and anchors
    // are filtered alike.
    std::vector<uint8_t> expected(luma());
    blend_copy_luma_c(expected.data(), in.y.data(), 32, 304);
    EXPECT_EQ(0, std::memcmp(entry.y, expected.data(), luma()));
}

TEST_F(FrameStoreTest, NoQueueWithAnchorDistanceOne) {
    open(32, 16, 1);
    // Open succeeds all the same: an empty queue is a valid result at this distance, not a failed
    // allocation.
    EXPECT_EQ(ctx->frames.reorder_queue.count, 0);
    EXPECT_EQ(ctx->frames.reorder_queue.entries, nullptr);
    Picture in = random_picture(1);
    reorder_queue_push(&ctx->frames, ctx->seq, ctx->kernels.copy,
                       in.planes());  // nothing to copy into; must not crash
    // Null planes are the answer of an empty queue, for the pop and for the last read alike, so a
    // caller has to test for them before using the samples.
    EXPECT_EQ(reorder_queue_pop(&ctx->frames).y, nullptr);
    EXPECT_EQ(reorder_queue_last_read(&ctx->frames).y, nullptr);
}

}  // namespace
