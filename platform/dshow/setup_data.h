// Registration records of a filter module: the filter with its pins and media types, as the
// filter mapper takes them.
#pragma once
#include <strmif.h>
#include <windows.h>

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// Registers (TRUE) or removes (FALSE) every class of the module's template table as an
// in-process server, and the filters among them with the filter mapper.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
