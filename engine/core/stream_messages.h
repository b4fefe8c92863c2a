// A stream's messages to its host: a refused open's reason.
#pragma once

namespace qv {

struct Encoder;

// Hands the text to the Encoder's message callback, or with none writes it and a line break to
// standard error.
void stream_message(const Encoder* ctx, const char* text);

}  // namespace qv
