// The property frame: a window with the page on top and OK, Cancel, Apply below, acting as the
// page's site.
#include "property_frame.h"

#include <olectl.h>

namespace {

// Hosts one property page in a window with its own message loop and returns once the user or a
// hook has closed it. show_property_frame attaches the page, sizes the window from the size the
// page reports, activates the page, adds the buttons and hands over to show_modal. Messages reach
// FrameProc, which works on the Frame kept in the window's user data; the page reports back
// through FrameSite, which points at the same Frame. Both objects live on the stack of
// show_property_frame, so the page has to be detached before it returns.
constexpr wchar_t kFrameClass[] = L"QvPropertyFrame";
constexpr int kMargin = 8;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMilliseconds = 100;
constexpr int kApplyId = 0x3021;  // OK and Cancel use IDOK and IDCANCEL

struct Frame;

// The page's view of the frame: status changes enable or disable Apply.
class FrameSite : public IPropertyPageSite {
  public:
    explicit FrameSite(Frame* frame) : frame_(frame) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The site lives on the stack of show_property_frame, longer than the page holds it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = GetUserDefaultLCID();
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the frame did not handle the key.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

  private:
    Frame* frame_;
};

struct Frame {
    // Borrowed: no reference is added, so the caller must hold its own for the whole call.
    IPropertyPage* page = nullptr;
    HWND window = nullptr;
    HWND apply = nullptr;
    PropertyFrameHooks hooks;
    // Starts as cancelled, which stands if the message loop ends without a call of finish.
    HRESULT result = S_FALSE;
    bool done = false;
};

// The flags are ignored and the page is asked for its state instead. apply is null until
// add_buttons has run, so changes reported while the page is being attached and activated have no
// effect here.
STDMETHODIMP FrameSite::OnStatusChange(DWORD) {
    if (frame_->apply) EnableWindow(frame_->apply, frame_->page->IsPageDirty() == S_OK);
    return S_OK;
}

// Closes nothing itself: run_modal sees done after the current message has been handled, and the
// page can then be deactivated while its parent window still exists.
void finish(Frame* frame, HRESULT result) {
    frame->result = result;
    frame->done = true;
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive before WM_NCCREATE has stored the pointer, hence the tests of
    // frame below.
    auto* frame = reinterpret_cast<Frame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCCREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            // Goes on to DefWindowProcW, whose result lets the creation of the window continue.
            break;
        }
        case WM_COMMAND:
            if (!frame) break;
            switch (LOWORD(wParam)) {
                case IDOK:
                    frame->page->Apply();
                    finish(frame, S_OK);
                    return 0;
                case IDCANCEL:
                    // Cancel merely skips the call of Apply; changes applied earlier with the
                    // Apply button are not undone.
                    finish(frame, S_FALSE);
                    return 0;
                case kApplyId:
                    frame->page->Apply();
                    // Asked again because the page may still be dirty after Apply, and the button
                    // then has to stay enabled.
                    EnableWindow(frame->apply, frame->page->IsPageDirty() == S_OK);
                    return 0;
                default:
                    break;
            }
            break;
        case WM_TIMER:
            if (frame && wParam == kPollTimer && frame->hooks.should_close &&
                frame->hooks.should_close(frame->hooks.context)) {
                // A hook that asks to close takes the OK path, so pending changes go to Apply and
                // the result is S_OK, whereas WM_CLOSE ends like Cancel.
                SendMessageW(hwnd, WM_COMMAND, IDOK, 0);
            }
            return 0;
        case WM_CLOSE:
            if (frame) finish(frame, S_FALSE);
            // Not passed on to DefWindowProcW, which would destroy the window before the page is
            // deactivated.
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool register_frame_class() {
    // The static runs the registration once per process; registering the same class name a second
    // time would fail.
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = FrameProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.lpszClassName = kFrameClass;
        return RegisterClassW(&wc);
    }();
    return atom != 0;
}

