// Test access to the built module through its exported class factory.
#include "win_support/com_module.h"

// Loads the built module straight from its file and asks its DllGetClassObject for objects, so no
// class has to be registered. create_from_module takes the handle from encoder_module, which turns
// the configured path into Windows form first: /a/b becomes Z:\a\b. pump_messages stands apart and
// serves the calling thread's queue until it is empty.
std::wstring windows_path(const char* unix_path) {
    std::wstring path = L"Z:";
    for (const char* p = unix_path; *p; p++) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

HMODULE encoder_module() {
    // The static makes one load attempt per process, and the handle is kept for the life of the
    // process, so the module's code stays mapped while objects created from it live.
    static HMODULE module = LoadLibraryW(windows_path(QV_MODULE_PATH).c_str());
    return module;
}

HRESULT create_from_module(REFCLSID clsid, REFIID iid, void** object) {
    *object = nullptr;
    HMODULE module = encoder_module();
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get_class_object = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!get_class_object) return E_NOINTERFACE;
    IClassFactory* factory = nullptr;
    HRESULT hr = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, iid, object);
    factory->Release();
    return hr;
}

void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
