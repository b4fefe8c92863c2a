// Mapping of a user's choices (preset, TV system, aspect, quality, ...) to the engine's records.
// Shared by every host: the encoding tool and the filter shell.
#pragma once
#include <cstdint>

#include "engine/common/settings.h"

namespace qv {

constexpr int PRESET_INDEX_MPEG1 = 0;
constexpr int PRESET_INDEX_VCD = 1;
constexpr int PRESET_INDEX_MPEG2 = 2;
constexpr int PRESET_INDEX_SVCD = 3;
constexpr int PRESET_INDEX_DVD = 4;
constexpr int PRESET_INDEX_QVCD = 5;
constexpr int PRESET_INDEX_QDVD = 6;
constexpr int TV_NTSC = 0;
constexpr int TV_PAL = 1;
constexpr int QUALITY_MAX = 9;
constexpr int DEFAULT_MAX_PICTURES = 9000000;
constexpr int DEFAULT_USER_GOP_SIZE = 18;
constexpr int DEFAULT_USER_ANCHOR_DISTANCE = 3;

struct UserChoices {
    int32_t preset = PRESET_INDEX_MPEG1;  // 0..6
    int32_t tv_system = TV_NTSC;
    int32_t width = 720;
    int32_t height = 480;
    int32_t frame_rate_code = 4;
    int32_t bit_rate = 4000000;
    int32_t aspect = 0;  // 0 = 1:1, 1 = 4:3, 2 = 16:9
    int32_t quality = 6;
    int32_t invert = 0;
    int32_t deinterlace = 0;
    int32_t mask_enable = 0;
    int32_t mask_left = 0, mask_top = 0, mask_right = 0, mask_bottom = 0;
    int32_t write_end_code = 0;
};

// Preset type for a preset index and TV system; -1 for an index outside 0..6.
int preset_type_for(int preset_index, int tv_system, int* mpeg1_syntax);
// The stream's aspect code for the user's aspect choice.
int aspect_ratio_code_for(int aspect, int mpeg1_syntax, int tv_system);
// Search options of a quality level; -1 (options unchanged) above 9 or below 0.
int search_options_for_quality(int quality, SearchOptions* options);
// Fills the settings from the choices and the input picture header's size; -1 for a bad preset.
int settings_from_user_choices(const UserChoices& choices, int32_t input_width,
                               int32_t input_height, EncoderSettings* settings);

}  // namespace qv
