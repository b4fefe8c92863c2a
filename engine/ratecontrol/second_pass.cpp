// Second-pass plan. A picture coded in b bits at mean quantiser q in the first pass is taken to
// cost L + (b - L) (q / q')^a at quantiser q', L its least cost: the detail's bits fall nearly
// inversely with the step. One step for the title, B pictures a fixed factor coarser (their
// prediction from both sides hides it) and complex pictures coarser by their complexity, is
// found by bisection for the asked size. Pictures the variable-rate buffer cannot deliver in
// time are held to what it can, and the step is found again for the rest.
#include "engine/ratecontrol/second_pass.h"

#include <algorithm>
#include <cmath>

#include "engine/common/aligned_alloc.h"
#include "engine/common/quantiser_scale.h"
#include "engine/ratecontrol/buffer_guard.h"

namespace qv {

namespace {

constexpr double LEAST_STEP = 4;        // rate control's finest quantiser
constexpr double B_STEP_FACTOR = 1.25;  // B pictures' step against the anchors'
// Of the share of the buffer rate control lets a target take, the plan takes this much, for
// the pictures that come out above their targets.
constexpr double BUFFER_SHARE = 0.9;
constexpr double START_SECONDS = 0.09;  // the variable-rate model's start (rate_control.cpp)
constexpr int BISECTION_STEPS = 60;
// Complex pictures get a coarser step, by their complexity (first-pass bits times step) against
// the geometric mean of their type, to this power: between one step for all (0) and one size
// for all (1). On the rate-mode title (still, pan, noise, cuts, bars at 6 Mbit/s) 0, 0.2, 0.4
// and 0.6 gave a title Y-PSNR of 31.35, 31.56, 31.88 and 31.99 dB: the noise and the cellular
// automaton buy little with their bits, the still and the pan much.
constexpr double COMPLEXITY_STEP_EXPONENT = 0.6;
// At the coarsest steps the motion vectors and macroblock modes, which no step removes, weigh
// more than the model gives them: the least is taken as if the detail fell more slowly.
constexpr double LEAST_DETAIL_EXPONENT = 0.65;
constexpr int CAP_ROUNDS = 12;

double type_factor(int type) {
    return type == PICTURE_B ? B_STEP_FACTOR : 1.0;
}

struct Model {
    const FirstPassPicture* pictures;
    int64_t count;
    double largest_step;
    const double* floors;   // least cost of each picture
    const double* caps;     // most the buffer lets it have
    const double* weights;  // each picture's step against the title's, from its complexity
};

double step_of(const Model& m, int64_t i, double step) {
    return std::clamp(step * type_factor(m.pictures[i].picture_coding_type) * m.weights[i],
                      LEAST_STEP, m.largest_step);
}

double bits_at(const Model& m, int64_t i, double step) {
    const FirstPassPicture& p = m.pictures[i];
    const double floor = m.floors[i];
    const double detail = std::max(0.0, static_cast<double>(p.bits) - floor);
    const double q = p.mean_quantiser > 0 ? p.mean_quantiser : LEAST_STEP;
    return std::min(
        m.caps[i], floor + detail * std::pow(q / step_of(m, i, step), SECOND_PASS_DETAIL_EXPONENT));
}

double total_at(const Model& m, double step) {
    double sum = 0;
    for (int64_t i = 0; i < m.count; ++i) sum += bits_at(m, i, step);
    return sum;
}

// The step whose total is the target (the totals fall as the step grows).
double solve_step(const Model& m, double target) {
    double low = LEAST_STEP / B_STEP_FACTOR, high = m.largest_step;
    for (int k = 0; k < BISECTION_STEPS; ++k) {
        const double mid = std::sqrt(low * high);
        (total_at(m, mid) > target ? low : high) = mid;
    }
    return high;
}

// Holds pictures the buffer would not deliver in time to what it can; true when any changed.
bool hold_to_buffer(const Model& m, const SequenceParameters& s, double step, double* caps) {
    const double peak = s.peak_bit_rate;
    const double buffer = static_cast<double>(s.vbv_buffer_size) * VBV_BUFFER_UNIT_BITS;
    double arrived = std::min(buffer, peak * START_SECONDS), start = 0;
    bool changed = false;
    for (int64_t i = 0; i < m.count; ++i) {
        if (i > 0) {
            const double interval = 0.5 * m.pictures[i - 1].display_fields / s.frame_rate;
            arrived = std::min(arrived + peak * interval, start + buffer);
        }
        const double share = variable_rate_target_share(m.pictures[i].picture_coding_type);
        const double room = std::max(m.floors[i], BUFFER_SHARE * share * (arrived - start));
        double size = bits_at(m, i, step);
        if (size > room) {
            caps[i] = room;
            size = room;
            changed = true;
        }
        start += size;
    }
    return changed;
}

double complexity(const FirstPassPicture& p) {
    return std::max(1.0, static_cast<double>(p.bits) * std::max(p.mean_quantiser, LEAST_STEP));
}

void set_weights(const FirstPassPicture* pictures, int64_t count, double* weights) {
    double log_sum[4] = {}, n[4] = {};
    for (int64_t i = 0; i < count; ++i) {
        const int t = std::clamp(pictures[i].picture_coding_type, PICTURE_I, PICTURE_B);
        log_sum[t] += std::log(complexity(pictures[i]));
        n[t] += 1;
    }
    for (int64_t i = 0; i < count; ++i) {
        const int t = std::clamp(pictures[i].picture_coding_type, PICTURE_I, PICTURE_B);
        const double mean = log_sum[t] / n[t];
        weights[i] =
            std::exp(COMPLEXITY_STEP_EXPONENT * (std::log(complexity(pictures[i])) - mean));
    }
}

}  // namespace

int plan_second_pass(const FirstPassPicture* pictures, int64_t count, double target_bits,
                     const SequenceParameters& s, SecondPassPlan* plan) {
    free_second_pass(plan);
    if (!pictures || count <= 0) return -1;
    const int64_t bytes = (count + 1) * int64_t{sizeof(double)};
    plan->targets = static_cast<double*>(engine_alloc(bytes, 16));
    plan->quantisers = static_cast<double*>(engine_alloc(bytes, 16));
    plan->remaining = static_cast<double*>(engine_alloc(bytes, 16));
    double* floors = static_cast<double*>(engine_alloc(bytes, 16));
    double* caps = static_cast<double*>(engine_alloc(bytes, 16));
    double* weights = static_cast<double*>(engine_alloc(bytes, 16));
    if (!plan->targets || !plan->quantisers || !plan->remaining || !floors || !caps || !weights) {
        engine_free(floors);
        engine_free(caps);
        engine_free(weights);
        free_second_pass(plan);
        return -1;
    }
    for (int64_t i = 0; i < count; ++i) {
        const int type = std::clamp(pictures[i].picture_coding_type, PICTURE_I, PICTURE_B);
        floors[i] = std::min(static_cast<double>(pictures[i].bits), least_type_bits(s, type));
        caps[i] = 1e300;
    }
    const double largest = !s.mpeg1_syntax && s.enhanced ? MAX_NON_LINEAR_QUANTISER : MAX_QUANTISER;
    set_weights(pictures, count, weights);
    const Model m{pictures, count, largest, floors, caps, weights};
    plan->count = count;
    plan->total = target_bits;
    // The coarsest coding sets the least; the finest within the buffer the most.
    plan->least = 0;
    for (int64_t i = 0; i < count; ++i) {
        const double detail = std::max(0.0, static_cast<double>(pictures[i].bits) - floors[i]);
        const double q = pictures[i].mean_quantiser > 0 ? pictures[i].mean_quantiser : LEAST_STEP;
        plan->least +=
            floors[i] + detail * std::pow(std::min(1.0, q / largest), LEAST_DETAIL_EXPONENT);
    }
    for (int round = 0; round < CAP_ROUNDS && hold_to_buffer(m, s, LEAST_STEP / 2, caps); ++round) {
    }
    plan->most = total_at(m, LEAST_STEP / 2);
    if (!(target_bits >= plan->least && target_bits <= plan->most)) {
        engine_free(floors);
        engine_free(caps);
        engine_free(weights);
        return 1;
    }
    for (int64_t i = 0; i < count; ++i) caps[i] = 1e300;
    double step = solve_step(m, target_bits);
    for (int round = 0; round < CAP_ROUNDS && hold_to_buffer(m, s, step, caps); ++round)
        step = solve_step(m, target_bits);
    plan->remaining[count] = 0;
    for (int64_t i = count - 1; i >= 0; --i) {
        plan->targets[i] = bits_at(m, i, step);
        plan->quantisers[i] = step_of(m, i, step);
        plan->remaining[i] = plan->remaining[i + 1] + plan->targets[i];
    }
    engine_free(floors);
    engine_free(caps);
    engine_free(weights);
    return 0;
}

void free_second_pass(SecondPassPlan* plan) {
    engine_free(plan->targets);
    engine_free(plan->quantisers);
    engine_free(plan->remaining);
    *plan = SecondPassPlan{};
}

}  // namespace qv
