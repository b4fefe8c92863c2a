// Invert (upside-down flip) and mask (blank outside a rectangle) of the converted input picture.
#pragma once
#include <cstdint>

#include "engine/common/picture.h"

namespace qv {

// Reverses the row order of a plane, using temp (at least width * rows bytes). The temporary
// plane is allocated once at open, so a flip cannot fail halfway through a picture. Does nothing
// for a null pointer or a non-positive size.
void invert_plane(uint8_t* plane, int width, int rows, uint8_t* temp);

// Flips all three planes of a w x h input picture (chroma ((w+1)/2) x ((h+1)/2)); temp holds at
// least w * h bytes. -1 (nothing changed) for a null picture, plane or temp, or a bad size.
int invert_picture(const PlaneSet* picture, int w, int h, uint8_t* temp);

// Blanks everything outside [left, right) x [top, bottom): luminance to 0, chroma to 128, the
// rectangle clamped to the picture. -1 (nothing changed) for a null picture or plane or a
// non-positive size.
int mask_picture(const PlaneSet* picture, int w, int h, int left, int top, int right, int bottom);

// Sets the last `rows` luminance rows of a w x h picture to black (0) and the last (rows + 1) / 2
// rows of each chroma plane ((w + 1) / 2 wide) to neutral (128), each limited to its plane.
void blank_bottom_rows(const PlaneSet& picture, int w, int h, int rows);

}  // namespace qv
