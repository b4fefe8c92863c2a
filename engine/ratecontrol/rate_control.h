// Constant-bit-rate control: GOP budget, picture targets, macroblock quantisers, vbv_delay, stuffing.
#pragma once
#include <cstdint>

struct EncoderContext;

struct RateControlState {
    int32_t gop_remaining = 0;  // R
    int32_t target = 0;         // T
    int32_t fullness = 0;       // d of the current picture's type
    double activity_sum = 0;
    int32_t count_i = 0;
    int32_t count_p = 0;
    int32_t count_b = 0;
    int32_t quantiser_sum = 0;
    int32_t last_quantiser = 0;
    double picture_bits = 0;
    double min_picture_bits = 0;
    double max_picture_bits = 0;
    double vbv_ticks = 0;
    double decode_time = 0;
    double weight_i = 0;
    double weight_p = 0;
    double weight_b = 0;
    double picture_floor = 0;
    // Decoder-buffer guard of the current picture (buffer_guard.h).
    double picture_limit = 0;    // latest bit position its end may reach
    double removal_bits = 0;     // bits delivered by its decoding time
    double unit_start_bits = 0;  // end of the previous picture: where its removal unit starts
    double buffer_fullness = 0;  // decoder buffer bits just before its removal
    int32_t emergency = 0;       // part of it was coded on the emergency path
};

// The model values kept beside the state: complexities, per-type fullness, reaction, activity.
struct RateControlModel {
    int32_t complexity_i = 0;  // X_I
    int32_t complexity_p = 0;
    int32_t complexity_b = 0;
    int32_t fullness_i = 0;  // d_I
    int32_t fullness_p = 0;
    int32_t fullness_b = 0;
    int32_t reaction = 0;  // r
    double average_activity = 0;  // A
};

void rc_open(EncoderContext* ctx);
void rc_start_gop(EncoderContext* ctx, int p_count, int b_count);
void rc_start_picture(EncoderContext* ctx, const uint8_t* luma);
int rc_picture_header(EncoderContext* ctx);  // returns vbv_delay
int rc_initial_quantiser(EncoderContext* ctx);
int rc_macroblock_quantiser(EncoderContext* ctx, int n);
void rc_macroblock_done(EncoderContext* ctx, int q);
void rc_end_picture(EncoderContext* ctx);

// 64 * sum(p^2) - (sum p)^2 over an 8x8 block.
int64_t block_variance_8x8(const uint8_t* p, int stride);
