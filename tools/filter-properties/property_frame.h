// A modal property frame of our own: shows an object's property page with OK, Cancel and Apply,
// and applies the page when asked (the system frame of some hosts never does).
#pragma once
#include <ocidl.h>
#include <windows.h>

// Hooks for hosts and tests: called once the frame is on screen, and polled while it is shown;
// a true answer from should_close closes the frame as OK does.
struct PropertyFrameHooks {
    void (*on_shown)(HWND frame, void* context) = nullptr;
    bool (*should_close)(void* context) = nullptr;
    void* context = nullptr;
};

// Shows page (already created, not yet given a site or object) for object in a frame titled
// caption, owned by owner (may be null). Returns S_OK after OK, S_FALSE after Cancel or close,
// or the failing HRESULT of the page's set-up. Changes are applied only through OK and Apply.
HRESULT show_property_frame(HWND owner, const wchar_t* caption, IUnknown* object,
                            IPropertyPage* page, const PropertyFrameHooks& hooks = {});
