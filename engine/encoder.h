// The encoder engine's interface: create a stream, open it, encode frames, fetch coded bytes,
// finish, close.
//
// Calling order per stream: encoder_set_input_format, encoder_open, then encoder_encode_frame
// calls each followed by encoder_fetch_output, then encoder_finish and a last
// encoder_fetch_output, then encoder_close. The fetched bytes stay valid only until the next call
// on that stream. Every stream is its own Encoder: several may be open at once, each used from
// one thread at a time. The operations without an Encoder work on the process's default stream.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/common/cpu_limit.h"
#include "engine/common/first_pass.h"
#include "engine/common/message_callback.h"
#include "engine/common/picture_observer.h"
#include "engine/common/settings.h"
#include "engine/common/stream_options.h"

namespace qv {

// The parts of an input bitmap header the engine reads.
struct InputPictureHeader {
    int32_t width = 0;  // negative heights mark top-down RGB bitmaps; absolute values are used
    int32_t height = 0;
    uint32_t compression = 0;  // 0 = uncompressed RGB, else a FOURCC
    int32_t bits_per_pixel = 0;
};

constexpr uint32_t make_fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t FOURCC_YUY2 = make_fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t FOURCC_UYVY = make_fourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t FOURCC_YV12 = make_fourcc('Y', 'V', '1', '2');
constexpr uint32_t FOURCC_I420 = make_fourcc('I', '4', '2', '0');
constexpr uint32_t FOURCC_IYUV = make_fourcc('I', 'Y', 'U', 'V');

// Bytes one input frame occupies in an input format (an InputFormat code), rows packed without
// padding; 0 for an unknown format or a size beyond the engine's limits.
int64_t input_frame_bytes(int format, int width, int height);

// The library's version, "major.minor.patch"; engine/version.h has the headers' as
// QV_VERSION_STRING, so a host can tell the two apart.
const char* encoder_version();

// One stream's encoder state; hosts hold it only through these operations.
struct Encoder;

// A closed stream; null when memory is short. Destroying closes it first.
Encoder* encoder_create();
void encoder_destroy(Encoder* encoder);

// Sets the settings' input size and format from the header; -1 for a format the engine does not
// take or a size beyond its limits. Reads no stream state.
int encoder_set_input_format(const InputPictureHeader* header, EncoderSettings* settings);

int encoder_open(Encoder* encoder, EncoderSettings* settings, const SearchOptions* options);
int encoder_encode_frame(Encoder* encoder, EncoderSettings* settings, const uint8_t* data);
void encoder_fetch_output(Encoder* encoder, const uint8_t** data, size_t* length);
int encoder_finish(Encoder* encoder, EncoderSettings* settings);
void encoder_close(Encoder* encoder);

// Optional observer of every coded picture of the stream with its figures and reconstruction
// (B pictures are rebuilt for it from prediction and residual). It takes effect at the next
// encoder_open and stays for later streams of the same Encoder; null removes it from then on.
void encoder_set_picture_observer(Encoder* encoder, PictureObserver observer, void* user);

// Receives the stream's messages: a refused open's reason, such as "check:14" for a parameter
// check (title "err"). The callback runs on the thread of the call that refuses. It takes effect
// at once and stays for later streams of the same Encoder; null (also a new Encoder's) writes
// each message and a line break to standard error instead.
void encoder_set_message_callback(Encoder* encoder, MessageCallback callback, void* user);

// The coding mode (a CodingMode value) of the streams the Encoder opens from now on: -1 for an
// unknown value, which changes nothing. A new Encoder codes compatibly.
int encoder_set_coding_mode(Encoder* encoder, int32_t mode);

// The per-stream options of the streams the Encoder opens from now on (a copy is kept); -1 for a
// null record, which changes nothing. A new Encoder has the defaults.
int encoder_set_stream_options(Encoder* encoder, const StreamOptions* options);

// The field order (a FieldOrder value) of the next frame given to encoder_encode_frame, in a
// stream coded as an interlaced sequence (StreamOptions::field_order; other streams ignore it):
// a progressive frame is coded as one (progressive_frame 1), the others in their own order. -1
// for an unknown value or a stream that is not open, which changes nothing.
int encoder_set_frame_field_order(Encoder* encoder, int32_t field_order);

// Asks for a closed GOP with a sequence header at the next frame given to encoder_encode_frame,
// which becomes its I picture, shown first in it (a chapter point). -1 when the stream is not
// open or plans no adaptive GOPs (compatible coding, or a rate too low for an I picture
// anywhere); the request then changes nothing.
int encoder_force_gop(Encoder* encoder);

// A second pass: the pictures of the first pass in coding order (as the picture observer saw
// them: type, display fields, bits, mean quantiser) and the bits the stream is to have. The
// next open distributes them by each picture's complexity within the peak and the buffer
// (variable rate only; refused otherwise or when the size is out of reach). The pictures are
// copied and kept for later opens; a count of 0 removes them. -1 for bad arguments or short
// memory, which changes nothing. The host checks that the second pass codes the same pictures.
int encoder_set_first_pass(Encoder* encoder, const FirstPassPicture* pictures, int64_t count,
                           double target_bits);

// Figures of a stream as its last open derived them.
struct StreamInfo {
    int32_t width = 0;  // sequence header sizes
    int32_t height = 0;
    int32_t coded_width = 0;  // rounded up to whole macroblocks
    int32_t coded_height = 0;
    int32_t frame_rate_code = 0;
    double frame_rate = 0;  // pictures per second
    double bit_rate = 0;
    int32_t mpeg1_syntax = 0;
    int64_t vbv_buffer_bits = 0;  // the decoder buffer the sequence header declares
    // The part of the picture the source covers (luminance samples); black bands around it.
    int32_t active_x = 0;
    int32_t active_y = 0;
    int32_t active_width = 0;
    int32_t active_height = 0;
    int64_t frames_received = 0;
    int64_t pictures_coded = 0;
    // Fields the coded pictures are shown for (3 for a picture that repeats one): the stream's
    // display time is fields_coded / (2 * frame_rate).
    int64_t fields_coded = 0;
    // The number of the parameter check that refused the last open (engine/parameter_checks.h);
    // 0 when it passed them all or was refused otherwise.
    int32_t refused_check = 0;
    int32_t adaptive_gop = 0;  // picture types follow the content; encoder_force_gop works
    int32_t rate_control = 0;  // the RateControlMode coded (MPEG-1 and compatible coding: CBR)
    double max_bit_rate = 0;   // the peak the sequence header declares (CBR: bit_rate)
    // A second pass: the least and most bits its first pass's pictures can be coded in (also
    // after an open refused for a size out of reach).
    double plan_least_bits = 0;
    double plan_most_bits = 0;
    int64_t scene_cuts = 0;    // GOPs the plan opened at a scene cut
    int64_t forced_gops = 0;   // GOPs opened where the host asked
};
// Fills info from the last open, also a refused one (so a host can say what was refused; zeros
// before any open). Returns 0 when the stream is open, else -1.
int encoder_stream_info(const Encoder* encoder, StreamInfo* info);

// The process's default stream and the operations on it.
Encoder* encoder_default();
int encoder_open(EncoderSettings* settings, const SearchOptions* options);
int encoder_encode_frame(EncoderSettings* settings, const uint8_t* data);
void encoder_fetch_output(const uint8_t** data, size_t* length);
int encoder_finish(EncoderSettings* settings);
void encoder_close();
void encoder_set_picture_observer(PictureObserver observer, void* user);
int encoder_set_coding_mode(int32_t mode);

}  // namespace qv
