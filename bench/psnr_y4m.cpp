// psnr-y4m: Y, Cb and Cr PSNR and luminance SSIM of a decoded YUV4MPEG2 stream against its
// source, frame i with frame i, optionally leaving out the last rows of each plane.
//
// Frames are paired by position rather than by time stamp so that streams with reordered (B)
// pictures compare correctly however their decoder stamped them. The figure per plane comes
// from the mean squared error over all compared frames, so identical frames do not make it
// infinite. SSIM is the mean over 8x8 windows placed every 4 samples (the windows of the
// common encoder tools, so the figures compare with theirs), averaged over all frames.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/engine-encode/y4m.h"

namespace {

// Largest value of an 8-bit sample. PSNR and both SSIM constants are scaled to it, so the figures
// hold for 8-bit streams.
constexpr double PEAK = 255.0;
// Stands in for the infinite PSNR of a zero error. It is not an upper limit: one sample in a
// million off by 1 gives a mean squared error of 1e-6 and prints 108.13.
constexpr double PSNR_OF_IDENTICAL = 99.99;

// Where one plane lies inside a packed frame buffer. Rows are stored without padding, so width is
// also the stride. Leaving out bottom rows shortens height but moves no offset.
struct Plane {
    size_t offset;
    int width, height;  // height already reduced by the rows left out
};

struct Totals {
    // Sums run over all frames and are divided once at the end, so each sample weighs the same
    // whichever frame it is in.
    double squared_error[3] = {0, 0, 0};
    double samples[3] = {0, 0, 0};
    double ssim_sum = 0;  // sum of the frames' mean luminance SSIM
};

constexpr int SSIM_WINDOW = 8;
constexpr int SSIM_STEP = 4;
// 6.5025 here and 58.5225 below. They keep the SSIM denominator above zero when both windows are
// black or flat.
constexpr double SSIM_C1 = (0.01 * PEAK) * (0.01 * PEAK);
constexpr double SSIM_C2 = (0.03 * PEAK) * (0.03 * PEAK);

// Mean SSIM of one plane over the windows that fit inside width x height.
double plane_ssim(const uint8_t* a, const uint8_t* b, int stride, int width, int height) {
    double total = 0;
    long windows = 0;
    constexpr double n = SSIM_WINDOW * SSIM_WINDOW;
    // Only whole windows count. A width of 18 gives x = 0, 4 and 8, so columns 16 and 17 enter no
    // window.
    for (int y = 0; y + SSIM_WINDOW <= height; y += SSIM_STEP)
        for (int x = 0; x + SSIM_WINDOW <= width; x += SSIM_STEP) {
            // Integer sums stay exact: the largest possible, 64 * 255 * 255 = 4161600, is far
            // below the 64-bit limit.
            uint64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < SSIM_WINDOW; ++j) {
                const uint8_t* pa = a + static_cast<size_t>(y + j) * stride + x;
                const uint8_t* pb = b + static_cast<size_t>(y + j) * stride + x;
                for (int i = 0; i < SSIM_WINDOW; ++i) {
                    sa += pa[i];
                    sb += pb[i];
                    saa += pa[i] * pa[i];
                    sbb += pb[i] * pb[i];
                    sab += pa[i] * pb[i];
                }
            }
            const double ma = sa / n, mb = sb / n;
            // Variance as the mean of squares less the square of the mean, divided by n = 64
            // rather than n - 1; the covariance follows the same form.
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb;
            const double cov = sab / n - ma * mb;
            total += ((2 * ma * mb + SSIM_C1) * (2 * cov + SSIM_C2)) /
                     ((ma * ma + mb * mb + SSIM_C1) * (va + vb + SSIM_C2));
            ++windows;
        }
    // A plane under 8 samples wide or high holds no window and counts as a perfect match, which
    // also avoids dividing by zero.
    return windows > 0 ? total / windows : 1.0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: psnr-y4m [--skip-luma-rows N] [--skip-chroma-rows N] SOURCE.y4m "
                 "DECODED.y4m\n"
                 "Prints: frames <source> <decoded> <compared> psnr <Y> <Cb> <Cr> ssim <Y>\n");
}

// Takes a whole decimal number from 0 to 4096 and leaves *value untouched on failure. Empty text,
// trailing characters and negatives are refused; an overflowing number comes back from strtol as
// an extreme value and fails the range test.
bool parse_count(const char* text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 4096) return false;
    *value = static_cast<int>(v);
    return true;
}

double psnr_of(double squared_error, double samples) {
    // No samples means that no frame pair was compared.
    if (samples <= 0) return 0.0;
    const double mse = squared_error / samples;
    if (mse <= 0) return PSNR_OF_IDENTICAL;
    // A mean squared error of 1 gives 10 * log10(65025) = 48.13 dB.
    return 10.0 * std::log10(PEAK * PEAK / mse);
}

struct Input {
    std::FILE* file = nullptr;
    Y4mInfo info;
    // Closes the file on every return path of main, including a failed header read; a failed fopen
    // leaves the pointer null.
    ~Input() {
        if (file) std::fclose(file);
    }
};

