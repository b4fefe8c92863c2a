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
// After rc_end_picture: the mean quantiser_scale_code of the picture's macroblocks, and the
// decoder buffer's bits (from the picture start code on) just before the picture is removed.
double rc_average_quantiser(const EncoderContext* ctx);
int64_t rc_fullness_before_removal(const EncoderContext* ctx);

// 64 * sum(p^2) - (sum p)^2 over an 8x8 block.
int64_t block_variance_8x8(const uint8_t* p, int stride);
