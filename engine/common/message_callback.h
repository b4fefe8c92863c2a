// The host's receiver of a stream's messages.
#pragma once

namespace qv {

// text is the message ("check:14"), title its kind ("err"); both stay valid during the call.
using MessageCallback = void (*)(void* user, const char* text, const char* title);

}  // namespace qv
