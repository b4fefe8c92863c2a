// Mapping of the user's choices to EncoderSettings and SearchOptions, shared by every host.
#include "engine/user_choices.h"

#include <array>

namespace qv {

namespace {

// Row position is the only key: a preset's index selects its row, so reordering rows changes what
// every stored index means.
struct PresetRow {
    int32_t mpeg1_syntax;
    int32_t type_ntsc;
    int32_t type_pal;
};

// Indexed by preset index: MPEG1, VCD, MPEG2, SVCD, DVD, QVCD, QDVD.
constexpr std::array<PresetRow, 7> PRESET_ROWS = {{
    {1, PRESET_MPEG1_NTSC, PRESET_MPEG1_PAL},
    {1, PRESET_VCD_NTSC, PRESET_VCD_PAL},
    {0, PRESET_MPEG2_NTSC, PRESET_MPEG2_PAL},
    {0, PRESET_SVCD_NTSC, PRESET_SVCD_PAL},
    {0, PRESET_DVD_NTSC, PRESET_DVD_PAL},
    {1, PRESET_QVCD_NTSC, PRESET_QVCD_PAL},
    {0, PRESET_QDVD_NTSC, PRESET_QDVD_PAL},
}};

// Search options by quality level 0..9.
constexpr std::array<SearchOptions, QUALITY_MAX + 1> QUALITY_TABLE = {{
    {0, 0, 0, 0, 0, 4, 4, 4, 4},
    {0, 1, 10, 1, 0, 8, 8, 4, 4},
    {1, 1, 10, 1, 0, 16, 16, 8, 8},
    {1, 1, 10, 1, 1, 16, 16, 8, 8},
    {1, 1, 10, 1, 1, 16, 16, 8, 8},
    {1, 1, 10, 1, 1, 32, 32, 8, 8},
    {1, 1, 10, 1, 1, 32, 32, 16, 16},
    {1, 1, 10, 1, 1, 64, 64, 16, 16},
    {1, 1, 10, 1, 1, 64, 64, 32, 32},
    {1, 1, 10, 1, 1, 64, 64, 64, 64},
}};

// Pixel aspect codes of MPEG-1 for 4:3 and 16:9 on each TV system.
constexpr int32_t MPEG1_ASPECT_4_3_PAL = 8;
constexpr int32_t MPEG1_ASPECT_4_3_NTSC = 12;
constexpr int32_t MPEG1_ASPECT_16_9_PAL = 3;
constexpr int32_t MPEG1_ASPECT_16_9_NTSC = 6;

}  // namespace

// An index outside the table returns -1 and leaves *mpeg1_syntax unwritten; the flag pointer may
// be null when only the type is wanted. Any tv_system other than TV_PAL takes the NTSC column.
// Index 1 with TV_PAL yields PRESET_VCD_PAL and flag 1.
int preset_type_for(int preset_index, int tv_system, int* mpeg1_syntax) {
    if (preset_index < 0 || preset_index >= static_cast<int>(PRESET_ROWS.size())) return -1;
    const PresetRow& row = PRESET_ROWS[preset_index];
    if (mpeg1_syntax) *mpeg1_syntax = row.mpeg1_syntax;
    return tv_system == TV_PAL ? row.type_pal : row.type_ntsc;
}

// MPEG-1 codes the shape of a pixel, which depends on the TV system, while MPEG-2 codes the shape
// of the display, which does not. Aspect 1 on PAL therefore becomes 8 in MPEG-1 but 2 in MPEG-2.
int aspect_ratio_code_for(int aspect, int mpeg1_syntax, int tv_system) {
    const bool pal = tv_system == TV_PAL;
    if (mpeg1_syntax) {
        switch (aspect) {
            case 0: return 1;
            case 1: return pal ? MPEG1_ASPECT_4_3_PAL : MPEG1_ASPECT_4_3_NTSC;
            case 2: return pal ? MPEG1_ASPECT_16_9_PAL : MPEG1_ASPECT_16_9_NTSC;
            default: return 1;
        }
    }
    switch (aspect) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        default: return 2;
    }
}

// On -1 nothing is written. On success the whole struct is replaced, so a host's own adjustments
// belong after the call.
int search_options_for_quality(int quality, SearchOptions* options) {
    if (!options || quality < 0 || quality > QUALITY_MAX) return -1;
    *options = QUALITY_TABLE[quality];
    return 0;
}

int settings_from_user_choices(const UserChoices& c, int32_t input_width, int32_t input_height,
                               EncoderSettings* s) {
    int mpeg1 = 0;
    // Resolved before anything is written, so a bad preset index leaves the caller's settings as
    // they were. The flag found here also selects the aspect numbering below.
    const int type = preset_type_for(c.preset, c.tv_system, &mpeg1);
    if (type < 0 || !s) return -1;
    *s = EncoderSettings{};
    s->preset_type = type;
    s->mpeg1_syntax = mpeg1;
    s->width = c.width;
    s->height = c.height;
    s->frame_rate_code = c.frame_rate_code;
    s->bit_rate = c.bit_rate;
    s->input_width = input_width;
    // Stored with its sign. For the test below, 480 forces deinterlacing, while 288 and -480 leave
    // it to the user's choice.
    s->input_height = input_height;
    // Taller than a PAL field's worth of lines means interlaced material; a negative (top-down)
    // height never forces it.
    s->deinterlace = (c.deinterlace || input_height > 288) ? 1 : 0;
    s->invert = c.invert;
    s->aspect_ratio_code = aspect_ratio_code_for(c.aspect, mpeg1, c.tv_system);
    // These five values do not come from UserChoices. A host that wants others must set them after
    // this call, which resets the struct.
    s->max_pictures = DEFAULT_MAX_PICTURES;
    s->closed_gops = 0;
    s->sequence_header_every_gop = 0;
    s->user_gop_size = DEFAULT_USER_GOP_SIZE;
    s->user_anchor_distance = DEFAULT_USER_ANCHOR_DISTANCE;
    s->mask_enable = c.mask_enable;
    s->mask_left = c.mask_left;
    s->mask_top = c.mask_top;
    s->mask_right = c.mask_right;
    s->mask_bottom = c.mask_bottom;
    s->write_end_code = c.write_end_code;
    return 0;
}

}  // namespace qv
