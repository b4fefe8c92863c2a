// The filter's saved settings: the settings record, the coding mode and the stream options in one
// versioned block, as graph files and property bags keep them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filter/qvmpegve.h"

struct PersistedSettings {
    FilterSettings settings = {};
    int32_t coding_mode = QV_CODING_COMPATIBLE;
    EncoderStreamOptions options = {};
};

// The block: "QVME", the version, the payload's byte count, then the payload.
std::vector<uint8_t> persisted_block(const PersistedSettings& p);
// Reads a block of this or a later version (whose additions are skipped); false for anything
// else or for values out of range, leaving out unchanged.
bool read_persisted_block(const uint8_t* bytes, size_t length, PersistedSettings* out);
// Bytes of a block header and of this version's block.
constexpr size_t PERSISTED_HEADER_BYTES = 12;
size_t persisted_block_bytes();
// The payload's byte count that a block header (PERSISTED_HEADER_BYTES long) gives.
uint32_t persisted_payload_bytes(const uint8_t* header);

// The block as text for a property bag (hexadecimal digits) and back.
std::wstring block_to_hex(const std::vector<uint8_t>& block);
bool hex_to_block(const wchar_t* text, std::vector<uint8_t>* block);
