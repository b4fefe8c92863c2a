// Our property frame around the encoder's page: Apply is enabled by the page's status and OK,
// Apply and Cancel decide what reaches the filter.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <windows.h>

#include "filter/qvmpegve.h"
#include "filter/resource.h"
#include "property_frame.h"
#include "win_support/com_module.h"
#include "win_support/page_host.h"

namespace {

// What the person does once the frame is up: edits Width, then presses one of the buttons.
struct Script {
    const wchar_t* width;
    const wchar_t* buttons[2];  // pressed in turn; null ends the list
    bool apply_enabled_after_typing = false;
    bool apply_enabled_after_buttons = true;
    bool seen = false;
};

HWND frame_button(HWND frame, const wchar_t* text) {
    return FindWindowExW(frame, nullptr, L"Button", text);
}

void act(HWND frame, void* context) {
    auto* script = static_cast<Script*>(context);
    script->seen = true;
    HWND dialog = GetWindow(frame, GW_CHILD);
    // The page is the frame's dialog child; the buttons are its other children.
    while (dialog && GetDlgItem(dialog, IDC_WIDTH) == nullptr)
        dialog = GetWindow(dialog, GW_HWNDNEXT);
    if (!dialog) return;
    HWND apply = frame_button(frame, L"Apply");
    if (IsWindowEnabled(apply)) return;  // must start disabled: leave, the test sees no change
    type_text(GetDlgItem(dialog, IDC_WIDTH), script->width);
    script->apply_enabled_after_typing = IsWindowEnabled(apply) != FALSE;
    for (const wchar_t* button : script->buttons) {
        if (!button) break;
        click(frame_button(frame, button));
    }
    script->apply_enabled_after_buttons = IsWindowEnabled(apply) != FALSE;
}

bool close_now(void*) {
    return true;
}

class PropertyFrame : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(create_from_module(CLSID_MpegVideoEncoder, IID_IUnknown,
                                     reinterpret_cast<void**>(&filter_)),
                  S_OK);
        ASSERT_EQ(
            filter_->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&settings_)),
            S_OK);
    }
    void TearDown() override {
        if (settings_) settings_->Release();
        if (filter_) filter_->Release();
        OleUninitialize();
    }

    // Runs the frame with the script; a script that presses neither OK nor Cancel is closed by
    // the frame's poll as OK.
    HRESULT Run(Script* script) {
        IPropertyPage* page = nullptr;
        HRESULT hr = create_from_module(CLSID_MpegVideoEncoderPage, IID_IPropertyPage,
                                        reinterpret_cast<void**>(&page));
        if (FAILED(hr)) return hr;
        PropertyFrameHooks hooks;
        hooks.on_shown = act;
        hooks.should_close = close_now;
        hooks.context = script;
        hr = show_property_frame(nullptr, L"Frame test", filter_, page, hooks);
        page->Release();
        return hr;
    }

    int32_t FilterWidth() {
        FilterSettings record = {};
        settings_->GetSettings(&record);
        return record.width;
    }

    IUnknown* filter_ = nullptr;
    IEncoderSettings* settings_ = nullptr;
};

// One frame per test case: each costs a top-level window, which is slow under Wine.
TEST_F(PropertyFrame, ApplyWritesAndCancelKeepsWhatWasApplied) {
    Script script = {L"544", {L"Apply", L"Cancel"}};
    EXPECT_EQ(Run(&script), S_FALSE);
    ASSERT_TRUE(script.seen);
    EXPECT_TRUE(script.apply_enabled_after_typing);
    EXPECT_FALSE(script.apply_enabled_after_buttons);  // clean again after Apply
    EXPECT_EQ(FilterWidth(), 544);
}

TEST_F(PropertyFrame, CancelDropsTheEdit) {
    Script script = {L"352", {L"Cancel", nullptr}};
    EXPECT_EQ(Run(&script), S_FALSE);
    ASSERT_TRUE(script.seen);
    EXPECT_EQ(FilterWidth(), 720);
}

TEST_F(PropertyFrame, OkAppliesTheEdit) {
    Script script = {L"480", {L"OK", nullptr}};
    EXPECT_EQ(Run(&script), S_OK);
    ASSERT_TRUE(script.seen);
    EXPECT_EQ(FilterWidth(), 480);
}

TEST_F(PropertyFrame, NullArgumentsArePointerErrors) {
    IPropertyPage* page = nullptr;
    ASSERT_EQ(create_from_module(CLSID_MpegVideoEncoderPage, IID_IPropertyPage,
                                 reinterpret_cast<void**>(&page)),
              S_OK);
    EXPECT_EQ(show_property_frame(nullptr, L"x", nullptr, page), E_POINTER);
    EXPECT_EQ(show_property_frame(nullptr, L"x", filter_, nullptr), E_POINTER);
    page->Release();
}

}  // namespace
