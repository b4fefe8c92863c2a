// The encoding loop: frames in, frame-rate conversion by time stamps, coded bytes out.
#include "encode_run.h"

#include <chrono>
#include <memory>

#include "engine/encoder.h"
#include "engine/frame_timing.h"
#include "file_system.h"
#include "interrupt.h"

using namespace qv;

namespace {

// Turns input frames into coded bytes. encode_frames reads a frame, works out from the time stamps
// how often to feed it to the engine, and drains the engine's output to the stream file after each
// feed. finish_stream must follow it, because pictures may still be queued and their bytes arrive
// only then. Both report through the shared EncodeRun: byte and time figures, how the input ended,
// and a write_failed flag that stops the loop.
constexpr double PROGRESS_INTERVAL_SECONDS = 0.25;

using Clock = std::chrono::steady_clock;

void drain(EncodeRun* run) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    encoder_fetch_output(&data, &length);
    // A short write, as on a full disk, only raises the flag; the caller's loop stops on it and
    // commit_outputs later drops the files.
    if (length && std::fwrite(data, 1, length, run->stream.file) != length)
        run->write_failed = true;
    run->figures.bytes += length;
}

// Pictures due for input frame k: as many as the stream's rate puts into the time up to the
// end of the frame (the next frame's start). Without a known input rate, or with pulldown
// (whose repeated fields fill the time), every frame is one.
int pictures_due(const EncodeRun& run, int64_t k, double stream_rate, int64_t emitted) {
    const FrameSource& s = run.source;
    if (s.rate_num <= 0 || run.plan.stream_options.pulldown != PULLDOWN_NONE) return 1;
    return frames_due(frame_start_time(k + 1, s.rate_num, s.rate_den), 0, stream_rate, emitted);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A mixed source's frame by its I parameter: t/T top field first, b/B bottom first, 1/2/3 a
// progressive frame; none (or another) takes the stream's order.
int32_t frame_field_order(char presentation) {
    switch (presentation) {
        case 't':
        case 'T':
            return FIELD_ORDER_TOP_FIRST;
        case 'b':
        case 'B':
            return FIELD_ORDER_BOTTOM_FIRST;
        case '1':
        case '2':
        case '3':
            return FIELD_ORDER_PROGRESSIVE;
        default:
            return FIELD_ORDER_TOP_FIRST;
    }
}

}  // namespace

void encode_frames(EncodeRun* run) {
    StreamInfo stream;
    encoder_stream_info(encoder_default(), &stream);
    const bool progress = !run->options.quiet && stderr_is_terminal();
    const Clock::time_point start = Clock::now();
    double last_progress = 0;
    std::vector<uint8_t> frame;
    int64_t emitted = 0;
    const std::vector<int64_t>& forced = run->plan.forced_frames;
    size_t next_forced = 0;
    for (;;) {
        run->ended = frame_source_read(&run->source, &frame, &run->input_error);
        if (run->ended != ReadResult::FRAME) break;
        const int due = pictures_due(*run, run->source.frames_read - 1, stream.frame_rate, emitted);
        SourceFrame shared;
        if (run->log.measure_psnr && due > 0)
            shared = std::make_shared<const std::vector<uint8_t>>(frame);
        // An interrupt also ends a long repetition of one frame, after its first picture: every
        // frame read is in the stream.
        int i = 0;
        for (; i < due && !run->write_failed && (i == 0 || !interrupt_requested()); ++i) {
            picture_log_feed(&run->log, shared);
            const int64_t picture = emitted + i;
            while (next_forced < forced.size() && forced[next_forced] < picture) ++next_forced;
            // The first picture opens a GOP anyway.
            if (next_forced < forced.size() && forced[next_forced] == picture && picture > 0)
                encoder_force_gop(encoder_default());
            if (run->plan.frame_field_orders)
                encoder_set_frame_field_order(encoder_default(),
                                              frame_field_order(run->source.frame_interlace));
            encoder_encode_frame(&run->plan.settings, frame.data());
            drain(run);
        }
        emitted += i;
        if (run->write_failed) break;
        const double now = seconds_since(start);
        if (progress && now - last_progress >= PROGRESS_INTERVAL_SECONDS) {
            print_progress(stderr, run->source.frames_read,
                           static_cast<int>(run->log.records.size()), run->figures.bytes, now,
                           run->log.fields, stream.frame_rate);
            last_progress = now;
        }
    }
    if (progress) std::fputc('\n', stderr);
    run->figures.frames_read = run->source.frames_read;
    run->figures.seconds = seconds_since(start);
}

void finish_stream(EncodeRun* run) {
    const Clock::time_point start = Clock::now();
    // Without a frame there is no stream to end (the run then fails for want of frames).
    StreamInfo stream;
    encoder_stream_info(encoder_default(), &stream);
    if (stream.frames_received > 0) {
        encoder_finish(&run->plan.settings);
        drain(run);
    }
    encoder_close();
    recon_flush(&run->log.recon);
    run->figures.seconds += seconds_since(start);
}
