// Tests of the four-position SAD against the single-block sum, of the quarter-size row SAD, and
// of the motion search that batches its candidates through it against the search that scores
// them one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/core/encoder_state.h"
#include "engine/dsp/block_match.h"
#include "engine/dsp/kernels.h"
#include "engine/motion/search.h"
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
#include "support/machine_features.h"
#include "support/aligned_vector.h"

using namespace qv;

namespace {

// The block-matching slots the searches under test score with.
KernelTable kernels;

constexpr int BLOCK = 16;
constexpr int MAX_STRIDE = 128;
constexpr int AREA_ROWS = 48;  // rows of the test area: 16-row blocks anywhere in it
constexpr int GUARD_INTS = 4;
constexpr int GUARD_VALUE = 0x5A5A5A5A;

struct MultiVariant {
    const char* name;
    Sad16x16x4Fn fn;
    CpuFeatures needs;  // every bit required; 0 for plain
};

std::vector<MultiVariant> runnable_variants() {
    std::vector<MultiVariant> all = {{"c", sad_16x16_x4_c, 0}};
#if QV_HAVE_X86
    all.push_back({"sse2", sad_16x16_x4_sse2, CPU_SSE2});
    all.push_back({"avx2", sad_16x16_x4_avx2, CPU_SSE2 | CPU_AVX2});
#endif
    std::vector<MultiVariant> runnable;
    for (const auto& v : all) {
        if ((machine_features() & v.needs) == v.needs) runnable.push_back(v);
    }
    return runnable;
}

// A 32-byte aligned sample area, large enough for blocks at any offset of the widest stride.
struct Area {
    std::vector<uint8_t> storage = std::vector<uint8_t>(MAX_STRIDE * AREA_ROWS + 64);
    uint8_t* data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) &
                                               ~uintptr_t{31});
    size_t size() const { return MAX_STRIDE * AREA_ROWS; }
};

enum class Fill { Random, Zero, Full, Alternating, Checker };

void fill(Area& a, Fill f, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < a.size(); ++i) {
        switch (f) {
            case Fill::Random:
                a.data[i] = uint8_t(byte(rng));
                break;
            case Fill::Zero:
                a.data[i] = 0;
                break;
            case Fill::Full:
                a.data[i] = 255;
                break;
            case Fill::Alternating:
                a.data[i] = (i & 1) ? 255 : 0;
                break;
            case Fill::Checker:
                a.data[i] = ((i / MAX_STRIDE + i) & 1) ? 0 : 255;
                break;
        }
    }
}

// Runs one variant on four reference blocks and checks each cost against the single-block
// kernel, and that nothing is written past the four costs.
void expect_matches_single(const MultiVariant& v, const std::array<const uint8_t*, 4>& refs,
                           const uint8_t* cur, int stride, const std::string& where) {
    std::array<int, MULTI_SAD_POSITIONS + 2 * GUARD_INTS> out;
    out.fill(GUARD_VALUE);
    int* costs = out.data() + GUARD_INTS;
    v.fn(refs.data(), cur, stride, costs);
    for (int k = 0; k < MULTI_SAD_POSITIONS; ++k) {
        ASSERT_EQ(costs[k], sad_16x16_c(refs[k], cur, stride))
            << v.name << " " << where << " k=" << k;
    }
    for (int g = 0; g < GUARD_INTS; ++g) {
        ASSERT_EQ(out[g], GUARD_VALUE) << v.name << " " << where;
        ASSERT_EQ(out[GUARD_INTS + MULTI_SAD_POSITIONS + g], GUARD_VALUE) << v.name << " " << where;
    }
}

