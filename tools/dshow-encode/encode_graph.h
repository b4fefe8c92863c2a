// The graph source -> QV MPEG Video Encoder -> file writer, built and run to its end.
#pragma once
#include "tools/dshow-encode/encode_options.h"

// Encodes o.input to o.output; 0 or the exit code, with the messages printed. A failed run
// leaves no output file.
int encode(const Options& o);
