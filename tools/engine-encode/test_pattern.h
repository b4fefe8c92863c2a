// Built-in moving test picture: detail, motion in several directions, and a scene cut.
#pragma once
#include <cstdint>
#include <vector>

// Fills an I420 frame (width x height luminance, rounded-up half-size chroma) for frame index t.
void test_pattern_frame(int width, int height, int t, int cut_frame, std::vector<uint8_t>* frame);
