// Parameter checks against the syntax limits and the MPEG-2 profile and level limits.
#pragma once

namespace qv {

struct Encoder;

// Checks 1 to 38; 0 when all pass, else the number of the first failing check (reported).
int validate_parameters(const Encoder* ctx);
// Checks 39 to 60 (MPEG-2 syntax only); 0 or the failing check's number (reported).
int validate_profile_and_level(const Encoder* ctx);
// Writes "check:N" and a line break to standard error, then calls the message-box hook.
void report_check_failure(const char* text);

}  // namespace qv
