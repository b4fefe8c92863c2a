// The options of dshow-encode turned into the filter's settings.
#include "tools/dshow-encode/encode_options.h"

#include <cstdio>

namespace {

// Option names become numbers by their position in PRESET_NAMES or ASPECT_NAMES, so "svcd" gives 3
// and reordering a list changes the settings. A name outside the list gives -1, which to_settings
// stores without failing.
int index_of(const std::string& name, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); i++) {
        if (name == names[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool parse_size(const std::string& s, int* w, int* h) {
    // "720x480" converts two numbers and passes, while "720" converts one and fails. *w and *h may
    // be changed even when the result is false.
    return std::sscanf(s.c_str(), "%dx%d", w, h) == 2 && *w > 0 && *h > 0;
}

bool to_settings(const Options& o, FilterSettings* s) {
    *s = FilterSettings{};
    s->preset = index_of(o.preset, PRESET_NAMES);
    s->tv_system = o.tv == "pal" ? 1 : 0;
    s->aspect = index_of(o.aspect, ASPECT_NAMES);
    if (!parse_size(o.size, &s->width, &s->height)) return false;
    s->frame_rate_code = o.frame_rate_code;
    s->bit_rate = o.bitrate;
    s->quality = o.quality;
    s->invert = o.invert;
    s->deinterlace = o.deinterlace;
    s->offline = o.offline;
    s->write_end_code = o.end_code;
    if (!o.mask.empty()) {
        s->mask_enable = 1;
        if (std::sscanf(o.mask.c_str(), "%d,%d,%d,%d", &s->mask_left, &s->mask_top, &s->mask_right,
                        &s->mask_bottom) != 4) {
            return false;
        }
    }
    return true;
}
