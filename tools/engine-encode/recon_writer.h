// Writes the encoder's reconstructed pictures as YUV4MPEG2, in display order, cropped to the
// picture size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "engine/common/picture_observer.h"

struct ReconWriter {
    std::FILE* file = nullptr;
    int width = 0, height = 0;
    int next = 0;  // display index expected next
    bool failed = false;
    std::map<int, std::vector<uint8_t>> pending;
};

bool recon_write_header(ReconWriter* r, int width, int height, int rate_num, int rate_den);
// Keeps the picture until every earlier one has been written.
void recon_add(ReconWriter* r, const qv::CodedPicture& p);
// Writes what is still waiting (pictures whose predecessors never came, at the stream's end).
void recon_flush(ReconWriter* r);
