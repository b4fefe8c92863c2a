// Summary figures of a run: pictures by type, bytes and bit rate, quantisers, buffer, speed.
#include "run_summary.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Reduces the picture log and the run's figures to totals and prints them as text. summarise does
// the counting without output, and print_summary formats its result together with the PSNR sums
// from the log. print_progress stands apart and works only from the numbers it is given. Divisors
// that may be zero are tested first, so an empty run prints zeros or leaves the item out.
constexpr const char* TYPE_NAMES[4] = {"?", "I", "P", "B"};

// Display time of a number of fields at the stream's frame rate.
double video_seconds(int64_t fields, double frame_rate) {
    return static_cast<double>(fields) / (2.0 * frame_rate);
}

void print_quantisers(std::FILE* f, const SummaryTotals& t) {
    std::fprintf(f, "engine-encode:   average quantiser_scale_code:");
    // Index 0, the pictures of unknown type, is not printed; types without pictures are skipped,
    // which also avoids dividing by zero.
    for (int type = 1; type <= 3; ++type)
        if (t.by_type[type])
            std::fprintf(f, " %s %.2f", TYPE_NAMES[type], t.quantiser_sum[type] / t.by_type[type]);
    std::fputc('\n', f);
}

void print_psnr(std::FILE* f, const PictureLog& log) {
    if (!log.measure_psnr) return;
    if (log.samples[0] <= 0) {
        std::fprintf(f, "engine-encode:   PSNR: no picture measured\n");
        return;
    }
    std::fprintf(f, "engine-encode:   PSNR Y %.2f dB, Cb %.2f dB, Cr %.2f dB\n",
                 psnr_of(log.squared_error[0], log.samples[0]),
                 psnr_of(log.squared_error[1], log.samples[1]),
                 psnr_of(log.squared_error[2], log.samples[2]));
}

// The most bits any run of one second's pictures in display order holds (the whole stream when
// it is shorter).
double peak_second_bits(const PictureLog& log, double frame_rate) {
    const std::vector<uint64_t> sums = picture_log_second_bits(log, frame_rate);
    uint64_t most = 0;
    for (const uint64_t s : sums) most = std::max(most, s);
    return static_cast<double>(most);
}

void print_rate_control(std::FILE* f, const RunFigures& run, const SummaryTotals& t) {
    std::fprintf(f, "engine-encode:   rate control %s", run.variable_rate ? "VBR" : "CBR");
    if (run.pass > 0) std::fprintf(f, ", pass %d of 2", run.pass);
    std::fprintf(f, ": average %.0f bit/s, peak %.0f bit/s over one second", t.actual_bit_rate,
                 t.peak_bit_rate);
    if (run.variable_rate) std::fprintf(f, " (at most %.0f declared)", run.max_bit_rate);
    std::fputc('\n', f);
}

}  // namespace

SummaryTotals summarise(const PictureLog& log, const RunFigures& run) {
    SummaryTotals t;
    t.pictures = static_cast<int>(log.records.size());
    t.lowest_fullness = log.records.empty() ? 0 : log.records.front().vbv_fullness;
    for (const PictureRecord& r : log.records) {
        const int type = r.type >= 1 && r.type <= 3 ? r.type : 0;
        ++t.by_type[type];
        t.quantiser_sum[type] += r.average_quantiser;
        t.lowest_fullness = std::min(t.lowest_fullness, r.vbv_fullness);
        t.emergency += r.emergency ? 1 : 0;
    }
    if (run.frame_rate > 0) t.video_seconds = video_seconds(log.fields, run.frame_rate);
    if (t.video_seconds > 0) t.actual_bit_rate = run.bytes * 8.0 / t.video_seconds;
    t.peak_bit_rate = peak_second_bits(log, run.frame_rate);
    return t;
}

void print_summary(std::FILE* f, const PictureLog& log, const RunFigures& run) {
    const SummaryTotals t = summarise(log, run);
    std::fprintf(
        f,
        "engine-encode: %lld frames read, %d pictures coded (I %d, P %d, B %d), %.2f s of video\n",
        static_cast<long long>(run.frames_read), t.pictures, t.by_type[1], t.by_type[2],
        t.by_type[3], t.video_seconds);
    std::fprintf(
        f, "engine-encode:   %llu bytes, %.0f bit/s (asked for %.0f, %+.1f %%)\n",
        static_cast<unsigned long long>(run.bytes), t.actual_bit_rate, run.asked_bit_rate,
        run.asked_bit_rate > 0 ? 100.0 * (t.actual_bit_rate / run.asked_bit_rate - 1) : 0.0);
    print_rate_control(f, run, t);
    print_quantisers(f, t);
    std::fprintf(f,
                 "engine-encode:   lowest VBV fullness %lld bits (%.1f %% of %lld), emergency rate "
                 "path in %d pictures\n",
                 static_cast<long long>(t.lowest_fullness),
                 run.vbv_buffer_bits > 0 ? 100.0 * t.lowest_fullness / run.vbv_buffer_bits : 0.0,
                 static_cast<long long>(run.vbv_buffer_bits), t.emergency);
    print_psnr(f, log);
    std::fprintf(f, "engine-encode:   %.2f s, %.1f frames/s\n", run.seconds,
                 run.seconds > 0 ? run.frames_read / run.seconds : 0.0);
}

void print_progress(std::FILE* f, int64_t frames, int pictures, uint64_t bytes, double seconds,
                    int64_t fields, double frame_rate) {
    const double video = frame_rate > 0 ? video_seconds(fields, frame_rate) : 0;
    std::fprintf(f, "\rframes %lld  pictures %d  %.1f fps  %.0f kbit/s  ",
                 static_cast<long long>(frames), pictures, seconds > 0 ? frames / seconds : 0.0,
                 video > 0 ? bytes * 8.0 / video / 1000 : 0.0);
    std::fflush(f);
}
