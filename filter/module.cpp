// The module QVMPEGVE.ax: its two classes, the filter's registration data and the exports.
#include <strmif.h>
#include <uuids.h>
#include <windows.h>

#include "filter/advanced_page.h"
#include "filter/mpeg_video_encoder_filter.h"
#include "filter/mpeg_video_encoder_page.h"
#include "filter/qvmpegve.h"
#include "platform/dshow/class_factory.h"
#include "platform/dshow/setup_data.h"

namespace {

// This merit keeps the graph builder from choosing the encoder by itself during automatic
// connection; an application has to add it by name or class.
constexpr DWORD ENCODER_MERIT = MERIT_DO_NOT_USE;

const AMOVIESETUP_MEDIATYPE INPUT_TYPES[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},  {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},  {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
};

// The null subtype names no particular format; the real output types are offered by GetMediaType
// once the input is connected.
const AMOVIESETUP_MEDIATYPE OUTPUT_TYPES[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
};

// The registry's pin records name their pins by writable strings.
WCHAR INPUT_PIN_NAME[] = L"Input";
WCHAR OUTPUT_PIN_NAME[] = L"Output";

// The four flags are rendered, output, zero instances allowed and many instances allowed, so the
// single TRUE is what marks the second pin as an output.
const AMOVIESETUP_PIN PINS[] = {
    {INPUT_PIN_NAME, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof(INPUT_TYPES) / sizeof(INPUT_TYPES[0]), INPUT_TYPES},
    {OUTPUT_PIN_NAME, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof(OUTPUT_TYPES) / sizeof(OUTPUT_TYPES[0]), OUTPUT_TYPES},
};

// The 2 is the number of entries in PINS and has to change with it.
const AMOVIESETUP_FILTER ENCODER_SETUP = {&CLSID_MpegVideoEncoder, L"QV MPEG Video Encoder",
                                          ENCODER_MERIT, 2, PINS};

}  // namespace

// The class factory looks classes up here by class ID. Only the encoder carries setup data, so it
// alone is registered as a filter, while the two pages are plain COM classes.
CFactoryTemplate g_Templates[] = {
    {L"QV MPEG Video Encoder", &CLSID_MpegVideoEncoder, MpegVideoEncoderFilter::CreateInstance,
     nullptr, &ENCODER_SETUP},
    {L"QV MPEG Video Encoder Property Page", &CLSID_MpegVideoEncoderPage,
     MpegVideoEncoderPage::CreateInstance, nullptr, nullptr},
    {L"QV MPEG Video Encoder Advanced Page", &CLSID_MpegVideoEncoderAdvancedPage,
     MpegVideoEncoderAdvancedPage::CreateInstance, nullptr, nullptr},
};
// Computed from the table, so a class added above is counted without a second edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
    // The same routine serves both ways: TRUE writes the registry entries for the table's classes,
    // FALSE removes them.
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
    return DllGetClassObjectFromTemplates(rClsID, riid, pv);
}

STDAPI DllCanUnloadNow() {
    return DllCanUnloadNowFromCounts();
}

// The base library's entry point gets every call, so it can note the module's instance handle.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    return DllEntryPoint(hInstance, dwReason, lpReserved);
}
