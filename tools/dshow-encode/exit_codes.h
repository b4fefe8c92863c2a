// Exit codes of dshow-encode: one number per kind of failure (0: the stream is complete).
#pragma once

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INPUT = 3;
constexpr int EXIT_ENCODER = 4;
constexpr int EXIT_OUTPUT = 5;
