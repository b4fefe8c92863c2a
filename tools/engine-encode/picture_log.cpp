// Per-picture records from the picture observer, PSNR against the input, and their CSV.
#include "picture_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace qv;

namespace {

constexpr double PSNR_CAP = 100.0;
constexpr double PEAK_SQUARED = 255.0 * 255.0;

double plane_error(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int w, int h) {
    double sum = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int d =
                a[static_cast<size_t>(r) * a_stride + c] - b[static_cast<size_t>(r) * b_stride + c];
            sum += d * d;
        }
    return sum;
}

void measure(PictureLog* log, const CodedPicture& p, const std::vector<uint8_t>& src,
             PictureRecord* rec) {
    const int w = log->width, h = log->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* planes[3] = {
        src.data(), src.data() + static_cast<size_t>(w) * h,
        src.data() + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch};
    const uint8_t* coded[3] = {p.reconstruction.y, p.reconstruction.cb, p.reconstruction.cr};
    for (int i = 0; i < 3; ++i) {
        const int pw = i ? cw : w;
        // The rows the engine blanks stay out of the measure.
        const int ph = i ? ch - (log->blanked_rows + 1) / 2 : h - log->blanked_rows;
        if (ph <= 0) continue;
        const double e = plane_error(planes[i], pw, coded[i], i ? p.width / 2 : p.width, pw, ph);
        const double n = static_cast<double>(pw) * ph;
        rec->psnr[i] = psnr_of(e, n);
        log->squared_error[i] += e;
        log->samples[i] += n;
    }
    rec->has_psnr = true;
}

}  // namespace

double psnr_of(double squared_error, double samples) {
    if (samples <= 0) return 0;
    if (squared_error <= 0) return PSNR_CAP;
    return std::fmin(PSNR_CAP, 10.0 * std::log10(PEAK_SQUARED * samples / squared_error));
}

void picture_log_feed(PictureLog* log, const SourceFrame& frame) {
    if (!log->measure_psnr) return;
    // Keys count up from 0, so they match display_index only if every frame is fed once and in
    // order.
    log->sources[log->fed++] = frame;
    log->newest = frame;
}

void picture_log_observe(void* user, const CodedPicture& p) {
    auto* log = static_cast<PictureLog*>(user);
    PictureRecord rec;
    rec.coding_index = static_cast<int>(log->records.size());
    rec.display_index = p.display_index;
    rec.type = p.picture_coding_type;
    rec.bits = p.bits;
    rec.average_quantiser = p.average_quantiser;
    rec.vbv_fullness = p.vbv_fullness;
    rec.emergency = p.emergency != 0;
    rec.display_fields = p.display_fields;
    rec.mean_quantiser = p.mean_quantiser;
    log->fields += p.display_fields;
    if (log->measure_psnr) {
        // The final anchor of a stream is shown later than it was fed: it carries the newest frame.
        const auto it = log->sources.find(p.display_index);
        const SourceFrame src = it != log->sources.end() ? it->second : log->newest;
        if (src) measure(log, p, *src, &rec);
        if (it != log->sources.end()) log->sources.erase(it);
    }
    log->records.push_back(rec);
    recon_add(&log->recon, p);
}

std::vector<uint64_t> picture_log_second_bits(const PictureLog& log, double frame_rate) {
    std::vector<uint64_t> bits(log.records.size(), 0);
    for (const PictureRecord& r : log.records)
        if (r.display_index >= 0 && static_cast<size_t>(r.display_index) < bits.size())
            bits[static_cast<size_t>(r.display_index)] += r.bits;
    const size_t window = std::max<size_t>(1, static_cast<size_t>(std::lround(frame_rate)));
    std::vector<uint64_t> sums(bits.size(), 0);
    uint64_t sum = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        sum += bits[i];
        if (i >= window) sum -= bits[i - window];
        sums[i] = sum;
    }
    return sums;
}

bool picture_log_write_csv(const PictureLog& log, const StatsContext& run, std::FILE* f) {
    bool ok = std::fputs(
                  "display_index,coding_index,type,bits,average_quantiser,"
                  "vbv_fullness_bits,emergency,psnr_y,psnr_cb,psnr_cr,display_fields,"
                  "rate_mode,pass,second_bits\n",
                  f) >= 0;
    const std::vector<uint64_t> second = picture_log_second_bits(log, run.frame_rate);
    const char* mode = run.variable_rate ? "vbr" : "cbr";
    for (const PictureRecord& r : log.records) {
        const char type = r.type == 1 ? 'I' : r.type == 2 ? 'P' : 'B';
        char psnr[64] = ",,";
        if (r.has_psnr)
            std::snprintf(psnr, sizeof psnr, "%.3f,%.3f,%.3f", r.psnr[0], r.psnr[1], r.psnr[2]);
        const size_t d = static_cast<size_t>(r.display_index);
        const unsigned long long window = d < second.size() ? second[d] : 0;
        ok =
            std::fprintf(f, "%d,%d,%c,%llu,%.3f,%lld,%d,%s,%d,%s,%d,%llu\n", r.display_index,
                         r.coding_index, type, static_cast<unsigned long long>(r.bits),
                         r.average_quantiser, static_cast<long long>(r.vbv_fullness),
                         r.emergency ? 1 : 0, psnr, r.display_fields, mode, run.pass, window) > 0 &&
            ok;
    }
    return ok;
}
