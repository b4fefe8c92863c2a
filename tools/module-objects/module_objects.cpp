// Objects of a COM server module file, through its exported class factory.
#include "tools/module-objects/module_objects.h"

GetClassObjectFunction module_class_object_export(HMODULE module) {
    // Through the generic function type: the export's real type is known only here.
    return reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
}

HRESULT create_from_module_file(HMODULE module, REFCLSID clsid, REFIID iid, void** object) {
    const GetClassObjectFunction get = module_class_object_export(module);
    if (!get) return E_NOINTERFACE;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, iid, object);
    factory->Release();
    return hr;
}