HWND add_button(HWND parent, int id, const wchar_t* text, int x, int y, bool enabled) {
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                        (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                        (enabled ? 0 : WS_DISABLED);
    // For a child window the menu argument carries the control id, which FrameProc gets back in
    // the low word of wParam.
    HWND button = CreateWindowExW(0, L"BUTTON", text, style, x, y, kButtonWidth, kButtonHeight,
                                  parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleW(nullptr), nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    return button;
}

// Runs the frame until OK, Cancel or close; dialog navigation (Tab, Enter) works inside it.
void run_modal(Frame* frame) {
    MSG msg;
    while (!frame->done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A message taken here has already been dispatched and must not be dispatched again.
        // Escape reaches FrameProc this way as an IDCANCEL command.
        if (IsDialogMessageW(frame->window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The frame's client area: the page inside a margin, the row of buttons below it.
struct FrameLayout {
    RECT page;
    int client_width;
    int client_height;
};

// A page of 300x200 gets the rectangle 8,8,308,208 in a client area of 316x248: the height is 200,
// three margins of 8 and a button row of 24.
FrameLayout layout_for(const PROPPAGEINFO& info) {
    FrameLayout layout;
    layout.page = {kMargin, kMargin, kMargin + info.size.cx, kMargin + info.size.cy};
    layout.client_width = info.size.cx + 2 * kMargin;
    layout.client_height = info.size.cy + 3 * kMargin + kButtonHeight;
    return layout;
}

// Gives the page its site and object and asks its size; on failure the page is left without
// either.
HRESULT attach_page(IPropertyPage* page, IPropertyPageSite* site, IUnknown* object,
                    PROPPAGEINFO* info) {
    HRESULT hr = page->SetPageSite(site);
    if (FAILED(hr)) return hr;
    hr = page->SetObjects(1, &object);
    // The block below undoes both earlier steps, last one first, so that a page that failed keeps
    // no pointer to the site.
    if (SUCCEEDED(hr)) hr = page->GetPageInfo(info);
    if (FAILED(hr)) {
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
    }
    return hr;
}

// The frame window, sized so that its client area holds the layout; null on failure.
HWND create_frame_window(HWND owner, const wchar_t* caption, const FrameLayout& layout,
                         Frame* frame) {
    // The adjustment moves the left and top edges below zero, so the outer size is taken as the
    // differences and not from right and bottom.
    RECT outer = {0, 0, layout.client_width, layout.client_height};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    AdjustWindowRectEx(&outer, style, FALSE, ex_style);
    // The last argument is what FrameProc receives in WM_NCCREATE. The window is created hidden;
    // show_modal shows it when the page and buttons are in place.
    return CreateWindowExW(ex_style, kFrameClass, caption, style, CW_USEDEFAULT, CW_USEDEFAULT,
                           outer.right - outer.left, outer.bottom - outer.top, owner, nullptr,
                           GetModuleHandleW(nullptr), frame);
}

// OK, Cancel and Apply at the bottom right; Apply stays disabled until the page is dirty.
void add_buttons(Frame* frame, const FrameLayout& layout) {
    const int y = layout.client_height - kMargin - kButtonHeight;
    // Three buttons with a margin after each: for a client width of 316 they start at 52, 140 and
    // 228, and Apply ends at 308, level with the page's right edge.
    int x = layout.client_width - 3 * (kButtonWidth + kMargin);
    add_button(frame->window, IDOK, L"OK", x, y, true);
    x += kButtonWidth + kMargin;
    add_button(frame->window, IDCANCEL, L"Cancel", x, y, true);
    x += kButtonWidth + kMargin;
    frame->apply = add_button(frame->window, kApplyId, L"Apply", x, y, false);
}

// Shows the frame, modal to its owner, until it is closed; S_OK after OK, S_FALSE otherwise.
HRESULT show_modal(Frame* frame, HWND owner) {
    if (owner) EnableWindow(owner, FALSE);
    ShowWindow(frame->window, SW_SHOW);
    UpdateWindow(frame->window);
    // Paints the frame and its children at once, so that on_shown finds a finished picture before
    // the message loop has started.
    RedrawWindow(frame->window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const PropertyFrameHooks& hooks = frame->hooks;
    if (hooks.on_shown) hooks.on_shown(frame->window, hooks.context);
    // Polling starts after on_shown has returned, because should_close may test something that
    // on_shown sets up, such as the file of --notify.
    if (hooks.should_close) SetTimer(frame->window, kPollTimer, kPollMilliseconds, nullptr);
    run_modal(frame);
    // The owner is enabled again before the frame is destroyed, so that Windows can give the
    // activation back to it.
    if (owner) EnableWindow(owner, TRUE);
    frame->page->Deactivate();
    return frame->result;
}

}  // namespace

HRESULT show_property_frame(HWND owner, const wchar_t* caption, IUnknown* object,
                            IPropertyPage* page, const PropertyFrameHooks& hooks) {
    if (!object || !page) return E_POINTER;
    if (!register_frame_class()) return HRESULT_FROM_WIN32(GetLastError());
    Frame frame;
    frame.page = page;
    frame.hooks = hooks;
    FrameSite site(&frame);

    PROPPAGEINFO info = {};
    HRESULT hr = attach_page(page, &site, object, &info);
    if (FAILED(hr)) return hr;
    const FrameLayout layout = layout_for(info);
    frame.window = create_frame_window(owner, caption ? caption : info.pszTitle, layout, &frame);
    // The strings were allocated by the page and are freed here; the title had to last until the
    // window had taken its copy.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    if (!frame.window) {
        hr = HRESULT_FROM_WIN32(GetLastError());
    } else {
        // Comes before add_buttons, so the page precedes the buttons in the Tab order.
        hr = page->Activate(frame.window, &layout.page, TRUE);
    }
    if (SUCCEEDED(hr)) {
        add_buttons(&frame, layout);
        hr = show_modal(&frame, owner);
    }
    if (frame.window) DestroyWindow(frame.window);
    // Runs on success and on failure alike: the page must let go of the object and of the site
    // before the site leaves the stack.
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    return hr;
}
