// Second-pass plan. A picture coded in b bits at mean quantiser q in the first pass is taken to
// cost L + (b - L) (q / q')^a at quantiser q', L its least cost: the detail's bits fall nearly
// inversely with the step. One step for the whole title (B pictures a fixed factor coarser, which
// their prediction from both sides hides) spends the bits where they buy the most squared error;
// the step is found by bisection for the asked size. Pictures the variable-rate buffer cannot
// deliver in time are held to what it can, and the step is found again for the rest.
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
    const double* floors;  // least cost of each picture
    const double* caps;    // most the buffer lets it have
};

double step_of(const Model& m, int64_t i, double step) {
    return std::clamp(step * type_factor(m.pictures[i].picture_coding_type), LEAST_STEP,
                      m.largest_step);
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
    if (!plan->targets || !plan->quantisers || !plan->remaining || !floors || !caps) {
        engine_free(floors);
        engine_free(caps);
        free_second_pass(plan);
        return -1;
    }
    for (int64_t i = 0; i < count; ++i) {
        const int type = std::clamp(pictures[i].picture_coding_type, PICTURE_I, PICTURE_B);
        floors[i] = std::min(static_cast<double>(pictures[i].bits), least_type_bits(s, type));
        caps[i] = 1e300;
    }
    const double largest = !s.mpeg1_syntax && s.enhanced ? MAX_NON_LINEAR_QUANTISER : MAX_QUANTISER;
    const Model m{pictures, count, largest, floors, caps};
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
    return 0;
}

void free_second_pass(SecondPassPlan* plan) {
    engine_free(plan->targets);
    engine_free(plan->quantisers);
    engine_free(plan->remaining);
    *plan = SecondPassPlan{};
}

}  // namespace qv
