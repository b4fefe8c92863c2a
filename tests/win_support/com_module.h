// Test access to the built module: its handle, its class factories and paths in Wine's form.
#pragma once
#include <unknwn.h>
#include <windows.h>

#include <string>

// A path of the build machine as the Windows side sees it (Wine maps / to drive Z:).
std::wstring windows_path(const char* unix_path);

// Loads the module once per process; null if it cannot be loaded.
HMODULE encoder_module();

// Creates an object of the module's class through DllGetClassObject and IClassFactory, as COM
// does for a registered class. Returns the HRESULT of the first step that failed.
HRESULT create_from_module(REFCLSID clsid, REFIID iid, void** object);

// Dispatches the messages queued for this thread, so that posted notifications arrive.
void pump_messages();
