// The rate-distortion mode decision of quality 9: a macroblock is coded in the mode that costs
// least, whatever the search's records said, and its reconstruction is the chosen prediction's;
// the error it weighs is the reconstruction's.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/coder/picture_coder.h"
#include "engine/coder/rd_mode_decision.h"
#include "engine/core/encoder_state.h"
#include "engine/dsp/block_diff.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/quantise.h"
#include "engine/frames/prediction.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

constexpr int W = 160, H = 16;  // one row of ten macroblocks
constexpr int MB = 16;
constexpr int COLUMNS = W / MB;
constexpr int HALF = COLUMNS / 2;  // columns 0..4 and 5..9 get different content

// A picture's three planes, owned.
struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(W * H), cb = std::vector<uint8_t>(W * H / 4),
                         cr = std::vector<uint8_t>(W * H / 4);
    PlaneSet set() { return PlaneSet{y.data(), cb.data(), cr.data()}; }
};

// A reference as the frame store keeps it: every phase plane the same picture, which the zero
// vectors of these tests read only at phase 0.
struct Reference {
    Planes p;
    std::array<uint8_t*, PHASE_PLANES_PER_REFERENCE> phases{};
    Reference() {
        for (int phase = 0; phase < 4; ++phase) {
            phases[phase] = p.y.data();
            phases[4 + phase] = p.cb.data();
            phases[8 + phase] = p.cr.data();
        }
    }
};

// Smooth texture (the same for every seed) or noise (a different one per seed) in the columns
// [first, last) of every plane.
void fill_texture(Planes* p, int first, int last) {
    for (int y = 0; y < H; ++y)
        for (int x = first * MB; x < last * MB; ++x)
            p->y[y * W + x] = static_cast<uint8_t>(96 + 40 * ((x / 5 + y / 3) % 3));
    for (int y = 0; y < H / 2; ++y)
        for (int x = first * MB / 2; x < last * MB / 2; ++x) {
            p->cb[y * W / 2 + x] = static_cast<uint8_t>(110 + (x + y) % 7);
            p->cr[y * W / 2 + x] = static_cast<uint8_t>(140 - (x * 3 + y) % 5);
        }
}

void fill_noise(Planes* p, int first, int last, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < H; ++y)
        for (int x = first * MB; x < last * MB; ++x) p->y[y * W + x] = static_cast<uint8_t>(rng());
    for (int y = 0; y < H / 2; ++y)
        for (int x = first * MB / 2; x < last * MB / 2; ++x) {
            p->cb[y * W / 2 + x] = static_cast<uint8_t>(rng());
            p->cr[y * W / 2 + x] = static_cast<uint8_t>(rng());
        }
}

void fill_flat(Planes* p, int first, int last) {
    for (int y = 0; y < H; ++y) std::memset(&p->y[y * W + first * MB], 128, (last - first) * MB);
    for (int y = 0; y < H / 2; ++y) {
        std::memset(&p->cb[y * W / 2 + first * MB / 2], 128, (last - first) * MB / 2);
        std::memset(&p->cr[y * W / 2 + first * MB / 2], 128, (last - first) * MB / 2);
    }
}

enum class Content { TEXTURE, NOISE, FLAT };

void fill(Planes* p, Content left, Content right, uint32_t seed) {
    const Content halves[2] = {left, right};
    for (int h = 0; h < 2; ++h) {
        const int first = h * HALF, last = first + HALF;
        switch (halves[h]) {
            case Content::TEXTURE:
                fill_texture(p, first, last);
                break;
            case Content::NOISE:
                fill_noise(p, first, last, seed + h);
                break;
            case Content::FLAT:
                fill_flat(p, first, last);
                break;
        }
    }
}

// One picture of the row: what its references and the picture hold in either half, the modes
// the records give each half, and the modes the decision must choose.
struct Case {
    const char* name;
    int type;
    Content forward[2], backward[2], current[2];
    uint32_t recorded[2], chosen[2];
};

constexpr uint32_t F = MB_FORWARD, B = MB_BACKWARD, I = MB_INTRA;
using C = Content;

