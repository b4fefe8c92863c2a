// Self-registration of the module: each template's class as an in-process server, and each
// filter with its setup data in the filter mapper.
#include <strmif.h>
#include <uuids.h>
#include <windows.h>

#include <cwchar>

#include "platform/dshow/class_factory.h"

namespace {

// Writes or removes the registry entries and filter-mapper records for the module's template
// table. AMovieDllRegisterServer2 walks g_Templates, using register_class or unregister_class for
// the class keys and register_filter for entries that carry setup data. Registry status codes
// become HRESULTs in from_status, so the steps share one way of reporting. Registering stops at
// the first failure, while removal still tries every class key and reports the first error.
constexpr int GUID_TEXT_CHARS = 39;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and the null

HRESULT from_status(LONG status) {
    // For example, ERROR_ACCESS_DENIED, which is 5, becomes 0x80070005.
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT set_string(HKEY key, const WCHAR* name, const WCHAR* value) {
    // A REG_SZ size is in bytes and includes the null: "Both" takes 5 characters, so 10 bytes.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(WCHAR));
    return from_status(
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes));
}

// HKCR\CLSID\{clsid} = name, InprocServer32 = path with ThreadingModel "Both".
HRESULT register_class(const CLSID& clsid, const WCHAR* name, const WCHAR* path) {
    WCHAR guid[GUID_TEXT_CHARS];
    if (!StringFromGUID2(clsid, guid, GUID_TEXT_CHARS)) return E_FAIL;
    WCHAR keyName[64];
    // The key name needs 6 characters for the prefix, 38 for the GUID and a null, 45 of the 64.
    swprintf(keyName, 64, L"CLSID\\%ls", guid);
    HKEY key = nullptr;
    HRESULT hr = from_status(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &key, nullptr));
    if (FAILED(hr)) return hr;
    // A null value name sets the key's default value.
    hr = set_string(key, nullptr, name);
    HKEY server = nullptr;
    if (SUCCEEDED(hr)) {
        hr = from_status(RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr,
                                         &server, nullptr));
    }
    // The server key is open only on this path, so it is closed inside the branch even if a value
    // fails.
    if (SUCCEEDED(hr)) {
        hr = set_string(server, nullptr, path);
        if (SUCCEEDED(hr)) hr = set_string(server, L"ThreadingModel", L"Both");
        RegCloseKey(server);
    }
    RegCloseKey(key);
    return hr;
}

HRESULT unregister_class(const CLSID& clsid) {
    WCHAR guid[GUID_TEXT_CHARS];
    if (!StringFromGUID2(clsid, guid, GUID_TEXT_CHARS)) return E_FAIL;
    HKEY classes = nullptr;
    HRESULT hr =
        from_status(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS, &classes));
    if (FAILED(hr)) return hr;
    const LONG status = RegDeleteTreeW(classes, guid);
    RegCloseKey(classes);
    // A key that is already missing counts as removed, so unregistering twice succeeds.
    return status == ERROR_FILE_NOT_FOUND ? S_OK : from_status(status);
}

HRESULT register_filter(IFilterMapper2* mapper, const CFactoryTemplate& t, BOOL bRegister) {
    const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
    if (!bRegister) {
        const HRESULT hr =
            mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *t.m_ClsID);
        // A filter that was never registered is already gone.
        return (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == S_FALSE) ? S_OK : hr;
    }
    REGFILTER2 rf2 = {};
    // Version 1 selects the cPins and rgPins members of the REGFILTER2 union.
    rf2.dwVersion = 1;
    rf2.dwMerit = setup->dwMerit;
    rf2.cPins = setup->nPins;
    rf2.rgPins = setup->lpPin;
    return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr,
                                  &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_hInst, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, and a truncated path must not be
    // registered.
    if (length == 0 || length >= MAX_PATH) return E_FAIL;

    // A failure here does not end the work: RPC_E_CHANGED_MODE means COM already runs on this
    // thread in another mode. Only a successful call, S_FALSE included, is balanced by
    // CoUninitialize.
    const HRESULT hrInit = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    // Classes first when registering, last when removing, so the mapper never names a class
    // that cannot be created.
    if (bRegister) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
            hr = register_class(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, path);
        }
    }
    if (SUCCEEDED(hr)) {
        IFilterMapper2* mapper = nullptr;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
            if (g_Templates[i].m_pAMovieSetup_Filter)
                hr = register_filter(mapper, g_Templates[i], bRegister);
        }
        if (mapper) mapper->Release();
    }
    if (!bRegister) {
        for (int i = 0; i < g_cTemplates; i++) {
            const HRESULT hrClass = unregister_class(*g_Templates[i].m_ClsID);
            if (SUCCEEDED(hr)) hr = hrClass;
        }
    }
    if (SUCCEEDED(hrInit)) CoUninitialize();
    return hr;
}