TEST(MultiSad, EveryVariantMatchesTheSingleSumOnRandomBlocks) {
    std::mt19937 rng(7);
    Area ref, cur;
    std::uniform_int_distribution<int> stride_units(1, MAX_STRIDE / BLOCK);
    for (int iteration = 0; iteration < 500; ++iteration) {
        fill(ref, Fill::Random, rng);
        fill(cur, Fill::Random, rng);
        const int stride = BLOCK * stride_units(rng);
        // cur on a 16-byte boundary; references at any byte offset, rows anywhere in the area.
        std::uniform_int_distribution<int> column(0, stride - BLOCK);
        std::uniform_int_distribution<int> row(0, AREA_ROWS - BLOCK);
        const uint8_t* c = cur.data + row(rng) * stride + BLOCK * (column(rng) / BLOCK);
        std::array<const uint8_t*, 4> refs;
        for (auto& r : refs) r = ref.data + row(rng) * stride + column(rng);
        for (const auto& v : runnable_variants()) {
            expect_matches_single(v, refs, c, stride, "stride " + std::to_string(stride));
        }
    }
}

TEST(MultiSad, EveryVariantMatchesOnExtremeBlocksAndRepeatedPositions) {
    std::mt19937 rng(8);
    Area ref, cur;
    const Fill fills[] = {Fill::Zero, Fill::Full, Fill::Alternating, Fill::Checker};
    for (Fill fr : fills) {
        for (Fill fc : fills) {
            fill(ref, fr, rng);
            fill(cur, fc, rng);
            for (int stride : {16, 48, MAX_STRIDE}) {
                const uint8_t* r = ref.data + 1;
                // The same block twice, neighbours one sample apart, one odd row lower.
                const std::array<const uint8_t*, 4> refs = {r, r, r + 1, r + stride + 3};
                for (const auto& v : runnable_variants()) {
                    expect_matches_single(v, refs, cur.data, stride, std::to_string(stride));
                }
            }
        }
    }
}

TEST(MultiSad, LargestSumIsExact) {
    // 255 against 0 everywhere: 65280 at every position, the bound of the 32-bit lanes' packing.
    Area ref, cur;
    std::mt19937 rng(9);
    fill(ref, Fill::Full, rng);
    fill(cur, Fill::Zero, rng);
    const std::array<const uint8_t*, 4> refs = {ref.data, ref.data + 5, ref.data + 17,
                                                ref.data + 31};
    for (const auto& v : runnable_variants()) {
        int costs[MULTI_SAD_POSITIONS];
        v.fn(refs.data(), cur.data, 32, costs);
        for (int k = 0; k < MULTI_SAD_POSITIONS; ++k) EXPECT_EQ(costs[k], 65280) << v.name;
    }
}

TEST(MultiSad, SlotFollowsTheSingleBlockKernel) {
    KernelTable t{};
    kernel_table_init(&t, 0, 0);
    EXPECT_EQ(t.match.sad_16x16_x4, sad_16x16_x4_c);
#if QV_HAVE_X86
    const CpuFeatures sse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
    struct Case {
        CpuFeatures features;
        Sad16x16x4Fn expected;
    };
    const Case cases[] = {
        {0, sad_16x16_x4_c},
        {CPU_MMX, nullptr},  // four MMX sums beat the plain four-position kernel
        {CPU_MMX | CPU_SSE, nullptr},
        {CPU_MMX | CPU_AMD_EXT, nullptr},
        {sse2, sad_16x16_x4_sse2},
        {sse2 | CPU_SSE41, sad_16x16_x4_sse2},
        {sse2 | CPU_SSE41 | CPU_AVX2, sad_16x16_x4_avx2},
        {CPU_MMX | CPU_SSE | CPU_AVX2, nullptr},  // AVX2 only together with SSE2
    };
    for (const Case& k : cases) {
        kernel_table_init(&t, k.features, 0);
        EXPECT_EQ(t.match.sad_16x16_x4, k.expected) << k.features;
    }
#endif
}

