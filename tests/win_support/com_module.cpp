// Test access to the built module through its exported class factory.
#include "win_support/com_module.h"

#include "tools/module-objects/module_objects.h"

// Maps absolute Unix paths only, because the drive is simply put in front: /tmp/a becomes
// Z:\tmp\a, while a relative path would lose its separator after the colon.
std::wstring windows_path(const char* unix_path) {
    std::wstring path = L"Z:";
    for (const char* p = unix_path; *p; p++) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

HMODULE encoder_module() {
    // The static runs LoadLibraryW on the first call only, so a failed load stays null for the
    // rest of the process.
    static HMODULE module = LoadLibraryW(windows_path(QV_MODULE_PATH).c_str());
    return module;
}

HRESULT create_from_module(REFCLSID clsid, REFIID iid, void** object) {
    *object = nullptr;
    HMODULE module = encoder_module();
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    return create_from_module_file(module, clsid, iid, object);
}

void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
