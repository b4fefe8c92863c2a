// Exit codes of engine-encode: one number per kind of outcome.
#pragma once

constexpr int EXIT_DONE = 0;           // the stream is complete (warnings may have been printed)
constexpr int EXIT_USAGE = 2;          // bad option, argument or combination of them
constexpr int EXIT_REFUSED = 3;        // the encoder refused the settings (a parameter check)
constexpr int EXIT_BAD_INPUT = 4;      // the input cannot be read or is damaged
constexpr int EXIT_OUTPUT = 5;         // an output cannot be created or written
constexpr int EXIT_INTERRUPTED = 130;  // stopped by an interrupt; the frames coded so far are kept
