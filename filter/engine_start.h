// Opening an engine stream from the filter's settings, with a refused open's check kept for the
// host instead of shown.
#pragma once
#include <windows.h>

#include <cstdint>

#include "engine/encoder.h"
#include "filter/qvmpegve.h"

// Why an open was refused: the parameter check's number (0 for a refusal without one) and the
// report's text.
struct OpenRefusal {
    int32_t check = 0;
    char text[320] = {};
};

// Everything a start of streaming takes from the filter.
struct EngineChoices {
    FilterSettings settings = {};
    int32_t coding_mode = QV_CODING_COMPATIBLE;
    qv::StreamOptions options;
};

// Fills the engine's records from the choices and the input header, and opens the stream.
// true on success; false with the refusal filled (the engine stays closed).
bool open_engine_stream(qv::Encoder* encoder, const EngineChoices& choices,
                        const BITMAPINFOHEADER& input, qv::EncoderSettings* settings,
                        qv::SearchOptions* search, OpenRefusal* refusal);

// The same open on a stream of its own, closed again: whether the choices would start.
bool check_engine_choices(const EngineChoices& choices, const BITMAPINFOHEADER& input,
                          OpenRefusal* refusal);

// Copies the refusal's text into a caller's buffer of chars wide characters (cut to fit).
void copy_refusal_text(const OpenRefusal& refusal, WCHAR* text, int32_t chars);
