// The second pass's plan: the title's bits distributed over its pictures by their first-pass
// complexity, within the peak and the buffer.
#pragma once
#include <cstdint>

#include "engine/common/first_pass.h"
#include "engine/common/sequence.h"

namespace qv {

// The detail's bits go as the step to this power (measured 0.7 to 0.9 on our clips between the
// steps of a first pass at a disc rate and those of a second at a third of it).
constexpr double SECOND_PASS_DETAIL_EXPONENT = 0.8;

struct SecondPassPlan {
    double* targets = nullptr;     // bits of each picture, coding order
    double* quantisers = nullptr;  // the quantiser step each picture is planned at
    double* remaining = nullptr;   // targets of pictures n.. (count + 1 entries)
    int64_t count = 0;
    double total = 0;  // the bits asked for
    double least = 0;  // the least and most the pictures can be coded in
    double most = 0;
};

// Plans target_bits over the first pass's pictures for the sequence (variable rate). 0 when
// planned; 1 when target_bits lies outside least..most (both set); -1 when memory is short.
int plan_second_pass(const FirstPassPicture* pictures, int64_t count, double target_bits,
                     const SequenceParameters& s, SecondPassPlan* plan);
void free_second_pass(SecondPassPlan* plan);

}  // namespace qv
