// libFuzzer target: the YUV4MPEG2 reader on any bytes: the header, then the frames it declares.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/settings.h"
#include "tools/engine-encode/y4m.h"

namespace {

// Frames larger than this are not read: the reader's own limit, the largest input picture, is
// only a size to allocate, not a path to explore.
constexpr size_t MAX_FRAME_BYTES = size_t{1} << 22;
constexpr int MAX_FRAMES = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::FILE* f = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
    if (!f) return 0;
    Y4mInfo info;
    std::string error;
    if (y4m_read_header(f, &info, &error)) {
        // A header that reads gives a usable picture size and, if any, a usable rate.
        if (info.width <= 0 || info.height <= 0 || info.width > qv::INPUT_MAX_DIMENSION ||
            info.height > qv::INPUT_MAX_DIMENSION)
            __builtin_trap();
        if (info.rate_num != 0 && (info.rate_num < 0 || info.rate_den <= 0)) __builtin_trap();
        frame_rate_code_for(info.rate_num, info.rate_den);
        const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
        const size_t frame_bytes = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        std::vector<uint8_t> frame;
        bool cut = false;
        for (int i = 0; frame_bytes <= MAX_FRAME_BYTES && i < MAX_FRAMES; ++i) {
            if (!y4m_read_frame(f, &frame, frame_bytes, &error, &cut)) break;
            if (frame.size() != frame_bytes) __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();  // every refusal says why
    }
    std::fclose(f);
    return 0;
}
