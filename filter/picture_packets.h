// The coded stream cut into whole pictures: each packet one picture with the headers before it,
// whether a decoder can start there, and the picture's place in display order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct PicturePacket {
    std::vector<uint8_t> bytes;
    bool sync_point = false;    // a sequence header, or a closed GOP, opens it
    int64_t display_index = 0;  // the picture's position in display order from the start
};

// Fed the stream's bytes in order, hands out each picture once the next one begins (the engine
// may still owe a picture's last bits until then); the stream's end hands out the rest.
class PicturePackets {
  public:
    void Append(const uint8_t* bytes, size_t length);
    // The next whole picture, if one is complete.
    bool Next(PicturePacket* packet);
    // At the end of the stream: what is left (the last picture and the end code), if anything.
    bool Rest(PicturePacket* packet);
    void Reset();

  private:
    void Scan();
    void StartUnit();

    std::vector<uint8_t> m_pending;  // the unit being gathered and what follows it
    size_t m_scanned = 0;            // start codes before this offset are read
    size_t m_unitEnd = 0;            // where the next unit starts, once found (0: not yet)
    bool m_picture = false;          // the unit holds its picture's start code
    bool m_sequence = false;
    bool m_closedGop = false;
    int64_t m_display = 0;
    int64_t m_gopBase = 0;  // display index of the current GOP's first picture
    int64_t m_gopPictures = 0;
};
