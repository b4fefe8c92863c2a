// Objects of a COM server module file, made through its own DllGetClassObject rather than
// through the registry, so that an unregistered build can be used.
#pragma once
#include <unknwn.h>
#include <windows.h>

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The module's exported DllGetClassObject; null when it has none.
GetClassObjectFunction module_class_object_export(HMODULE module);

// Creates an object of the module's class through its class factory, as COM does for a
// registered class. E_NOINTERFACE when the module exports no DllGetClassObject; otherwise the
// HRESULT of the first step that failed.
HRESULT create_from_module_file(HMODULE module, REFCLSID clsid, REFIID iid, void** object);
