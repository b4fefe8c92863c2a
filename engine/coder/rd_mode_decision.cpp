// Rate-distortion macroblock mode decision: candidate modes, their trials, error and cost.
#include "engine/coder/rd_mode_decision.h"

#include <algorithm>
#include <limits>

#include "engine/coder/macroblock_coding.h"
#include "engine/coder/rd_quantise.h"
#include "engine/common/macroblock.h"
#include "engine/common/sequence.h"
#include "engine/frames/prediction.h"

namespace qv {

namespace {

constexpr int BLOCK_SIZE = 64;
constexpr int COEFFICIENTS = BLOCK_SIZE * BLOCKS_PER_MACROBLOCK;

}  // namespace

int rd_mode_candidates(int picture_type, bool backward_only, uint32_t* modes) {
    int n = 0;
    if (picture_type == PICTURE_P) {
        modes[n++] = MB_FORWARD;
    } else if (picture_type == PICTURE_B) {
        if (!backward_only) modes[n++] = MB_FORWARD;
        modes[n++] = MB_BACKWARD;
        if (!backward_only) modes[n++] = MB_FORWARD | MB_BACKWARD;
    } else {
        return 0;
    }
    modes[n++] = MB_INTRA;
    return n;
}

double rd_coded_squared_error(const QuantiseDsp& k, const QuantTables* t, const int16_t* coef,
                              const int16_t* levels, bool intra, int cbp, int q, int dc_precision) {
    alignas(32) int16_t rebuilt[COEFFICIENTS];
    if (intra)
        k.dequantise_intra(t, levels, rebuilt, dc_precision, q);
    else
        k.dequantise_non_intra(t, levels, rebuilt, q, cbp);
    // A difference stays within 4095, so a block's 64 squares stay within 32 bits.
    int64_t error = 0;
    for (int b = 0; b < COEFFICIENTS; b += BLOCK_SIZE) {
        int32_t block = 0;
        for (int i = b; i < b + BLOCK_SIZE; ++i) {
            const int32_t d = coef[i] - rebuilt[i];
            block += d * d;
        }
        error += block;
    }
    return static_cast<double>(error);
}

namespace {

int64_t block_squared_error(const uint8_t* a, const uint8_t* b, int size, int stride) {
    int64_t error = 0;
    for (int y = 0; y < size; ++y, a += stride, b += stride) {
        int32_t row = 0;
        for (int x = 0; x < size; ++x) {
            const int32_t d = a[x] - b[x];
            row += d * d;
        }
        error += row;
    }
    return error;
}

}  // namespace

double rd_prediction_squared_error(const PlaneSet& picture, const PlaneSet& prediction,
                                   ptrdiff_t luma, ptrdiff_t chroma, int width) {
    constexpr int MB = 16, CHROMA_MB = 8;
    const int chroma_width = width / 2;
    const int64_t error =
        block_squared_error(picture.y + luma, prediction.y + luma, MB, width) +
        block_squared_error(picture.cb + chroma, prediction.cb + chroma, CHROMA_MB, chroma_width) +
        block_squared_error(picture.cr + chroma, prediction.cr + chroma, CHROMA_MB, chroma_width);
    return static_cast<double>(error);
}

double rd_mode_cost(double squared_error, double bits, int q) {
    return squared_error + rd_lambda(q) * bits;
}

namespace {

// The macroblock's luminance position.
struct LumaPosition {
    int x, y;
};

LumaPosition luma_position(const PictureContext& c, const MacroblockPlace& at) {
    const int width = c.layout.luma_stride;
    return {static_cast<int>(at.at.luma % width), static_cast<int>(at.at.luma / width)};
}

// The prediction of the macroblock in `mode` with its record's vectors, in the picture's
// prediction planes.
void predict_in_mode(const PictureContext& c, const MacroblockPlace& at, uint32_t mode) {
    const MacroblockInfo& mb = at.row_info[at.col];
    const LumaPosition p = luma_position(c, at);
    if (mb.field_motion) {
        const int d = (mode & MB_BACKWARD) ? 1 : 0;
        predict_field_macroblock(c.k.mc, d ? c.references.backward : c.references.forward,
                                 c.pc.prediction, c.layout.luma_stride, p.x, p.y, mb.field_mv[d],
                                 mb.field_select[d]);
        return;
    }
    predict_macroblock(c.k.mc, c.references, c.pc.prediction, c.layout.luma_stride, p.x, p.y, mode,
                       c.pc.p.picture_coding_type == PICTURE_P, mb.forward_mv, mb.backward_mv);
}

// What a mode costs: coded as a trial, and in a B picture, where the skip conditions allow,
// skipped with no coefficients.
struct ModeTrial {
    double coded;
    double skipped;
};

ModeTrial try_mode(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at,
                   uint32_t mode, int q, int increment, int q_cur) {
    const PictureCoding& pc = c.pc;
    MacroblockInfo& mb = at.row_info[at.col];
    mb.mode = mode;
    const bool intra = mode & MB_INTRA;
    if (!intra) predict_in_mode(c, at, mode);
    const bool edge = at.col == 0 || at.col == pc.s.mb_width - 1;
    const bool skippable = !intra && !edge && pc.p.picture_coding_type == PICTURE_B &&
                           can_skip(syntax->slice, mb, at.row_info[at.col - 1]);
    const uint64_t start = bit_position(pc.w);
    code_at_quantiser(c, syntax, at, q, false, true, &increment, &q_cur);
    const double bits = static_cast<double>(bit_position(pc.w) - start);
    const int cbp = mb.coded_block_pattern;
    const double error = rd_coded_squared_error(c.k.quant, pc.quant, pc.coef, pc.levels, intra, cbp,
                                                mb.quantiser, c.dc_precision);
    ModeTrial t{rd_mode_cost(error, bits, mb.quantiser), std::numeric_limits<double>::infinity()};
    if (skippable) {
        t.skipped = cbp == 0 ? t.coded
                             : rd_coded_squared_error(c.k.quant, pc.quant, pc.coef, pc.levels,
                                                      false, 0, mb.quantiser, c.dc_precision);
    }
    return t;
}

// One way to code the macroblock: its mode, the vectors it predicts with (the searched ones or
// the vector predictors), and the weight its cost is taken with.
struct Candidate {
    uint32_t mode;
    MotionVector forward, backward;
    bool predicted;
    double weight;
    bool field = false;  // the searched field vectors of the mode's one direction
};

constexpr int MAX_CANDIDATES = 2 * RD_MAX_MODE_CANDIDATES;

// A prediction from the vector predictors instead of the searched vectors costs fewer vector
// bits. In B pictures its cost is weighed 1.1 times: at 1.0 the pans lost 0.08 dB, from 1.1 on
// nothing; in P pictures it gains on every clip as it is.
constexpr double PREDICTED_VECTORS_B_WEIGHT = 1.1;

// Whether the vectors a mode uses keep its prediction inside the references (a predictor comes
// from another macroblock, where it may have pointed inside).
bool vectors_inside(const PictureContext& c, const MacroblockPlace& at, uint32_t mode,
                    MotionVector forward, MotionVector backward) {
    const int width = c.layout.luma_stride, height = c.pc.s.coded_height;
    const LumaPosition p = luma_position(c, at);
    const bool p_picture = c.pc.p.picture_coding_type == PICTURE_P;
    if ((p_picture || (mode & MB_FORWARD)) && !vector_inside(forward, p.x, p.y, width, height))
        return false;
    return !(mode & MB_BACKWARD) || vector_inside(backward, p.x, p.y, width, height);
}

// The modes the picture allows with the searched vectors, then each inter mode with the vector
// predictors of its directions where they differ and stay inside the references.
int decision_candidates(const PictureContext& c, const SyntaxContext& syntax,
                        const MacroblockPlace& at, uint32_t field_mode, Candidate* out) {
    const MacroblockInfo& mb = at.row_info[at.col];
    const PictureParameters& p = c.pc.p;
    uint32_t modes[RD_MAX_MODE_CANDIDATES];
    const int n = rd_mode_candidates(p.picture_coding_type, p.backward_only, modes);
    int count = 0;
    for (int i = 0; i < n; ++i)
        out[count++] = {modes[i], mb.forward_mv, mb.backward_mv, false, 1.0};
    const bool p_picture = p.picture_coding_type == PICTURE_P;
    for (int i = 0; i < n; ++i) {
        const uint32_t m = modes[i];
        if (m & MB_INTRA) continue;
        const MotionVector f = (m & MB_FORWARD) ? syntax.slice.mv_predictor[0] : mb.forward_mv;
        const MotionVector b = (m & MB_BACKWARD) ? syntax.slice.mv_predictor[1] : mb.backward_mv;
        if ((f == mb.forward_mv && b == mb.backward_mv) || !vectors_inside(c, at, m, f, b))
            continue;
        out[count++] = {m, f, b, true, p_picture ? 1.0 : PREDICTED_VECTORS_B_WEIGHT};
    }
    if (field_mode == MB_FORWARD || (field_mode == MB_BACKWARD && !p_picture))
        out[count++] = {field_mode, mb.forward_mv, mb.backward_mv, false, 1.0, true};
    return count;
}

// The mode a decision keeps: how it predicts, skipped or coded, and its cost.
struct DecidedMode {
    Candidate how{};
    bool skipped = false;
    double cost = std::numeric_limits<double>::infinity();
};

// The luminance SAD of each inter candidate's prediction; trials go only to the candidates near
// the best one (the vector predictors' further off, as they save vector bits), and to intra
// only where the best prediction is not much better than the macroblock's own deviation
// (measured: the same pictures in 20-30 % less time; predictor candidates gated at 1.2 lost
// 0.03 dB on the zoom).
constexpr double TRIAL_SAD_RATIO = 1.2;
constexpr double PREDICTED_TRIAL_SAD_RATIO = 1.5;
constexpr int TRIAL_SAD_MARGIN = 64;
constexpr double INTRA_TRIAL_DEVIATION_SHARE = 0.7;

struct TrialGate {
    int sad[MAX_CANDIDATES];
    int best_sad = std::numeric_limits<int>::max();
    int deviation = 0;

