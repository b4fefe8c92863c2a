// The record of every coded picture, collected from the engine's picture observer: sizes,
// quantisers, buffer fullness and, when asked, PSNR against the input.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/picture_observer.h"
#include "recon_writer.h"

struct PictureRecord {
    int coding_index = 0, display_index = 0, type = 0;
    uint64_t bits = 0;
    double average_quantiser = 0;
    int64_t vbv_fullness = 0;
    bool emergency = false;
    int display_fields = 2;     // 3 when it repeats its first field
    double mean_quantiser = 0;  // mean quantiser step, for a pass log
    bool has_psnr = false;
    std::array<double, 3> psnr{};  // Y, Cb, Cr in dB
};

using SourceFrame = std::shared_ptr<const std::vector<uint8_t>>;

struct PictureLog {
    std::vector<PictureRecord> records;
    int64_t fields = 0;  // shown by the pictures coded so far
    ReconWriter recon;
    // PSNR: the I420 input frames by the display index they were fed at, until coded.
    bool measure_psnr = false;
    int width = 0, height = 0;  // picture size (equal to the input's when measuring)
    int blanked_rows = 0;       // bottom luminance rows the engine blanks, left out of the PSNR
    std::map<int, SourceFrame> sources;
    SourceFrame newest;
    int fed = 0;
    std::array<double, 3> squared_error{};
    std::array<double, 3> samples{};
};

// The observer to install with encoder_set_picture_observer, user = the PictureLog.
void picture_log_observe(void* user, const qv::CodedPicture& picture);
// Notes the frame fed to the engine next (only kept when measuring PSNR).
void picture_log_feed(PictureLog* log, const SourceFrame& frame);
// PSNR in dB of a summed squared error over a number of 8-bit samples (capped at 100).
double psnr_of(double squared_error, double samples);
// Bits of the one second of pictures (display order) that ends at each display index: the
// window holds the frame rate's pictures, rounded, or the stream's start when it is shorter.
std::vector<uint64_t> picture_log_second_bits(const PictureLog& log, double frame_rate);

// What the CSV says of the whole run on every line.
struct StatsContext {
    bool variable_rate = false;
    int pass = 0;  // of a two-pass encoding, else 0
    double frame_rate = 0;
};

// Writes the CSV of every picture in coding order; false when the file cannot be written.
bool picture_log_write_csv(const PictureLog& log, const StatsContext& run, std::FILE* f);
