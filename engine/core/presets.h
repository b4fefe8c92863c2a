// Presets and the derivation of every sequence-level value from the settings.
#pragma once
#include "engine/common/settings.h"

namespace qv {

struct Encoder;

int apply_preset(Encoder* ctx, EncoderSettings* s);
int derive_sequence_parameters(Encoder* ctx, const EncoderSettings* s,
                               const SearchOptions* q);
// The smallest f_code whose vectors reach a search range, capped by the level (MPEG-2).
int horizontal_f_code(int level, int range);
int vertical_f_code(int level, int range);
// Pictures per second of a frame_rate_code (0 for a code outside 1..8).
double frame_rate_for_code(int frame_rate_code);

}  // namespace qv
