// The saved settings block: a fixed header and the records in their interface layout.
#include "filter/persisted_settings.h"

#include <cstring>

#include "filter/stream_choices.h"

namespace {

constexpr uint8_t MAGIC[4] = {'Q', 'V', 'M', 'E'};
constexpr uint32_t VERSION = 1;
// 208 + 4 + 64 = 276 bytes, so a whole block with its 12-byte header is 288. Changing the size of
// either record changes the format.
constexpr size_t PAYLOAD_BYTES =
    sizeof(FilterSettings) + sizeof(int32_t) + sizeof(EncoderStreamOptions);

// Lowest byte first by shifting, whatever the host's byte order: 276 (0x114) is stored as 14 01 00
// 00.
void put_u32(std::vector<uint8_t>* b, uint32_t v) {
    for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Copies the object's memory as it stands, so T must be trivially copyable and hold no pointers.
template <class T>
void put(std::vector<uint8_t>* b, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    b->insert(b->end(), p, p + sizeof(T));
}

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

size_t persisted_block_bytes() {
    return PERSISTED_HEADER_BYTES + PAYLOAD_BYTES;
}

// Checks nothing: the caller must have all 12 header bytes in hand.
uint32_t persisted_payload_bytes(const uint8_t* header) {
    return get_u32(header + 8);
}

std::vector<uint8_t> persisted_block(const PersistedSettings& p) {
    std::vector<uint8_t> b(MAGIC, MAGIC + 4);
    put_u32(&b, VERSION);
    put_u32(&b, static_cast<uint32_t>(PAYLOAD_BYTES));
    // The order of these three must match the copies in read_persisted_block.
    put(&b, p.settings);
    put(&b, p.coding_mode);
    put(&b, p.options);
    return b;
}

bool read_persisted_block(const uint8_t* bytes, size_t length, PersistedSettings* out) {
    if (!bytes || length < PERSISTED_HEADER_BYTES || std::memcmp(bytes, MAGIC, 4) != 0)
        return false;
    const uint32_t version = get_u32(bytes + 4);
    const uint32_t payload = persisted_payload_bytes(bytes);
    // The length test above keeps this subtraction from wrapping below zero. Bytes after the
    // stated payload are ignored.
    if (version < VERSION || payload < PAYLOAD_BYTES || payload > length - PERSISTED_HEADER_BYTES)
        return false;
    PersistedSettings p;
    const uint8_t* at = bytes + PERSISTED_HEADER_BYTES;
    // Copied rather than cast, since the bytes may have any alignment.
    std::memcpy(&p.settings, at, sizeof p.settings);
    at += sizeof p.settings;
    std::memcpy(&p.coding_mode, at, sizeof p.coding_mode);
    at += sizeof p.coding_mode;
    std::memcpy(&p.options, at, sizeof p.options);
    // Only the mode and the options are checked; the settings record is taken with any values.
    if (p.coding_mode != QV_CODING_COMPATIBLE && p.coding_mode != QV_CODING_ENHANCED) return false;
    if (!stream_options_valid(p.options)) return false;
    *out = p;
    return true;
}

std::wstring block_to_hex(const std::vector<uint8_t>& block) {
    static const wchar_t DIGITS[] = L"0123456789abcdef";
    std::wstring text;
    for (uint8_t v : block) {
        text += DIGITS[v >> 4];
        text += DIGITS[v & 15];
    }
    return text;
}

// The block is cleared first, so after a bad digit it holds the bytes decoded up to there. Empty
// text gives an empty block and true.
bool hex_to_block(const wchar_t* text, std::vector<uint8_t>* block) {
    if (!text) return false;
    block->clear();
    for (; text[0] && text[1]; text += 2) {
        const int hi = hex_digit(text[0]), lo = hex_digit(text[1]);
        if (hi < 0 || lo < 0) return false;
        block->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    // An odd digit count ends the loop with one character left, which gives false: "515" decodes
    // 0x51, then fails.
    return text[0] == L'\0';
}
