// The Advanced page in a window: it shows the filter's coding mode and stream options, and the
// user's choices reach the filter on Apply; values the filter refuses fail the Apply.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "filter/resource.h"
#include "win_support/com_module.h"
#include "win_support/page_host.h"

namespace {

// Drives the property page as a host would: the fixture creates the page and a filter from the
// module, Open connects and activates the page in a parent window, and the tests act on its
// controls through window messages. The filter's own interfaces are then read to see what Apply
// passed on. SetUp must succeed before Open, and Open must run before any control is looked up,
// because it sets the dialog handle. The parent window is shared by the whole suite, while the
// page and filter are new for each test.
class AdvancedPage : public testing::Test {
  protected:
    static void SetUpTestSuite() { parent_ = create_parent_window(L"Advanced page test"); }
    static void TearDownTestSuite() {
        if (parent_) DestroyWindow(parent_);
        parent_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(create_from_module(CLSID_MpegVideoEncoderAdvancedPage, IID_IPropertyPage,
                                     reinterpret_cast<void**>(&page_)),
                  S_OK);
        ASSERT_EQ(create_from_module(CLSID_MpegVideoEncoder, IID_IUnknown,
                                     reinterpret_cast<void**>(&filter_)),
                  S_OK);
        // The results of these two queries are not checked one by one; a missing interface leaves
        // its pointer null and the assertion below stops the test.
        filter_->QueryInterface(IID_IEncoderCodingMode, reinterpret_cast<void**>(&mode_));
        filter_->QueryInterface(IID_IEncoderStreamOptions, reinterpret_cast<void**>(&options_));
        ASSERT_TRUE(mode_ && options_ && parent_);
    }

    // This runs even when an assertion in SetUp failed, hence the null checks. The page lets go of
    // the filter and the site before its own release, and all interfaces are released before OLE
    // is shut down.
    void TearDown() override {
        if (page_) {
            page_->Deactivate();
            page_->SetObjects(0, nullptr);
            page_->SetPageSite(nullptr);
            page_->Release();
        }
        if (mode_) mode_->Release();
        if (options_) options_->Release();
        if (filter_) filter_->Release();
        pump_messages();
        OleUninitialize();
    }

    // Follows the order a property frame uses: site first, then objects, then activation. The
    // dialog can be found only after Activate has created it.
    void Open() {
        ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
        IUnknown* objects[] = {filter_};
        ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
        // A RECT holds edges, not sizes, so this is an area 600 wide and 280 high at (8, 8).
        const RECT rect = {8, 8, 8 + 600, 8 + 280};
        ASSERT_EQ(page_->Activate(parent_, &rect, FALSE), S_OK);
        pump_messages();
        dialog_ = page_dialog(parent_);
        ASSERT_NE(dialog_, nullptr);
    }

    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    // The index is zero-based, and CB_GETCURSEL gives -1 when nothing is selected.
    int Selection(int id) const {
        return static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0));
    }
    EncoderStreamOptions Options() const {
        EncoderStreamOptions o = {};
        options_->GetStreamOptions(&o);
        return o;
    }

    IPropertyPage* page_ = nullptr;
    IUnknown* filter_ = nullptr;
    IEncoderCodingMode* mode_ = nullptr;
    IEncoderStreamOptions* options_ = nullptr;
    static inline HWND parent_ = nullptr;
    HWND dialog_ = nullptr;
    // The page is handed the address of this member, so TearDown detaches the site before the
    // fixture is destroyed.
    RecordingPageSite site_;
};

TEST_F(AdvancedPage, TitleAndANewFiltersChoices) {
    PROPPAGEINFO info = {};
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.pszTitle), L"Advanced");
    // The strings in PROPPAGEINFO belong to the caller; CoTaskMemFree accepts null for any that
    // were not supplied.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    Open();
    EXPECT_EQ(Selection(IDC_ADV_CODING_MODE), 0);
    EXPECT_EQ(combo_entry(Item(IDC_ADV_CODING_MODE), 0), L"Compatible");
    EXPECT_EQ(combo_entry(Item(IDC_ADV_CODING_MODE), 1), L"Enhanced");
    EXPECT_EQ(Selection(IDC_ADV_FIELD_ORDER), 0);  // from the input
    EXPECT_EQ(Selection(IDC_ADV_PULLDOWN), 0);
    EXPECT_EQ(Selection(IDC_ADV_RATE_CONTROL), 0);
    EXPECT_EQ(window_text(Item(IDC_ADV_MAX_BIT_RATE)), L"0");
    EXPECT_EQ(window_text(Item(IDC_ADV_THREADS)), L"1");
    EXPECT_EQ(window_text(Item(IDC_ADV_BLANK_ROWS)), L"-1");
    // Filling the controls on activation must not count as a user's edit.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(AdvancedPage, UserChoicesReachTheFilterOnApply) {
    Open();
    // The End key selects the last entry of a combo box as a user would, so these expectations
    // rely on the order of the entries.
    press_key(Item(IDC_ADV_CODING_MODE), VK_END);   // Enhanced
    press_key(Item(IDC_ADV_FIELD_ORDER), VK_END);   // bottom field first
    press_key(Item(IDC_ADV_PULLDOWN), VK_END);      // 3:2
    press_key(Item(IDC_ADV_RATE_CONTROL), VK_END);  // VBR
    type_text(Item(IDC_ADV_MAX_BIT_RATE), L"9800000");
    type_text(Item(IDC_ADV_THREADS), L"4");
    type_text(Item(IDC_ADV_BLANK_ROWS), L"8");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    int32_t mode = -1;
    mode_->GetCodingMode(&mode);
    EXPECT_EQ(mode, QV_CODING_COMPATIBLE);  // nothing before Apply
    ASSERT_EQ(page_->Apply(), S_OK);
    mode_->GetCodingMode(&mode);
    EXPECT_EQ(mode, QV_CODING_ENHANCED);
    const EncoderStreamOptions o = Options();
    EXPECT_EQ(o.field_order, QV_FIELD_ORDER_BOTTOM_FIRST);
    EXPECT_EQ(o.pulldown, QV_PULLDOWN_3_2);
    EXPECT_EQ(o.rate_control, QV_RATE_CONTROL_VBR);
    EXPECT_EQ(o.max_bit_rate, 9800000);
    EXPECT_EQ(o.threads, 4);
    EXPECT_EQ(o.blank_bottom_rows, 8);
}

// Threads the filter refuses (none) fail the Apply and change nothing there.
TEST_F(AdvancedPage, RefusedValuesFailTheApply) {
    Open();
    // Only the thread count is edited, so it alone can cause the refusal; reading back 1 shows
    // that the filter kept its earlier value.
    type_text(Item(IDC_ADV_THREADS), L"0");
    EXPECT_EQ(page_->Apply(), E_INVALIDARG);
    EXPECT_EQ(Options().threads, 1);
}

}  // namespace
