// A stream's messages to its host, through its own callback or to standard error.
#include "engine/core/stream_messages.h"

#include <cstdio>

#include "engine/core/encoder_state.h"

namespace qv {

namespace {
constexpr char MESSAGE_TITLE[] = "err";
}

void stream_message(const Encoder* ctx, const char* text) {
    if (ctx->message_callback) {
        ctx->message_callback(ctx->message_user, text, MESSAGE_TITLE);
        return;
    }
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

}  // namespace qv
