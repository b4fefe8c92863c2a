// The output types the encoder offers, filled with what a multiplexer reads: the stream's size,
// frame time, aspect, bit rate, profile and level, and its sequence header.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "filter/engine_start.h"
#include "platform/dshow/media_type.h"

// What the stream will carry, found by coding a trial picture with the same choices.
struct StreamDescription {
    bool known = false;  // false: the choices are refused; the types go out unfilled
    int32_t width = 0;
    int32_t height = 0;
    int32_t mpeg1_syntax = 0;
    double frame_rate = 0;
    double bit_rate = 0;
    uint32_t aspect_x = 0;  // display aspect
    uint32_t aspect_y = 0;
    uint32_t profile = 0;  // the platform's AM_MPEG2Profile and AM_MPEG2Level values (0: none)
    uint32_t level = 0;
    std::vector<uint8_t> sequence_header;  // with its extensions
};

// Number of offered output types: the two video types, then the stream type.
constexpr int OUTPUT_TYPE_COUNT = 3;
constexpr int OUTPUT_TYPE_STREAM = 2;

void describe_stream(const EngineChoices& choices, const BITMAPINFOHEADER& input,
                     StreamDescription* description);

// Output type `position` (0 .. OUTPUT_TYPE_COUNT - 1); E_OUTOFMEMORY if its block cannot be had.
HRESULT fill_output_type(int position, const StreamDescription& d, CMediaType* type);
