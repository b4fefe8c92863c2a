// The report at the end of every run, and the progress line while it lasts.
#pragma once
#include <cstdint>
#include <cstdio>

#include "picture_log.h"

struct RunFigures {
    int64_t frames_read = 0;
    uint64_t bytes = 0;
    double frame_rate = 0;      // of the stream
    double asked_bit_rate = 0;  // bits per second
    int64_t vbv_buffer_bits = 0;
    bool variable_rate = false;
    double max_bit_rate = 0;  // the peak a variable-rate stream declares
    int pass = 0;             // of a two-pass encoding, else 0
    double seconds = 0;       // wall time of the encoding
};

struct SummaryTotals {
    int pictures = 0;
    int by_type[4] = {0, 0, 0, 0};  // index 1 I, 2 P, 3 B
    double quantiser_sum[4] = {0, 0, 0, 0};
    int64_t lowest_fullness = 0;
    int emergency = 0;
    double video_seconds = 0;    // the pictures' display time (repeated fields included)
    double actual_bit_rate = 0;  // bytes over the pictures' duration
    double peak_bit_rate = 0;    // the most bits of any second of pictures (display order)
};

SummaryTotals summarise(const PictureLog& log, const RunFigures& run);
// The summary on f (standard error), several lines starting with "engine-encode:".
void print_summary(std::FILE* f, const PictureLog& log, const RunFigures& run);
// Rewrites the progress line of a terminal.
// fields: those shown by the pictures coded so far.
void print_progress(std::FILE* f, int64_t frames, int pictures, uint64_t bytes, double seconds,
                    int64_t fields, double frame_rate);
