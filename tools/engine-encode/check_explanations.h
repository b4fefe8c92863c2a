// The tool's side of a refusal's explanation: which of its options sets what a check refuses
// (the checks themselves are the engine's table, engine/parameter_checks.h).
#pragma once

// The option for check n ("--size", "--bitrate", ...), or null where the preset alone decides.
const char* option_for_check(int n);
