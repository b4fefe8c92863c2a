// YUV4MPEG2 4:2:0 files and PSNR measures for the tests.
// The reader is the tests' own, apart from the tools' one: it holds whole files as pictures and
// refuses tags the tools pass over (a bad A or I tag), so that it checks what the tools write
// instead of sharing their leniency. Only the set of 4:2:0 tags is common to both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvtest {

// One 4:2:0 picture; chroma planes are ceil(w/2) × ceil(h/2); every stride equals the width.
struct Picture420 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, cb, cr;
};

int chroma_extent(int luma_extent);
Picture420 make_picture(int width, int height, uint8_t y = 16, uint8_t c = 128);

struct Y4mVideo {
    int width = 0;
    int height = 0;
    int rate_num = 25;
    int rate_den = 1;
    int aspect_num = 1;
    int aspect_den = 1;
    char interlace = 'p';
    std::string colorspace = "420jpeg";  // C tag; any 4:2:0 variant is accepted on reading
    std::vector<Picture420> frames;
};

// "" on success, otherwise what was wrong with the file.
std::string read_y4m(const std::string& path, Y4mVideo& out);
std::string parse_y4m(std::span<const uint8_t> data, Y4mVideo& out);
std::string write_y4m(const std::string& path, const Y4mVideo& video);

// Highest PSNR reported: identical planes give this value (pass infinity for no cap).
inline constexpr double PSNR_CAP = 100.0;

// PSNR in dB of two 8-bit planes of equal size (peak 255).
double plane_psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, double cap = PSNR_CAP);

struct PicturePsnr {
    double y = 0.0;
    double cb = 0.0;
    double cr = 0.0;
};

PicturePsnr picture_psnr(const Picture420& a, const Picture420& b, double cap = PSNR_CAP);

// PSNR of a[i] against b[i] for every index both lists have; "" or a size mismatch.
std::string psnr_list(const std::vector<Picture420>& a, const std::vector<Picture420>& b,
                      std::vector<PicturePsnr>& out, double cap = PSNR_CAP);

}  // namespace qvtest
