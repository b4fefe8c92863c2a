// The process's default stream: the operations that take no Encoder. Each is an entry of a
// host's call, so it realigns the stack like the operations it forwards to.
#include "engine/core/encoder_state.h"
#include "engine/core/host_entry.h"
#include "engine/encoder.h"

namespace qv {

ENGINE_ENTRY Encoder* encoder_default() {
    static Encoder stream;
    return &stream;
}

ENGINE_ENTRY int encoder_open(EncoderSettings* settings, const SearchOptions* options) {
    return encoder_open(encoder_default(), settings, options);
}

ENGINE_ENTRY int encoder_encode_frame(EncoderSettings* settings, const uint8_t* data) {
    return encoder_encode_frame(encoder_default(), settings, data);
}

ENGINE_ENTRY void encoder_fetch_output(const uint8_t** data, size_t* length) {
    encoder_fetch_output(encoder_default(), data, length);
}

ENGINE_ENTRY int encoder_finish(EncoderSettings* settings) {
    return encoder_finish(encoder_default(), settings);
}

ENGINE_ENTRY void encoder_close() {
    encoder_close(encoder_default());
}

ENGINE_ENTRY void encoder_set_picture_observer(PictureObserver observer, void* user) {
    encoder_set_picture_observer(encoder_default(), observer, user);
}

ENGINE_ENTRY int encoder_set_coding_mode(int32_t mode) {
    return encoder_set_coding_mode(encoder_default(), mode);
}

}  // namespace qv
