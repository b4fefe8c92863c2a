// Resource identifiers of the module: the property page's dialog, its controls and its title.
#pragma once

#define IDD_MPEG_VIDEO_ENCODER_PAGE 101
#define IDS_PAGE_TITLE 1015

#define IDC_WIDTH 1019
#define IDC_HEIGHT 1020
#define IDC_BITRATE 1021
#define IDC_FRAMERATE 1024
#define IDC_INVERT 1025
#define IDC_DEINTERLACE 1027
#define IDC_ENCODELEVEL 1028
#define IDC_OFFLINE 1029
#define IDC_VIDEOFORMAT 1030
#define IDC_ASPECTRATIO 1031
#define IDC_ENCODETIME_LABEL 1032
#define IDC_ENCODETIME 1033
#define IDC_BUILD_DATE 1034

// The preset buttons; their ids are not in preset order (QVCD and QDVD are swapped).
#define IDC_PRESET_MPEG1 1114
#define IDC_PRESET_VCD 1115
#define IDC_PRESET_MPEG2 1116
#define IDC_PRESET_SVCD 1117
#define IDC_PRESET_DVD 1118
#define IDC_PRESET_QDVD 1119
#define IDC_PRESET_QVCD 1120

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The Advanced page: the coding mode and the stream options.
#define IDD_ADVANCED_PAGE 102
#define IDS_ADVANCED_TITLE 1016
#define IDC_ADV_CODING_MODE 1201
#define IDC_ADV_FIELD_ORDER 1202
#define IDC_ADV_PULLDOWN 1203
#define IDC_ADV_RATE_CONTROL 1204
#define IDC_ADV_MAX_BIT_RATE 1205
#define IDC_ADV_THREADS 1206
#define IDC_ADV_BLANK_ROWS 1207
