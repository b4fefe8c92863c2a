// Invert (upside-down flip) and mask (blank outside a rectangle) of the converted input picture.
#pragma once
#include <cstdint>

#include "engine/transform/frame_store.h"

// Reverses the row order of a plane, using temp (at least width * rows bytes).
void invert_plane(uint8_t* plane, int width, int rows, uint8_t* temp);

int mask_picture(const PlaneSet* picture, int w, int h, int left, int top, int right, int bottom);
