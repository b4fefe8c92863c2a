// The tool's options behind the parameter checks, by the setting each check reads.
#include "check_explanations.h"

namespace {

// Maps a check's number to the option to name, by searching ranges that include both ends: 12
// gives "--aspect", while 9 falls in a gap and gives null.
struct OptionRange {
    int first, last;
    const char* option;
};

// The ranges do not overlap, so their order does not affect the answer.
constexpr OptionRange OPTIONS[] = {
    {1, 8, "--size WxH"},          {11, 12, "--aspect"},   {13, 13, "--frame-rate-code"},
    {14, 16, "--bitrate"},         {24, 25, "--size WxH"}, {27, 38, "--quality"},
    {51, 51, "--frame-rate-code"}, {52, 55, "--quality"},  {56, 58, "--size WxH"},
    {59, 59, "--bitrate"},         {62, 62, "--gop and --bframes"}, {63, 63, "--gop"},
    {65, 65, "--quality"},         {66, 66, "--size WxH"}, {67, 68, "--bitrate"},
    {69, 69, "--size WxH"},
};

}  // namespace

const char* option_for_check(int n) {
    for (const OptionRange& r : OPTIONS)
        if (n >= r.first && n <= r.last) return r.option;
    return nullptr;
}
