// Picture coder: picture header, one slice per macroblock row, every macroblock's coding.
#pragma once
#include <cstdint>

struct EncoderContext;
struct PlaneSet;

void code_picture(EncoderContext* ctx);

// Rebuilds the non-intra macroblock at luminance position (x, y) into `reconstruction` from its
// levels and `prediction`: coded blocks are dequantised, inverse transformed and added to the
// prediction; blocks outside the CBP take the prediction unchanged, which is what the full path
// gives for them. `coef` is a 32-byte aligned scratch macroblock.
void reconstruct_non_intra_macroblock(const EncoderContext* ctx, const PlaneSet& prediction,
                                      const PlaneSet& reconstruction, int x, int y,
                                      const int16_t* levels, int16_t* coef, int q, int cbp);