// The quarter-size row SAD: the 4x4 block's summed differences at each of eight consecutive
// positions, from a difference pattern known per position, up to the largest sum.
TEST(MultiSad, RowSadOfQuarterSizeBlocks) {
    constexpr int STRIDE = 21;  // any stride: quarter-size rows are not aligned
    std::vector<uint8_t> ref(4 * STRIDE + ROW_SAD_READ), cur(4 * STRIDE);
    // Reference sample (i, j) is 10 i + j; the current block repeats column 0..3 of row j.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < STRIDE; ++i) ref[j * STRIDE + i] = static_cast<uint8_t>(10 * i + j);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) cur[j * STRIDE + i] = static_cast<uint8_t>(10 * i + j + 30);
    // At position k every difference is 10 k - 30: 16 |10 k - 30|.
    std::vector<std::pair<const char*, Sad4x4Row8Fn>> variants = {{"c", sad_4x4_row8_c}};
#if QV_HAVE_X86
    if ((machine_features() & CPU_SSE41) && (machine_features() & CPU_SSE2))
        variants.push_back({"sse41", sad_4x4_row8_sse41});
#endif
    for (const auto& [name, fn] : variants) {
        int costs[ROW_SAD_POSITIONS];
        fn(ref.data(), cur.data(), STRIDE, costs);
        for (int k = 0; k < ROW_SAD_POSITIONS; ++k)
            EXPECT_EQ(costs[k], 16 * std::abs(10 * k - 30)) << name << " position " << k;
        std::vector<uint8_t> full(ref.size(), 255), zero(cur.size(), 0);
        fn(full.data(), zero.data(), STRIDE, costs);
        for (int k = 0; k < ROW_SAD_POSITIONS; ++k) EXPECT_EQ(costs[k], 4080) << name;
    }
}

// The shrink: each output the rounded mean of its 4x4 block, halves rounding up, at every length
// the vector steps leave a remainder of.
TEST(MultiSad, ShrinkGivesRoundedMeansOfFourByFourBlocks) {
    constexpr int STRIDE = 80;
    std::vector<uint8_t> src(4 * STRIDE);
    // Block i sums to 16 i + 8 (a mean of i + 0.5, rounded up) from samples 0..255.
    for (int i = 0; i < STRIDE / 4; ++i)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                src[r * STRIDE + 4 * i + c] = static_cast<uint8_t>(r == 0 && c == 0 ? i + 8 : i);
    std::vector<std::pair<const char*, Shrink4x4Fn>> variants = {{"c", shrink_4x4_c}};
#if QV_HAVE_X86
    if (machine_features() & CPU_SSE2) variants.push_back({"sse2", shrink_4x4_sse2});
    if (machine_features() & CPU_AVX2) variants.push_back({"avx2", shrink_4x4_avx2});
#endif
    for (const auto& [name, fn] : variants)
        for (int n : {1, 3, 4, 7, 8, 9, 12, 20}) {
            std::vector<uint8_t> out(n + 1, 0xEE);
            fn(src.data(), STRIDE, out.data(), n);
            for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], i + 1) << name << " n " << n;
            EXPECT_EQ(out[n], 0xEE) << name << " wrote past n " << n;
        }
    std::vector<uint8_t> white(4 * STRIDE, 255), out(STRIDE / 4);
    for (const auto& [name, fn] : variants) {
        fn(white.data(), STRIDE, out.data(), STRIDE / 4);
        EXPECT_EQ(std::count(out.begin(), out.end(), 255), STRIDE / 4) << name;
    }
}

// ---- The search with batched costs --------------------------------------------------------

// A test picture: source and reconstruction (with the frame store's slack rows), the phase planes
// of the reconstruction, and the current picture, moved against the reference.
struct Scene {
    int w, h;
    // Aligned like the frame store's planes: the kernels load the current block aligned.
    qvtest::AlignedVector<uint8_t> source, recon, cur;
    std::array<qvtest::AlignedVector<uint8_t>, 3> half;
    const uint8_t* phases[4];
    Encoder ctx;

