// Test fixtures that open the engine on chosen settings and feed it synthetic frames.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/user_choices.h"

using namespace qv;

namespace qvtest {

// Settings as a host fills them for a preset and TV system, with an I420 input of w x h.
struct StreamSetup {
    UserChoices choices;
    int input_width = 0;
    int input_height = 0;
    EncoderSettings settings;
    SearchOptions options;
};
StreamSetup make_setup(int preset, int tv, int input_width, int input_height, int quality = 0);

// Opens the engine; captures the last "check:N" text reported (empty if none).
int open_engine(StreamSetup* s, std::string* check_text = nullptr);

// A deterministic I420 frame with texture and motion for frame t.
std::vector<uint8_t> synthetic_frame(int width, int height, int t);

// Codes the picture the open engine's records describe, as picture sequencing would, into
// `reconstruction` (empty: not reconstructed).
void code_context_picture(PlaneSet reconstruction);

// Encodes `frames` synthetic frames, finishes, closes; returns the whole stream (empty on error).
std::vector<uint8_t> encode_stream(StreamSetup* s, int frames);

}  // namespace qvtest
