// Media subtypes named by a FOURCC, including those the system headers leave out.
#pragma once
#include <windows.h>

// The subtype GUID of a FOURCC: the code in the first field, then the fixed FOURCC base.
constexpr GUID fourcc_subtype(DWORD fourcc) {
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// Planar 4:2:0 with the Cb plane first, like IYUV.
inline constexpr GUID MEDIASUBTYPE_I420 = fourcc_subtype(0x30323449);  // 'I420'