    Scene(int width, int height, std::mt19937& rng) : w(width), h(height) {
        const size_t n = size_t(w) * h;
        source.resize(n + 2 * size_t(w));
        recon.resize(n + 2 * size_t(w));
        cur.resize(n);
        for (auto& p : half) p.resize(n);
        std::uniform_int_distribution<int> noise(-6, 6);
        // A shift of 1 to 5 samples each way, never none.
        std::uniform_int_distribution<int> shift(1, 5), sign(0, 1);
        const int sx = sign(rng) ? shift(rng) : -shift(rng);
        const int sy = sign(rng) ? shift(rng) : -shift(rng);
        // Smooth content, so the descents have somewhere to go, plus noise so that ties are rare
        // but do occur in flat parts.
        auto scene_at = [&](int x, int y) {
            return 128 +
                   int(60 * std::sin(0.11 * x + 0.05 * y) + 40 * std::cos(0.07 * y - 0.03 * x));
        };
        for (int y = 0; y < h + 2; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                source[i] = uint8_t(std::clamp(scene_at(x, y), 0, 255));
                recon[i] = uint8_t(std::clamp(scene_at(x, y) + noise(rng) / 3, 0, 255));
                if (y < h)
                    cur[i] = uint8_t(std::clamp(scene_at(x + sx, y + sy) + noise(rng), 0, 255));
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const int a = recon[i], b = recon[i + 1], c = recon[i + w], d = recon[i + w + 1];
            half[0][i] = uint8_t((a + b + 1) >> 1);
            half[1][i] = uint8_t((a + c + 1) >> 1);
            half[2][i] = uint8_t((a + b + c + d + 2) >> 2);
        }
        phases[0] = recon.data();
        for (int p = 0; p < 3; ++p) phases[p + 1] = half[p].data();
        ctx.seq.coded_width = w;
        ctx.seq.coded_height = h;
        ctx.seq.mb_width = w / BLOCK;
        ctx.seq.mb_height = h / BLOCK;
        ctx.seq.mb_count = ctx.seq.mb_width * ctx.seq.mb_height;
        ctx.motion.match = &kernels.match;
        EXPECT_EQ(search_open(&ctx.motion, ctx.seq.mb_count), 0);
    }
    ~Scene() { search_close(&ctx.motion); }

    SearchReference ref() const { return {phases, source.data(), recon.data()}; }

    // Whether a block pointer lies, with the extra sample its interpolation read, in a plane.
    bool block_inside(const uint8_t* p) const {
        const uint8_t* planes[] = {source.data(), recon.data(), half[0].data(), half[1].data(),
                                   half[2].data()};
        for (const uint8_t* base : planes) {
            if (p < base || p >= base + size_t(w) * h) continue;
            const ptrdiff_t offset = p - base;
            return offset % w + BLOCK <= w && offset / w + BLOCK <= h;
        }
        return false;
    }

    // Every macroblock of one picture in raster order, as the driver calls the search.
    std::vector<SearchResult> search_all(int range) {
        std::vector<SearchResult> results;
        for (int y = 0; y < h; y += BLOCK) {
            for (int x = 0; x < w; x += BLOCK) {
                results.push_back(search_predictive_diamond(
                    ctx.motion, ref(), cur.data() + y * w + x, w, x, y, range, range, BLOCK, w, h));
            }
        }
        return results;
    }
};

// The batched kernel of the search tests: the selected variant, with every block it is given
// checked to lie inside the picture.
const Scene* checked_scene = nullptr;
Sad16x16x4Fn checked_variant = nullptr;
bool block_outside = false;
void checked_multi_sad(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs) {
    for (int k = 0; k < MULTI_SAD_POSITIONS; ++k) {
        if (!checked_scene->block_inside(refs[k])) block_outside = true;
    }
    checked_variant(refs, cur, stride, costs);
}

struct SearchCase {
    int w, h, range;
    bool half_sample, zero_seed;
};

