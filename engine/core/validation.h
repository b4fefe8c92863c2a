// Parameter checks against the syntax limits and the MPEG-2 profile and level limits.
#pragma once

namespace qv {

struct Encoder;

// Checks 1 to 38; 0 when all pass, else the number of the first failing check, which is
// reported as "check:N" to the stream's messages and kept as the refused check. The numbers are
// the rows of engine/parameter_checks.h.
int validate_parameters(Encoder* ctx);
// Checks 39 to 60 (MPEG-2 syntax only); 0 or the failing check's number, reported alike.
int validate_profile_and_level(Encoder* ctx);

}  // namespace qv
