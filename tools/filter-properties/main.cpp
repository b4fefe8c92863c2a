// filter-properties: opens the QV MPEG Video Encoder's property page in a frame, so that a person
// can look at and change the filter's settings; prints the resulting settings on request.
#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "control_list.h"
#include "filter/qvmpegve.h"
#include "property_frame.h"
#include "tools/module-objects/module_objects.h"

namespace {

// Creates an encoder filter, shows its property page and can print the settings the filter holds
// afterwards. wmain parses the arguments, create_filter makes the object from the registry or from
// a module file, and show_pages runs either the program's own frame or the platform's. With
// --notify a file stands for the open frame: notify_shown creates it and notify_removed looks for
// its deletion, called through hooks in the own frame and from a watcher thread beside the
// platform's. Both read the one Options object in wmain through a pointer.
constexpr wchar_t kCaption[] = L"QV MPEG Video Encoder";

// The strings point into argv and are not copied; null means that the option was not given.
struct Options {
    const wchar_t* module = nullptr;  // load this file instead of the registered server
    bool system_frame = false;        // the platform's OleCreatePropertyFrame
    bool print = false;
    const wchar_t* notify = nullptr;    // created once the frame shows; its removal closes it
    const wchar_t* controls = nullptr;  // the frame's controls, written before the notification
};

void usage() {
    std::fputs(
        "usage: filter-properties [--module FILE.ax] [--system-frame] [--print] [--notify FILE]\n"
        "                         [--controls FILE]\n"
        "  Shows the property page of a new QV MPEG Video Encoder filter.\n"
        "  --module FILE   use this module file instead of the registered QVMPEGVE.ax\n"
        "  --system-frame  show the page in the platform's property frame\n"
        "                  (some hosts' frames never apply the page's changes)\n"
        "  --print         print the filter's settings after the frame is closed\n"
        "  --notify FILE   create FILE once the frame is shown; deleting it closes the frame\n"
        "  --controls FILE with --notify: list the frame's controls in FILE (class, id, place,\n"
        "                  text) just before FILE of --notify is created\n",
        stderr);
}

bool parse(int argc, wchar_t** argv, Options* options) {
    for (int i = 1; i < argc; i++) {
        const std::wstring arg = argv[i];
        // An option that needs a value but stands last fails the i + 1 test, falls through to the
        // final else and so brings up the usage text.
        if (arg == L"--module" && i + 1 < argc) {
            options->module = argv[++i];
        } else if (arg == L"--notify" && i + 1 < argc) {
            options->notify = argv[++i];
        } else if (arg == L"--controls" && i + 1 < argc) {
            options->controls = argv[++i];
        } else if (arg == L"--system-frame") {
            options->system_frame = true;
        } else if (arg == L"--print") {
            options->print = true;
        } else {
            return false;
        }
    }
    // --controls needs --notify because the list is written by notify_shown, which runs for
    // --notify.
    return !options->controls || options->notify;
}

void fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "filter-properties: %s failed (0x%08lx)\n", what,
                 static_cast<unsigned long>(hr));
}

// The module's class factory for a class, from the file itself rather than the registry.
HRESULT module_factory(HMODULE module, REFCLSID clsid, IClassFactory** factory) {
    const GetClassObjectFunction get = module_class_object_export(module);
    if (!get) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

// Creates the filter. With a module file, its page class is also made known to COM for this
// process, so that a frame creating the page by class id finds it without registration.
HRESULT create_filter(const Options& options, IUnknown** filter, DWORD* page_cookie) {
    if (!options.module) {
        return CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(filter));
    }
    // The library stays loaded: the filter, its page and the factory registered below run code
    // from it.
    HMODULE module = LoadLibraryW(options.module);
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    IClassFactory* factory = nullptr;
    HRESULT hr = module_factory(module, CLSID_MpegVideoEncoder, &factory);
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(filter));
    factory->Release();
    if (FAILED(hr)) return hr;
    hr = module_factory(module, CLSID_MpegVideoEncoderPage, &factory);
    // *filter is already set at this point, so the caller has to release it even when this
    // function fails.
    if (FAILED(hr)) return hr;
    // COM takes its own reference to the factory, so the local one can go right after. On the
    // paths that do not get here the cookie keeps the caller's 0, which wmain reads as nothing to
    // revoke.
    hr = CoRegisterClassObject(CLSID_MpegVideoEncoderPage, factory, CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE, page_cookie);
    factory->Release();
    return hr;
}

// Asks the filter and not the page, so the output is what the filter really holds once the frame
// is closed. Without IEncoderSettings nothing is printed.
void print_settings(IUnknown* filter) {
    IEncoderSettings* settings = nullptr;
    if (FAILED(filter->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&settings)))) {
        return;
    }
    FilterSettings s = {};
    settings->GetSettings(&s);
    settings->Release();
    std::printf(
        "preset=%d width=%d height=%d frame_rate_code=%d bit_rate=%d tv_system=%d invert=%d "
        "deinterlace=%d quality=%d offline=%d aspect=%d\n",
        s.preset, s.width, s.height, s.frame_rate_code, s.bit_rate, s.tv_system, s.invert,
        s.deinterlace, s.quality, s.offline, s.aspect);
}

