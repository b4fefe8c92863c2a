// The parameter checks an open makes: each check's number, what it refuses, what it accepts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv {

struct ParameterCheck {
    int32_t number;        // reported as "check:N" and in StreamInfo::refused_check
    const char* refused;   // what the check refuses
    const char* accepted;  // what would pass it
};

// The row of check number n; null for a number without a check.
const ParameterCheck* parameter_check(int n);
// Every row, in the order of their numbers; count receives how many.
const ParameterCheck* parameter_checks(size_t* count);

}  // namespace qv