const Case CASES[] = {
    // Left: the reference is the picture, the records say intra. Right: the picture is flat
    // where the reference is noise, the records say forward.
    {"PForwardAndIntra",
     PICTURE_P,
     {C::TEXTURE, C::NOISE},
     {C::TEXTURE, C::NOISE},
     {C::TEXTURE, C::FLAT},
     {I, F},
     {F, I}},
    // Only the future reference is the picture; the records say interpolated and forward.
    {"BBackward",
     PICTURE_B,
     {C::NOISE, C::NOISE},
     {C::TEXTURE, C::TEXTURE},
     {C::TEXTURE, C::TEXTURE},
     {F | B, F},
     {B, B}},
    // Only the past reference is the picture; the records say backward and intra.
    {"BForward",
     PICTURE_B,
     {C::TEXTURE, C::TEXTURE},
     {C::NOISE, C::NOISE},
     {C::TEXTURE, C::TEXTURE},
     {B, I},
     {F, F}},
};

class RdModeDecision : public ::testing::TestWithParam<Case> {};

// Codes the case's picture on the open engine's state with the decision on or off; returns
// the modes (intra and directions) of the records afterwards.
std::vector<uint32_t> code_case(const Case& k, bool decide, Planes* cur, Planes* rec) {
    Reference forward, backward;
    fill(&forward.p, k.forward[0], k.forward[1], 1);
    fill(&backward.p, k.backward[0], k.backward[1], 3);
    fill(cur, k.current[0], k.current[1], 5);
    Encoder* c = encoder_default();
    c->pic.picture_coding_type = k.type;
    c->pic.f_code[0][0] = c->pic.f_code[0][1] = c->pic.f_code[1][0] = c->pic.f_code[1][1] = 2;
    c->pic.skip_picture = 0;
    c->pic.backward_only = 0;
    for (int col = 0; col < COLUMNS; ++col) {
        c->mb_info[col] = MacroblockInfo{};
        c->mb_info[col].mode = k.recorded[col / HALF];
    }
    PictureCoding coding{
        c->seq,          c->pic,           c->kernels,        &c->quant,       &c->bit_writer,
        &c->rc,          c->mb_info,       c->pictures_coded, cur->set(),      c->frames.prediction,
        forward.p.set(), backward.p.set(), rec->set(),        c->block_buffer, c->block_buffer2};
    coding.rd_trellis = 1;
    coding.rd_mode_decision = decide ? 1 : 0;
    coding.forward_planes = forward.phases.data();
    coding.backward_planes = backward.phases.data();
    code_picture(coding);
    std::vector<uint32_t> modes(COLUMNS);
    for (int col = 0; col < COLUMNS; ++col)
        modes[col] = c->mb_info[col].mode & (MB_INTRA | MB_FORWARD | MB_BACKWARD);
    return modes;
}

