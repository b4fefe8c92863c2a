// Cutting the coded stream at picture boundaries by its start codes.
#include "filter/picture_packets.h"

namespace {

constexpr uint8_t PICTURE_START = 0x00;
constexpr uint8_t SEQUENCE_HEADER = 0xB3;
constexpr uint8_t GROUP_START = 0xB8;
// Bytes of a header read after its start code's four: the picture header's temporal reference
// and type, the GOP header's time code and closed_gop flag.
constexpr size_t PICTURE_FIELDS = 2;
constexpr size_t GROUP_FIELDS = 4;
constexpr uint8_t CLOSED_GOP_BIT = 0x40;  // in the GOP header's fourth byte

bool opens_unit(uint8_t code) {
    return code == PICTURE_START || code == SEQUENCE_HEADER || code == GROUP_START;
}

}  // namespace

void PicturePackets::Append(const uint8_t* bytes, size_t length) {
    m_pending.insert(m_pending.end(), bytes, bytes + length);
    Scan();
}

void PicturePackets::StartUnit() {
    m_picture = false;
    m_sequence = false;
    m_closedGop = false;
    m_unitEnd = 0;
}

void PicturePackets::Scan() {
    const std::vector<uint8_t>& b = m_pending;
    while (m_unitEnd == 0 && m_scanned + 4 <= b.size()) {
        const size_t p = m_scanned;
        if (b[p] != 0 || b[p + 1] != 0 || b[p + 2] != 1) {
            m_scanned++;
            continue;
        }
        const uint8_t code = b[p + 3];
        if (m_picture && opens_unit(code) && p > 0) {
            m_unitEnd = p;  // the next unit starts here; read again once this one has gone
            return;
        }
        if (code == PICTURE_START) {
            if (p + 4 + PICTURE_FIELDS > b.size()) return;  // its fields have not come yet
            const int64_t temporal_reference = (b[p + 4] << 2) | (b[p + 5] >> 6);
            m_display = m_gopBase + temporal_reference;
            m_gopPictures++;
            m_picture = true;
        } else if (code == SEQUENCE_HEADER) {
            m_sequence = true;
        } else if (code == GROUP_START) {
            if (p + 4 + GROUP_FIELDS > b.size()) return;
            m_closedGop = (b[p + 7] & CLOSED_GOP_BIT) != 0;
            m_gopBase += m_gopPictures;
            m_gopPictures = 0;
        }
        m_scanned = p + 4;
    }
}

bool PicturePackets::Next(PicturePacket* packet) {
    if (m_unitEnd == 0) return false;
    packet->bytes.assign(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(m_unitEnd));
    packet->sync_point = m_sequence || m_closedGop;
    packet->display_index = m_display;
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(m_unitEnd));
    m_scanned = 0;
    StartUnit();
    Scan();
    return true;
}

bool PicturePackets::Rest(PicturePacket* packet) {
    if (Next(packet)) return true;
    if (m_pending.empty()) return false;
    packet->bytes.swap(m_pending);
    packet->sync_point = m_picture && (m_sequence || m_closedGop);
    packet->display_index = m_display;
    Reset();
    return true;
}

void PicturePackets::Reset() {
    m_pending.clear();
    m_scanned = 0;
    StartUnit();
    m_display = 0;
    m_gopBase = 0;
    m_gopPictures = 0;
}
