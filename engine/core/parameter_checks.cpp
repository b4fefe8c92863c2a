// The table of the parameter checks: what each refuses and what it accepts. Validation reports
// its numbers, hosts explain refusals from it and the README's table is tested against it.
#include "engine/parameter_checks.h"

#include <array>

namespace qv {

namespace {

// Holds one constant table of numbered rows, each pairing a refusal text with the values that
// would be accepted, and gives read-only access to it in two ways. One function finds a single row
// by its check number, the other hands out the whole array with its length. The rows run in
// ascending order but the numbers have a gap: 8 is followed by 11, so a row's position is not its
// number. The array length is written out by hand and must change with the rows: too many rows
// fail to compile, while too few would leave blank entries at the end.
constexpr std::array<ParameterCheck, 70> CHECKS = {{
    {1, "the picture width is 0 or above 16383", "a width of 1..16383"},
    {2, "the picture width is above 4095, too wide for MPEG-1 syntax",
     "a width up to 4095 (4080 where the preset rounds up to a multiple of 16), or an MPEG-2 "
     "preset (mpeg2, dvd)"},
    {3, "the picture width is a multiple of 4096, which the sequence header cannot carry",
     "any other width (e.g. 4080 or 4112)"},
    {4, "the picture width is odd, which 4:2:0 chroma cannot halve", "an even width"},
    {5, "the picture height is 0 or above 16383", "a height of 1..16383"},
    {6, "the picture height is above 4095, too tall for MPEG-1 syntax",
     "a height up to 4095 (4080 where the preset rounds up to a multiple of 16), or an MPEG-2 "
     "preset (mpeg2, dvd)"},
    {7, "the picture height is a multiple of 4096, which the sequence header cannot carry",
     "any other height"},
    {8, "the picture height is odd, which 4:2:0 chroma cannot halve", "an even height"},
    {11, "the aspect code is outside 1..14 for MPEG-1 syntax", "the aspect 1:1, 4:3 or 16:9"},
    {12, "the aspect code is outside 1..4 for MPEG-2 syntax", "the aspect 1:1, 4:3 or 16:9"},
    {13, "the frame rate code is outside 1..8", "a frame rate code of 1..8"},
    {14, "the bit rate is 0 or negative", "a positive bit rate, e.g. 6000000"},
    {15, "the bit rate is above 429496729200 bit/s", "a lower bit rate"},
    {16, "the bit rate is above 104857200 bit/s, the most MPEG-1 syntax can carry",
     "a bit rate up to 104857200"},
    {17, "the VBV buffer size is 0 or above 262143 units", "the preset's buffer size"},
    {18, "the VBV buffer size is 1024 units or more, beyond MPEG-1 syntax", "a smaller buffer"},
    {19, "the chroma format is outside 4:2:0, 4:2:2, 4:4:4", "4:2:0 (the engine's format)"},
    {20, "the video format is outside 0..4", "the preset's video format"},
    {21, "the colour primaries code is outside 1..7 or is the reserved 3", "the preset's value"},
    {22, "the transfer characteristics code is outside 1..7 or is the reserved 3",
     "the preset's value"},
    {23, "the matrix coefficients code is outside 1..7 or is the reserved 3", "the preset's value"},
    {24, "the display width is outside 0..16383", "a picture width up to 16383"},
    {25, "the display height is outside 0..16383", "a picture height up to 16383"},
    {26, "the intra DC precision is outside 0..3", "the preset's value"},
    {27, "a P forward horizontal f_code is outside 1..9", "a quality level of 0..9"},
    {28, "a P forward vertical f_code is outside 1..9", "a quality level of 0..9"},
    {29, "a forward horizontal f_code is above 7 for MPEG-1 syntax", "a quality level of 0..9"},
    {30, "a forward vertical f_code is above 7 for MPEG-1 syntax", "a quality level of 0..9"},
    {31, "a forward horizontal search range is 0 or less", "a quality level of 0..9"},
    {32, "a forward vertical search range is 0 or less", "a quality level of 0..9"},
    {33, "a backward horizontal f_code is outside 1..9", "a quality level of 0..9"},
    {34, "a backward vertical f_code is outside 1..9", "a quality level of 0..9"},
    {35, "a backward horizontal f_code is above 7 for MPEG-1 syntax", "a quality level of 0..9"},
    {36, "a backward vertical f_code is above 7 for MPEG-1 syntax", "a quality level of 0..9"},
    {37, "a backward horizontal search range is 0 or less", "a quality level of 0..9"},
    {38, "a backward vertical search range is 0 or less", "a quality level of 0..9"},
    {39, "the profile code is outside 0..15", "the preset's profile (Main)"},
    {40, "the level code is outside 0..15", "the preset's level (Main)"},
    {41, "the profile code is a reserved one (0, 6 or 7)", "the preset's profile (Main)"},
    {42, "a scalable profile (SNR or Spatial), which the engine does not code",
     "the preset's profile (Main)"},
    {43, "the level code is not one of High, High 1440, Main, Low", "the preset's level (Main)"},
    {44, "the profile cannot be combined with the level", "Main profile at Main level"},
    {45, "Simple profile with B pictures", "no B pictures with Simple profile"},
    {46, "a chroma format other than 4:2:0 outside High profile", "4:2:0"},
    {47, "4:4:4 chroma in High profile", "4:2:0 or 4:2:2"},
    {48, "repeat_first_field at 23.976 or 24 frames/s in Main or Simple profile",
     "no repeated fields at those rates"},
    {49, "repeat_first_field in a progressive sequence up to 50 frames/s in Main or Simple profile",
     "no repeated fields"},
    {50, "an intra DC precision of 11 bits outside High profile", "8 to 10 bits"},
    {51, "a frame rate above 30 frames/s (50, 59.94, 60) at Main level or below",
     "a frame rate code of 1..5 (up to 30 frames/s)"},
    {52, "a forward horizontal f_code above the level's limit", "a lower quality level"},
    {53, "a forward vertical f_code above the level's limit", "a lower quality level"},
    {54, "a backward horizontal f_code above the level's limit", "a lower quality level"},
    {55, "a backward vertical f_code above the level's limit", "a lower quality level"},
    {56, "the picture is wider than Main level allows (720)",
     "a width up to 720 (720x480 for NTSC, 720x576 for PAL)"},
    {57, "the picture is taller than Main level allows (576)",
     "a height up to 576 (720x480 for NTSC, 720x576 for PAL)"},
    {58, "more luminance samples per second than Main level allows (10368000, 720x576 at 25/s)",
     "a smaller picture or a lower frame rate"},
    {59, "a bit rate above Main level's 15 Mbit/s", "a bit rate up to 15 Mbit/s"},
    {60, "a VBV buffer larger than the level allows", "the preset's buffer size"},
    {61, "the syntax flag is neither MPEG-1 (1) nor MPEG-2 (0)", "a preset's syntax"},
    {62, "the GOP size or the anchor distance is 0 or less, or the GOP size is not a multiple of the anchor distance", "a GOP size that is a multiple of the anchor distance"},
    {63, "a GOP of more than 1024 pictures", "a GOP of up to 1024 pictures"},
    {64, "a planned number of pictures below 1", "a preset's count"},
    {65, "an intra share threshold outside 0..100 percent", "a quality level's search options"},
    {66, "a picture taller than MPEG-1 slices can address (2800 lines)", "a height up to 2800, or an MPEG-2 preset (mpeg2, dvd)"},
    {67, "a bit rate at which one picture period delivers more than the decoder buffer holds", "a lower bit rate, or a preset with a larger buffer"},
    {68, "a bit rate too low to carry even the cheapest pictures through the decoder buffer", "a higher bit rate (the check line names the least) or a smaller picture"},
    {69, "a picture size and anchor distance whose output buffer exceeds 2 GB", "a smaller picture or fewer B pictures"},
    {70, "a disc preset's GOP longer than disc players take (18 pictures NTSC, 15 PAL), with more than 2 B pictures between anchors, or not a multiple of the anchor distance", "--gop up to 18 (NTSC) or 15 (PAL), a multiple of --bframes + 1, and --bframes up to 2"},
    {71, "a variable-rate peak above what the disc (DVD 9.8, SVCD 2.6 Mbit/s) or the level takes, or below the average", "--max-bitrate between --bitrate and the disc's or level's limit"},
    {72, "a second pass outside variable-rate enhanced MPEG-2 coding, or a size its pictures cannot reach within the peak and the buffer", "a size between the least and most the check line names, or --rate-control vbr"},
}};

}  // namespace

// Looks a check up by the number stored in its row, not by position, since the two drift apart:
// number 8 sits at index 7, number 11 at index 8 and number 72 at index 69. The returned pointer
// refers to the constant table itself, so it stays valid for the whole run and the caller must not
// free it.
const ParameterCheck* parameter_check(int n) {
    // The scan stops at the first match, so numbers have to stay unique: a second row with the
    // same number could never be found here, though it would still appear in the full table. The
    // loop variable must remain a reference, because its address is returned; with a copy, the
    // pointer would dangle as soon as the function ends.
    for (const ParameterCheck& c : CHECKS)
        if (c.number == n) return &c;
    // Reached for any number without a row, such as 0, a negative value, 9, 10 or 73. Callers have
    // to test for null before they read a text.
    return nullptr;
}

// Gives the rows in table order for callers that walk all of them. A caller that wants only the
// pointer may pass null for the count.
const ParameterCheck* parameter_checks(size_t* count) {
    // This is the number of rows, 70, and not the highest check number, which is 72. Code that
    // counted from 1 to this value and looked each number up would get null for 9 and 10 and would
    // never reach 71 and 72; walk the rows by index and read the number from each.
    if (count) *count = CHECKS.size();
    // Points at the first of the contiguous rows. No end marker follows the last one, so the count
    // is the only bound: valid indices are 0 to 69.
    return CHECKS.data();
}

}  // namespace qv