TEST(MultiSadSearch, BatchedSearchGivesTheSameVectorsCostsAndStore) {
    const SearchCase cases[] = {
        {96, 64, 16, true, true},   {96, 64, 16, false, false}, {96, 64, 4, true, false},
        {176, 144, 32, true, true}, {48, 32, 8, true, true},    {16, 16, 16, true, true},
        {720, 48, 64, true, true},  {64, 48, 0, true, true},
    };
    std::mt19937 rng(11);
    for (const auto& variant : runnable_variants()) {
        for (const SearchCase& k : cases) {
            for (int picture = 0; picture < 3; ++picture) {
                const std::string where = std::string(variant.name) + " " + std::to_string(k.w) +
                                          "x" + std::to_string(k.h) + " range " +
                                          std::to_string(k.range) + " picture " +
                                          std::to_string(picture);
                const uint32_t seed = rng();
                std::mt19937 scene_rng(seed);
                Scene one(k.w, k.h, scene_rng);
                scene_rng.seed(seed);
                Scene batched(k.w, k.h, scene_rng);
                for (Scene* s : {&one, &batched}) {
                    s->ctx.motion.half_sample_search = k.half_sample;
                    s->ctx.motion.zero_seed_search = k.zero_seed;
                }

                kernels.match.sad_16x16 = sad_16x16_c;
                kernels.match.sad_16x16_x4 = nullptr;
                const std::vector<SearchResult> expected = one.search_all(k.range);

                checked_scene = &batched;
                checked_variant = variant.fn;
                block_outside = false;
                kernels.match.sad_16x16_x4 = checked_multi_sad;
                const std::vector<SearchResult> actual = batched.search_all(k.range);
                kernels.match.sad_16x16_x4 = nullptr;
                EXPECT_FALSE(block_outside) << where;

                ASSERT_EQ(actual.size(), expected.size());
                int moved = 0;
                for (size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ(actual[i].x, expected[i].x) << where << " mb " << i;
                    ASSERT_EQ(actual[i].y, expected[i].y) << where << " mb " << i;
                    ASSERT_EQ(actual[i].cost, expected[i].cost) << where << " mb " << i;
                    const VectorStoreEntry& a = batched.ctx.motion.vector_store[i];
                    const VectorStoreEntry& e = one.ctx.motion.vector_store[i];
                    ASSERT_TRUE(a.dx == e.dx && a.dy == e.dy && a.cost == e.cost)
                        << where << " mb " << i;
                    if (e.dx != 0 || e.dy != 0) ++moved;
                }
                // The scenes must exercise the descents, not only the zero vector.
                if (k.range > 0 && k.w * k.h > BLOCK * BLOCK) {
                    EXPECT_GT(moved, 0) << where;
                }
            }
        }
    }
}

TEST(MultiSadSearch, FlatPicturesKeepTheFirstOfEqualCosts) {
    // Every position costs the same: the order of evaluation alone decides, in both modes.
    std::mt19937 rng(12);
    for (const auto& variant : runnable_variants()) {
        for (uint8_t level : {uint8_t{0}, uint8_t{200}}) {
            Scene one(64, 48, rng), batched(64, 48, rng);
            for (Scene* s : {&one, &batched}) {
                std::fill(s->source.begin(), s->source.end(), level);
                std::fill(s->recon.begin(), s->recon.end(), level);
                for (auto& p : s->half) std::fill(p.begin(), p.end(), level);
                std::fill(s->cur.begin(), s->cur.end(), uint8_t(level + 3));
                s->ctx.motion.half_sample_search = 1;
                s->ctx.motion.zero_seed_search = 1;
            }
            kernels.match.sad_16x16 = sad_16x16_c;
            kernels.match.sad_16x16_x4 = nullptr;
            const std::vector<SearchResult> expected = one.search_all(16);
            kernels.match.sad_16x16_x4 = variant.fn;
            const std::vector<SearchResult> actual = batched.search_all(16);
            kernels.match.sad_16x16_x4 = nullptr;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(actual[i].x, expected[i].x) << variant.name << " mb " << i;
                EXPECT_EQ(actual[i].y, expected[i].y) << variant.name << " mb " << i;
                EXPECT_EQ(actual[i].cost, expected[i].cost) << variant.name << " mb " << i;
            }
        }
    }
}

}  // namespace