TEST_P(RdModeDecision, ChoosesTheCheaperMode) {
    const Case& k = GetParam();
    for (bool decide : {false, true}) {
        qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, W, H, 9);
        encoder_set_coding_mode(CODING_ENHANCED);
        ASSERT_EQ(qvtest::open_engine(&s), 0);
        ASSERT_EQ(encoder_default()->seq.coded_width, W);
        ASSERT_EQ(encoder_default()->seq.coded_height, H);
        Planes cur, rec;
        const std::vector<uint32_t> modes = code_case(k, decide, &cur, &rec);
        encoder_close();
        encoder_set_coding_mode(CODING_COMPATIBLE);
        const uint32_t* wanted = decide ? k.chosen : k.recorded;
        for (int col = 0; col < COLUMNS; ++col) {
            const uint32_t expected = wanted[col / HALF];
            EXPECT_EQ(modes[col], expected)
                << "macroblock " << col << (decide ? " decided" : " recorded");
        }
        if (!decide) continue;
        // A chosen prediction that is the picture leaves nothing to code: the reconstruction
        // is the picture there.
        for (int col = 0; col < COLUMNS; ++col) {
            if (k.chosen[col / HALF] & MB_INTRA) continue;
            for (int y = 0; y < H; ++y)
                for (int x = col * MB; x < (col + 1) * MB; ++x)
                    ASSERT_EQ(rec.y[y * W + x], cur.y[y * W + x]) << "(" << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, RdModeDecision, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The squared error the decision weighs, from coefficients and levels, against the samples a
// decoder rebuilds from those levels: the same up to the inverse transform's rounding.
struct ErrorCase {
    bool intra;
    int mpeg1_syntax;
    int q;
};

class RdSquaredError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RdSquaredError, IsTheReconstructionsError) {
    constexpr int BLOCKS = BLOCKS_PER_MACROBLOCK, BLOCK = 64, MACROBLOCKS = 40;
    const ErrorCase& e = GetParam();
    alignas(32) QuantTables t;
    uint8_t intra[64], non_intra[64];
    int32_t load_intra = 0, load_non_intra = 0;
    choose_quant_matrices(0, intra, non_intra, &load_intra, &load_non_intra);
    build_quant_tables(&t, intra, non_intra, e.mpeg1_syntax, CpuFeatures{});
    QuantiseDsp k;
    quantise_init(&k, CpuFeatures{}, 1);
    std::mt19937 rng(static_cast<uint32_t>(e.q * 2 + e.mpeg1_syntax));
    for (int n = 0; n < MACROBLOCKS; ++n) {
        // Samples clear of 0 and 255, so that no reconstruction clips; predictions near them.
        alignas(32) std::array<uint8_t, BLOCKS * BLOCK> cur, pred, rec;
        for (int i = 0; i < BLOCKS * BLOCK; ++i) {
            cur[i] = static_cast<uint8_t>(64 + rng() % 128);
            pred[i] = static_cast<uint8_t>(cur[i] + static_cast<int>(rng() % 41) - 20);
        }
        alignas(32) std::array<int16_t, BLOCKS * BLOCK> coef, levels, rebuilt;
        for (int b = 0; b < BLOCKS; ++b) {
            const int at = b * BLOCK;
            if (e.intra)
                sub_intra_8x8_c(nullptr, &cur[at], 8, &coef[at]);
            else
                sub_pred_8x8_c(&pred[at], &cur[at], 8, &coef[at]);
            fdct_8x8_c(&coef[at]);
        }
        int q = e.q, cbp = 0x3F;
        if (e.intra)
            k.quantise_intra(&t, coef.data(), levels.data(), 0, &q);
        else
            cbp = k.quantise_non_intra(&t, coef.data(), levels.data(), &q);
        const double weighed =
            rd_coded_squared_error(k, &t, coef.data(), levels.data(), e.intra, cbp, q, 0);
        if (e.intra)
            k.dequantise_intra(&t, levels.data(), rebuilt.data(), 0, q);
        else
            k.dequantise_non_intra(&t, levels.data(), rebuilt.data(), q, cbp);
        double samples = 0;
        for (int b = 0; b < BLOCKS; ++b) {
            const int at = b * BLOCK;
            idct_8x8_c(&rebuilt[at]);
            if (e.intra)
                add_intra_8x8_c(nullptr, &rec[at], 8, &rebuilt[at]);
            else
                add_pred_8x8_c(&pred[at], &rec[at], 8, &rebuilt[at]);
            for (int i = at; i < at + BLOCK; ++i) samples += (cur[i] - rec[i]) * (cur[i] - rec[i]);
        }
        // Rounding moves each sample by at most half a step either way.
        EXPECT_NEAR(weighed, samples, 0.02 * samples + BLOCKS * BLOCK)
            << (e.intra ? "intra" : "non-intra") << " q " << e.q << " macroblock " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, RdSquaredError,
                         ::testing::Values(ErrorCase{true, 0, 4}, ErrorCase{true, 1, 16},
                                           ErrorCase{false, 0, 2}, ErrorCase{false, 0, 24},
                                           ErrorCase{false, 1, 12}, ErrorCase{false, 0, 62}));

}  // namespace
