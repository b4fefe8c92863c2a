// Parameter checks against the syntax limits and the MPEG-2 profile and level limits.
#pragma once

namespace qv {

struct Encoder;

// Checks 1 to 38 (after CHECK_SYNTAX_FLAG); 0 when all pass, else the number of the first failing check, which is
// reported as "check:N" to the stream's messages and kept as the refused check. The numbers are
// the rows of engine/parameter_checks.h.
int validate_parameters(Encoder* ctx);
// Checks 39 to 60 (MPEG-2 syntax only); 0 or the failing check's number, reported alike.
int validate_profile_and_level(Encoder* ctx);

// Refusals made at open beyond the syntax and level checks, numbered after them.
constexpr int CHECK_SYNTAX_FLAG = 61;        // mpeg1_syntax neither 0 nor 1
constexpr int CHECK_USER_GOP = 62;           // user N or M not positive, or N not a multiple of M
constexpr int CHECK_GOP_SIZE = 63;           // N above MAX_GOP_SIZE
constexpr int CHECK_MAX_PICTURES = 64;       // max_pictures below 1
constexpr int CHECK_INTRA_SHARE = 65;        // intra_share_percent outside 0..100
constexpr int CHECK_MPEG1_ROWS = 66;         // MPEG-1 picture taller than its slices address
constexpr int CHECK_RATE_ABOVE_BUFFER = 67;  // one picture period delivers more than the buffer
constexpr int CHECK_RATE_TOO_LOW = 68;       // the cheapest pictures do not fit the rate
constexpr int CHECK_BUFFER_SIZE = 69;        // the stream's output buffer above the engine's limit
constexpr int CHECK_DISC_GOP = 70;           // a disc preset's N or M beyond the disc's limits
constexpr int CHECK_PEAK_RATE = 71;          // a VBR peak beyond the disc or level, or below the average
constexpr int CHECK_SECOND_PASS = 72;        // a second pass without variable rate, or a size out of reach

// Reports check `number` as "check:N", or "check:N: detail" when a detail is given, to the
// stream's messages, keeps it as the refused check and returns it.
int report_check(Encoder* ctx, int number, const char* detail = nullptr);

}  // namespace qv