    bool worth_trying(int i, const Candidate& k) const {
        if (k.mode & MB_INTRA) return best_sad >= INTRA_TRIAL_DEVIATION_SHARE * deviation;
        const double ratio = k.predicted ? PREDICTED_TRIAL_SAD_RATIO : TRIAL_SAD_RATIO;
        return sad[i] <= best_sad * ratio + TRIAL_SAD_MARGIN;
    }
};

void take_vectors(MacroblockInfo& mb, const Candidate& k) {
    mb.forward_mv = k.forward;
    mb.backward_mv = k.backward;
    mb.field_motion = k.field ? 1 : 0;
}

TrialGate trial_gate(const PictureContext& c, const MacroblockPlace& at, const Candidate* k,
                     int n) {
    TrialGate g;
    const uint8_t* cur = c.pc.current.y + at.at.luma;
    const int stride = c.layout.luma_stride;
    MacroblockInfo& mb = at.row_info[at.col];
    for (int i = 0; i < n; ++i) {
        if (k[i].mode & MB_INTRA) continue;
        take_vectors(mb, k[i]);
        predict_in_mode(c, at, k[i].mode);
        g.sad[i] = c.k.match.sad_16x16(c.pc.prediction.y + at.at.luma, cur, stride);
        g.best_sad = std::min(g.best_sad, g.sad[i]);
    }
    g.deviation = c.k.match.mean_abs_deviation_16x16(cur, stride);
    return g;
}

// A B picture's macroblock skipped with the previous macroblock's directions and the vector
// predictors, where those are not the searched ones. Its squared error is weighed 1.15 times:
// at 1.0 the pans lost 0.05-0.14 dB, from 1.15 on nothing (the zoom keeps its gain).
constexpr double PREDICTED_SKIP_WEIGHT = 1.15;

void try_predicted_skip(const PictureContext& c, const SyntaxContext& syntax,
                        const MacroblockPlace& at, DecidedMode* best) {
    const PictureCoding& pc = c.pc;
    MacroblockInfo& mb = at.row_info[at.col];
    if (pc.p.picture_coding_type != PICTURE_B || at.col == 0 || at.col == pc.s.mb_width - 1) return;
    const MacroblockInfo& prev = at.row_info[at.col - 1];
    if ((prev.mode & MB_INTRA) || prev.field_motion) return;
    const Candidate skip{prev.mode & (MB_FORWARD | MB_BACKWARD), syntax.slice.mv_predictor[0],
                         syntax.slice.mv_predictor[1], true, PREDICTED_SKIP_WEIGHT};
    if (!vectors_inside(c, at, skip.mode, skip.forward, skip.backward)) return;
    take_vectors(mb, skip);
    predict_in_mode(c, at, skip.mode);
    const double cost =
        skip.weight * rd_prediction_squared_error(pc.current, pc.prediction, at.at.luma,
                                                  at.at.chroma, c.layout.luma_stride);
    if (cost < best->cost) *best = DecidedMode{skip, true, cost};
}

}  // namespace

void code_decided(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at, int q,
                  int* increment, int* q_cur) {
    const PictureCoding& pc = c.pc;
    MacroblockInfo& mb = at.row_info[at.col];
    // Where the search found field vectors, predicting by them is one more candidate.
    const uint32_t field_mode = mb.field_motion ? mb.mode : 0;
    mb.field_motion = 0;
    Candidate k[MAX_CANDIDATES];
    const int n = decision_candidates(c, *syntax, at, field_mode, k);
    const TrialGate gate = trial_gate(c, at, k, n);
    DecidedMode best;
    for (int i = 0; i < n; ++i) {
        if (!gate.worth_trying(i, k[i])) continue;
        take_vectors(mb, k[i]);
        const CoderSnapshot before = take_snapshot(pc, *syntax, mb, *increment, *q_cur);
        const ModeTrial t = try_mode(c, syntax, at, k[i].mode, q, *increment, *q_cur);
        int unused_increment = 0, unused_q = 0;
        restore_snapshot(pc, syntax, mb, before, &unused_increment, &unused_q);
        const double coded = k[i].weight * t.coded, skipped = k[i].weight * t.skipped;
        if (coded < best.cost) best = DecidedMode{k[i], false, coded};
        if (skipped < best.cost) best = DecidedMode{k[i], true, skipped};
    }
    try_predicted_skip(c, *syntax, at, &best);
    mb.mode = best.how.mode;
    take_vectors(mb, best.how);
    if (!(mb.mode & MB_INTRA)) predict_in_mode(c, at, mb.mode);
    if (best.skipped && c.reconstruct) {
        reconstruct_inter_macroblock(c.k, pc.quant, c.layout, pc.prediction, pc.reconstruction,
                                     at.at, pc.levels, pc.coef, q, 0);
    }
    code_at_quantiser(c, syntax, at, q, best.skipped, false, increment, q_cur);
}

}  // namespace qv
