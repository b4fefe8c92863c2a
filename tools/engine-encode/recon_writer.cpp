// Reconstruction output in display order.
#include "recon_writer.h"

#include <cstring>

#include "y4m.h"

using namespace qv;

namespace {

// Puts pictures that arrive in coding order back into display order and writes them as packed
// planes. recon_write_header comes first, as it sets the size by which recon_add crops; recon_add
// then stores each picture in pending and write_ready writes those whose turn has come. A failed
// write sets failed, which stays set, and later pictures are still attempted.
void write_one(ReconWriter* r, const std::vector<uint8_t>& f) {
    const int cw = (r->width + 1) / 2, ch = (r->height + 1) / 2;
    const uint8_t* y = f.data();
    const uint8_t* cb = y + static_cast<size_t>(r->width) * r->height;
    const uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
    if (!y4m_write_frame(r->file, y, cb, cr, r->width, r->height, r->width, cw)) r->failed = true;
}

// Arrivals 0, 3, 1, 2 show the order: 0 is written, 3 waits, 1 and 2 go straight out, and 2 moves
// next to 3, which releases the waiting picture. With all set, gaps are jumped.
void write_ready(ReconWriter* r, bool all) {
    while (!r->pending.empty() && (all || r->pending.begin()->first <= r->next)) {
        write_one(r, r->pending.begin()->second);
        r->next = r->pending.begin()->first + 1;
        r->pending.erase(r->pending.begin());
    }
}

}  // namespace

bool recon_write_header(ReconWriter* r, int width, int height, int rate_num, int rate_den) {
    r->width = width;
    r->height = height;
    if (!y4m_write_header(r->file, width, height, rate_num, rate_den)) r->failed = true;
    return !r->failed;
}

void recon_add(ReconWriter* r, const CodedPicture& p) {
    if (!r->file) return;
    const int cw = (r->width + 1) / 2, ch = (r->height + 1) / 2;
    std::vector<uint8_t> f(static_cast<size_t>(r->width) * r->height +
                           2 * static_cast<size_t>(cw) * ch);
    uint8_t* dst = f.data();
    // The source stride is the coded width p.width, which can exceed the picture width; only the
    // picture's own columns are copied.
    for (int row = 0; row < r->height; ++row, dst += r->width)
        std::memcpy(dst, p.reconstruction.y + static_cast<size_t>(row) * p.width, r->width);
    for (const uint8_t* plane : {p.reconstruction.cb, p.reconstruction.cr})
        for (int row = 0; row < ch; ++row, dst += cw)
            std::memcpy(dst, plane + static_cast<size_t>(row) * (p.width / 2), cw);
    r->pending[p.display_index] = std::move(f);
    write_ready(r, false);
}

void recon_flush(ReconWriter* r) {
    if (r->file) write_ready(r, true);
}
