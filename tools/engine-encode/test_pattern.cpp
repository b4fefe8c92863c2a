// Test pattern: a panning textured background, a moving disc and bars, and a scene cut.
#include "test_pattern.h"

#include <cmath>
#include <cstdlib>

namespace {

// Computes synthetic I420 frames from nothing but size, frame number and cut position, so a frame
// comes out the same whenever it is asked for. test_pattern_frame layers the luma as texture, disc
// and bars, each over the last, then fills the chroma with slow waves. clamp8 guards each stored
// sample.
uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Deterministic texture value at (x, y) for a scene.
int texture(int x, int y, int scene) {
    const int checker = ((x >> 3) ^ (y >> 3)) & 1 ? 40 : -40;
    const double ripple = 30 * std::sin(x * 0.11 + scene) * std::cos(y * 0.07 - scene);
    // Unsigned arithmetic lets the hash wrap; its top five bits, 0 to 31, become grain from -16 to
    // 15.
    const int grain = static_cast<int>((static_cast<uint32_t>(x * 73856093u ^ y * 19349663u) >> 27)) - 16;
    return 128 + checker / (scene + 1) + static_cast<int>(ripple) + grain;
}

}  // namespace

void test_pattern_frame(int width, int height, int t, int cut_frame, std::vector<uint8_t>* frame) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    frame->resize(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = frame->data();
    uint8_t* cb = y + static_cast<size_t>(width) * height;
    uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
    // The frame numbered cut_frame is already the first of the new scene.
    const int scene = t >= cut_frame ? 1 : 0;
    // Background pans right and down; the disc moves on a circle; bars sweep left.
    const int pan_x = scene ? -2 * t : 3 * t, pan_y = scene ? t : t / 2;
    // One turn takes 2 pi / 0.08, about 79 frames. Offset and radius reach at most 0.45 of a side,
    // so the disc stays inside the picture.
    const double disc_x = width * (0.5 + 0.3 * std::cos(t * 0.08));
    const double disc_y = height * (0.5 + 0.3 * std::sin(t * 0.08));
    const double radius = std::min(width, height) * 0.15;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            int v = texture(c + pan_x, r + pan_y, scene);
            const double dx = c - disc_x, dy = r - disc_y;
            // Brightness falls by one per pixel from the centre; on very large pictures this goes
            // below 0 and needs the clamp.
            if (dx * dx + dy * dy < radius * radius) v = 230 - static_cast<int>(std::hypot(dx, dy));
            // Bars are 24 pixels wide, repeat every 216 and move 5 per frame.
            if (((c + 5 * t) / 24) % 9 == 0) v = scene ? 30 : 220;
            y[static_cast<size_t>(r) * width + c] = clamp8(v);
        }
    }
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            // The pan is halved to match the half-size chroma planes.
            const int u = 128 + static_cast<int>(60 * std::sin((c + pan_x / 2) * 0.05 + scene * 2));
            const int v = 128 + static_cast<int>(60 * std::cos((r + pan_y / 2) * 0.04 - scene));
            cb[static_cast<size_t>(r) * cw + c] = clamp8(u);
            cr[static_cast<size_t>(r) * cw + c] = clamp8(v);
        }
    }
}
