// The parts dshow-encode builds its graph from: the encoder, the sources, a filter's pins.
#pragma once
#include <strmif.h>
#include <windows.h>

#include <string>

#include "tools/dshow-encode/encode_options.h"

std::wstring widen(const std::string& s);
// The filter's first pin of the direction, counted; null if it has none.
IPin* pin_of(IBaseFilter* filter, PIN_DIRECTION wanted);
// The registered encoder, or the one of the module file given.
HRESULT create_encoder(const std::string& module, IBaseFilter** encoder);
// The platform's File Source and AVI Splitter; returns the splitter's first output pin.
HRESULT add_avi_source(IGraphBuilder* graph, const std::string& path, IPin** video);
// True for the inputs our own frame source pushes: the test pattern and Y4M files.
bool is_frame_source_input(const std::string& input);
// Our frame source of the test pattern or a Y4M file; 0 or the exit code, with the message
// printed.
int add_frame_source(IGraphBuilder* graph, const Options& o, IPin** video);