// --notify (and --controls) once a frame shows.
void notify_shown(HWND frame, void* context) {
    const Options* options = static_cast<const Options*>(context);
    // The list is written and closed before the notification file appears, so a process that waits
    // for that file finds the list complete.
    if (options->controls && !write_control_list(frame, options->controls))
        std::fprintf(stderr, "filter-properties: cannot write the control list\n");
    // CREATE_ALWAYS also takes over a file left by an earlier run. The handle is closed at once
    // because, opened without sharing, it would block the very deletion that is awaited.
    HANDLE file = CreateFileW(options->notify, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

bool notify_removed(void* context) {
    const Options* options = static_cast<const Options*>(context);
    // Any failure to read the attributes counts as removal, not just a missing file.
    return GetFileAttributesW(options->notify) == INVALID_FILE_ATTRIBUTES;
}

// --notify for the platform's frame, which runs its own loop: a watcher thread finds the frame
// among the main thread's windows and closes it once the file is gone.
struct Watch {
    // The thread that calls OleCreatePropertyFrame and therefore owns the windows to search.
    DWORD thread;
    const Options* options;
};

// FALSE stops the enumeration at the first visible window. If none is visible yet, the caller's
// handle stays null and it looks again after 100 ms.
BOOL CALLBACK find_visible(HWND window, LPARAM found) {
    if (!IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

DWORD WINAPI watch_system_frame(void* context) {
    const Watch* watch = static_cast<const Watch*>(context);
    HWND frame = nullptr;
    while (!frame) {
        Sleep(100);
        EnumThreadWindows(watch->thread, find_visible, reinterpret_cast<LPARAM>(&frame));
    }
    Sleep(500);  // let the page paint
    void* options = const_cast<Options*>(watch->options);
    // Runs on the watcher thread while the main thread pumps messages inside the platform's frame;
    // that pumping is what answers the text queries of write_control_list.
    notify_shown(frame, options);
    while (!notify_removed(options)) Sleep(100);
    // Posted and not sent, so the watcher does not wait for the other thread to handle it.
    PostMessageW(frame, WM_CLOSE, 0, 0);
    return 0;
}

HRESULT show_pages(const Options& options, IUnknown* filter) {
    ISpecifyPropertyPages* specify = nullptr;
    HRESULT hr =
        filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
    if (FAILED(hr)) return hr;
    CAUUID pages = {};
    hr = specify->GetPages(&pages);
    specify->Release();
    if (FAILED(hr)) return hr;
    // A successful GetPages can still report no pages, and pElems[0] below needs one.
    if (pages.cElems == 0) {
        CoTaskMemFree(pages.pElems);
        return E_FAIL;
    }
    if (options.system_frame) {
        Watch watch = {GetCurrentThreadId(), &options};
        HANDLE watcher = options.notify
                             ? CreateThread(nullptr, 0, watch_system_frame, &watch, 0, nullptr)
                             : nullptr;
        // This frame receives class ids, not page objects, and creates the pages itself; with
        // --module it relies on the registration made in create_filter.
        hr = OleCreatePropertyFrame(nullptr, 0, 0, kCaption, 1, &filter, pages.cElems, pages.pElems,
                                    GetUserDefaultLCID(), 0, nullptr);
        if (watcher) {
            WaitForSingleObject(watcher, 5000);
            CloseHandle(watcher);
        }
    } else {
        // Our frame shows the filter's one page.
        IPropertyPage* page = nullptr;
        // With --module this resolves through the class registered in create_filter, so that
        // registration must still be in force.
        hr = CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                              reinterpret_cast<void**>(&page));
        if (SUCCEEDED(hr)) {
            PropertyFrameHooks hooks;
            if (options.notify) {
                hooks.on_shown = notify_shown;
                hooks.should_close = notify_removed;
                // The cast is needed because context is not const; both callbacks turn it back
                // into a const Options and do not write through it.
                hooks.context = const_cast<Options*>(&options);
            }
            hr = show_property_frame(nullptr, kCaption, filter, page, hooks);
            page->Release();
        }
    }
    // The page list was allocated by GetPages and belongs to this function, whichever frame was
    // used.
    CoTaskMemFree(pages.pElems);
    return hr;
}

}  // namespace

// The exit status is 2 for bad arguments, 1 when COM, the filter or the page failed, and 0
// otherwise, also after Cancel.
int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        usage();
        return 2;
    }
    if (FAILED(OleInitialize(nullptr))) {
        fail("OleInitialize", E_FAIL);
        return 1;
    }
    int status = 0;
    IUnknown* filter = nullptr;
    DWORD page_cookie = 0;
    HRESULT hr = create_filter(options, &filter, &page_cookie);
    if (FAILED(hr)) {
        fail("creating the filter", hr);
        status = 1;
    } else {
        hr = show_pages(options, filter);
        // A cancelled frame returns S_FALSE, which is a success code, so --print works after
        // Cancel too.
        if (FAILED(hr)) {
            fail("showing the property page", hr);
            status = 1;
        } else if (options.print) {
            print_settings(filter);
        }
    }
    // The filter goes first, then the class registration, and COM last, since the first two still
    // need it. The test of filter is separate from hr because creation can fail after the filter
    // was made.
    if (filter) filter->Release();
    if (page_cookie) CoRevokeClassObject(page_cookie);
    OleUninitialize();
    return status;
}