bool open_input(const char* path, Input* in) {
    in->file = std::fopen(path, "rb");
    if (!in->file) {
        std::fprintf(stderr, "psnr-y4m: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::string error;
    if (!y4m_read_header(in->file, &in->info, &error)) {
        std::fprintf(stderr, "psnr-y4m: %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

// Counts the frames left in a stream without keeping them.
bool count_rest(Input* in, size_t bytes, std::vector<uint8_t>* scratch, long* count,
                const char* path) {
    std::string error;
    while (y4m_read_frame(in->file, scratch, bytes, &error)) ++*count;
    // The loop stops on a false return both at the end of the stream and on a read failure; only a
    // non-empty error tells them apart.
    if (!error.empty()) {
        std::fprintf(stderr, "psnr-y4m: %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int skip_luma = 0, skip_chroma = 0;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given as the last argument has no value, so it falls through to the usage
        // message. A lone "-" is taken as a path.
        if ((arg == "--skip-luma-rows" || arg == "--skip-chroma-rows") && i + 1 < argc) {
            if (!parse_count(argv[++i], arg == "--skip-luma-rows" ? &skip_luma : &skip_chroma)) {
                std::fprintf(stderr, "psnr-y4m: bad row count '%s'\n", argv[i]);
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage();
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) {
        usage();
        return 2;
    }

    Input source, decoded;
    if (!open_input(paths[0], &source) || !open_input(paths[1], &decoded)) return 3;
    const int w = source.info.width, h = source.info.height;
    if (decoded.info.width != w || decoded.info.height != h) {
        std::fprintf(stderr, "psnr-y4m: sizes differ: %dx%d against %dx%d\n", w, h,
                     decoded.info.width, decoded.info.height);
        return 3;
    }
    // Chroma is halved in both directions, rounding up: a 5x3 picture has 3x2 chroma planes.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Leaves at least one row in every plane, so each compared frame adds samples.
    if (skip_luma >= h || skip_chroma >= ch) {
        std::fprintf(stderr, "psnr-y4m: more rows left out than the picture has\n");
        return 2;
    }
    const size_t luma_bytes = static_cast<size_t>(w) * h;
    const size_t chroma_bytes = static_cast<size_t>(cw) * ch;
    const size_t frame_bytes = luma_bytes + 2 * chroma_bytes;
    const Plane planes[3] = {{0, w, h - skip_luma},
                             {luma_bytes, cw, ch - skip_chroma},
                             {luma_bytes + chroma_bytes, cw, ch - skip_chroma}};

    Totals totals;
    std::vector<uint8_t> a, b;
    long source_frames = 0, decoded_frames = 0, compared = 0;
    std::string error_a, error_b;
    for (;;) {
        // Both streams are read before either result is tested, so a frame is counted even when
        // its partner is missing.
        const bool got_a = y4m_read_frame(source.file, &a, frame_bytes, &error_a);
        const bool got_b = y4m_read_frame(decoded.file, &b, frame_bytes, &error_b);
        source_frames += got_a;
        decoded_frames += got_b;
        if (!got_a || !got_b) {
            // Only the longer stream is read on. With 100 source and 98 decoded frames, the loop
            // stops at source frame 99, count_rest adds one more, and the line reads "100 98 98".
            if (got_a && !count_rest(&source, frame_bytes, &a, &source_frames, paths[0])) return 3;
            if (got_b && !count_rest(&decoded, frame_bytes, &b, &decoded_frames, paths[1]))
                return 3;
            break;
        }
        ++compared;
        for (int p = 0; p < 3; ++p) {
            const Plane& pl = planes[p];
            uint64_t sum = 0;
            for (int row = 0; row < pl.height; ++row) {
                const uint8_t* x = a.data() + pl.offset + static_cast<size_t>(row) * pl.width;
                const uint8_t* y = b.data() + pl.offset + static_cast<size_t>(row) * pl.width;
                for (int col = 0; col < pl.width; ++col) {
                    const int d = x[col] - y[col];
                    sum += static_cast<uint64_t>(d * d);
                }
            }
            totals.squared_error[p] += static_cast<double>(sum);
            totals.samples[p] += static_cast<double>(pl.width) * pl.height;
        }
        totals.ssim_sum += plane_ssim(a.data(), b.data(), w, w, planes[0].height);
    }
    // Read failures inside the loop surface here, before anything is printed to stdout; count_rest
    // has already reported its own.
    for (const std::string* e : {&error_a, &error_b})
        if (!e->empty()) {
            std::fprintf(stderr, "psnr-y4m: %s\n", e->c_str());
            return 3;
        }
    std::printf("frames %ld %ld %ld psnr %.2f %.2f %.2f ssim %.4f\n", source_frames, decoded_frames,
                compared, psnr_of(totals.squared_error[0], totals.samples[0]),
                psnr_of(totals.squared_error[1], totals.samples[1]),
                psnr_of(totals.squared_error[2], totals.samples[2]),
                compared > 0 ? totals.ssim_sum / compared : 0.0);
    // Status 4 marks readable streams without a single frame pair; 2 is a bad command line and 3
    // an input problem.
    return compared > 0 ? 0 : 4;
}
