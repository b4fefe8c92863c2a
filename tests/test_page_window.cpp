// The encoder's property page created by class id, shown in a real window and driven through its
// controls, with the filter's settings checked afterwards.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/qvmpegve.h"
#include "filter/resource.h"
#include "win_support/com_module.h"
#include "win_support/page_host.h"

namespace {

// Each test gets its own page and filter, while one parent window serves the whole suite. Open
// hands the page its site, its object and a parent in turn, and dialog_ then gives the helpers
// access to the controls. Edits made through those controls stay with the page until Apply writes
// them to the filter. FilterRecord reads the filter through IEncoderSettings without passing
// through the page, so a test can tell what is shown from what is stored. Tests that need other
// starting values store them with SetFilterRecord before they call Open.
class PropertyPage : public testing::Test {
  protected:
    // One parent window for the suite: under Wine without a window manager, showing and
    // destroying a top-level window waits on the display for seconds.
    static void SetUpTestSuite() { parent_ = create_parent_window(L"Property page test"); }
    static void TearDownTestSuite() {
        if (parent_) DestroyWindow(parent_);
        parent_ = nullptr;
    }

    void SetUp() override {
        // OleInitialize also succeeds with S_FALSE when the thread is already initialised, and
        // that call must be balanced by OleUninitialize as well.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(create_from_module(CLSID_MpegVideoEncoderPage, IID_IPropertyPage,
                                     reinterpret_cast<void**>(&page_)),
                  S_OK);
        ASSERT_EQ(create_from_module(CLSID_MpegVideoEncoder, IID_IUnknown,
                                     reinterpret_cast<void**>(&filter_)),
                  S_OK);
        // This is a second reference to the same filter, so TearDown releases settings_ and
        // filter_ separately.
        ASSERT_EQ(
            filter_->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&settings_)),
            S_OK);
        // Stops the test here if the suite's window could not be made, before a null parent
        // reaches Activate.
        ASSERT_NE(parent_, nullptr);
    }

    // Runs even when SetUp stopped halfway, hence the null checks. The page's results are ignored
    // because a test may already have deactivated or disconnected it, or never have opened it.
    void TearDown() override {
        if (page_) {
            page_->Deactivate();
            page_->SetObjects(0, nullptr);
            // The page holds a reference to site_, a plain member of the fixture, and has to give
            // it up before the fixture is destroyed.
            page_->SetPageSite(nullptr);
            page_->Release();
        }
        if (settings_) settings_->Release();
        if (filter_) filter_->Release();
        // Messages left in the queue are handled while OLE is still up; OleUninitialize comes
        // last, after the interface pointers are released.
        pump_messages();
        OleUninitialize();
    }

    // Site, object and a shown dialog, as a frame sets the page up.
    void Open(IUnknown* object = nullptr) {
        // A failed assertion in this helper returns from Open only, so the calling test goes on to
        // its next statement.
        ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
        IUnknown* objects[] = {object ? object : filter_};
        ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
        // A RECT holds edges, not sizes: the dialog is placed at (8, 8) and is 600 wide and 280
        // high.
        const RECT rect = {8, 8, 8 + 600, 8 + 280};
        ASSERT_EQ(page_->Activate(parent_, &rect, FALSE), S_OK);
        pump_messages();
        // IPropertyPage has no method that returns its window, so the dialog is looked up through
        // the parent.
        dialog_ = page_dialog(parent_);
        ASSERT_NE(dialog_, nullptr);
    }

    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    std::wstring Text(int id) const { return window_text(Item(id)); }
    bool Checked(int id) const { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
    // Gives the zero-based list index, or CB_ERR (-1) when nothing is selected.
    int Selection(int id) const {
        return static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0));
    }
    std::vector<std::wstring> Entries(int id) const {
        std::vector<std::wstring> entries;
        const int count = static_cast<int>(SendMessageW(Item(id), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; i++) entries.push_back(combo_entry(Item(id), i));
        return entries;
    }
    FilterSettings FilterRecord() const {
        FilterSettings record;
        // The fill makes a field that GetSettings leaves unwritten stand out, where a zeroed
        // record could pass for a real default.
        std::memset(&record, 0xAB, sizeof(record));
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(settings_->GetSettings(&record), S_OK);
        return record;
    }
    // Replaces the whole record, so callers start from FilterRecord and change single fields to
    // keep the others.
    void SetFilterRecord(const FilterSettings& record) {
        ASSERT_EQ(settings_->SetSettings(&record), S_OK);
    }

    // These three each own a reference, and start as null so that TearDown can tell what SetUp
    // managed to obtain.
    IPropertyPage* page_ = nullptr;
    IUnknown* filter_ = nullptr;
    IEncoderSettings* settings_ = nullptr;
    static inline HWND parent_ = nullptr;
    // Borrowed from the page, which destroys the window on Deactivate; after another Activate it
    // has to be looked up again.
    HWND dialog_ = nullptr;
    // Starts with one reference of its own, so a count of 2 means that the page holds it.
    RecordingPageSite site_;
};

// The position in this array is the preset number stored in the filter: SVCD is 3, DVD is 4, QVCD
// is 5 and QDVD is 6. Reordering it breaks the tests that compare an index with record.preset.
constexpr int kPresetButtons[] = {IDC_PRESET_MPEG1, IDC_PRESET_VCD, IDC_PRESET_MPEG2,
                                  IDC_PRESET_SVCD,  IDC_PRESET_DVD, IDC_PRESET_QVCD,
                                  IDC_PRESET_QDVD};

TEST_F(PropertyPage, NewFilterShowsItsDefaults) {
    Open();
    EXPECT_EQ(GetParent(dialog_), parent_);
    EXPECT_TRUE(GetWindowLongW(dialog_, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(dialog_));

    // Checks the other buttons as well as the expected one, so two checked at once would fail.
    for (int preset = 0; preset < 7; preset++) {
        EXPECT_EQ(Checked(kPresetButtons[preset]), preset == 0) << preset;
    }
    EXPECT_EQ(Text(IDC_WIDTH), L"720");
    EXPECT_EQ(Text(IDC_HEIGHT), L"480");
    EXPECT_EQ(Text(IDC_BITRATE), L"4000000");
    EXPECT_EQ(Entries(IDC_FRAMERATE),
              (std::vector<std::wstring>{L"23.97", L"24.00", L"25.00", L"29.97", L"30.00"}));
    EXPECT_EQ(Selection(IDC_FRAMERATE), 3);
    EXPECT_EQ(Entries(IDC_VIDEOFORMAT), (std::vector<std::wstring>{L"NTSC", L"PAL"}));
    EXPECT_EQ(Selection(IDC_VIDEOFORMAT), 0);
    EXPECT_EQ(Entries(IDC_ASPECTRATIO), (std::vector<std::wstring>{L"1:1", L"4:3", L"16:9"}));
    EXPECT_EQ(Selection(IDC_ASPECTRATIO), 0);
    EXPECT_EQ(Entries(IDC_ENCODELEVEL),
              (std::vector<std::wstring>{L"0 --- Fast, Low Quality", L"1", L"2", L"3", L"4", L"5",
                                         L"6", L"7", L"8", L"9 --- Slow, Best Quality"}));
    EXPECT_EQ(Selection(IDC_ENCODELEVEL), 6);
    EXPECT_FALSE(Checked(IDC_INVERT));
    EXPECT_FALSE(Checked(IDC_DEINTERLACE));
    EXPECT_FALSE(Checked(IDC_OFFLINE));
    EXPECT_EQ(Text(IDC_ENCODETIME), L"0.000000");
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_ENCODETIME)));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_PRESET_QVCD)));
    EXPECT_EQ(Text(IDC_BUILD_DATE), L"2004/05/17");
    // Filling the dialog is not a change.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    EXPECT_EQ(site_.dirty_reports, 0);
}

TEST_F(PropertyPage, ControlsSitWhereTheTemplatePutsThem) {
    Open();
    struct Place {
        int id;
        RECT dialog_units;  // left, top, width, height
    };
    // The rectangles are in dialog units, which depend on the dialog's font, so the expected
    // pixels are worked out at run time.
    const Place places[] = {
        {IDC_PRESET_MPEG1, {20, 19, 47, 12}}, {IDC_PRESET_QDVD, {20, 103, 49, 12}},
        {IDC_WIDTH, {157, 7, 88, 14}},        {IDC_BITRATE, {157, 43, 87, 14}},
        {IDC_INVERT, {260, 7, 55, 10}},       {IDC_ENCODETIME, {75, 127, 62, 13}},
        {IDC_BUILD_DATE, {260, 129, 67, 9}},
    };
    for (const Place& place : places) {
        // The dialog manager converts position and size each on its own.
        RECT units = place.dialog_units;
        ASSERT_TRUE(MapDialogRect(dialog_, &units));
        // Adding the converted size to the converted origin matters because of rounding. With a
        // base width of 6 pixels, left 157 becomes 236 and width 87 becomes 131, giving a right
        // edge of 367, while converting 157 + 87 = 244 directly gives 366.
        const RECT want = {units.left, units.top, units.left + units.right,
                           units.top + units.bottom};
        RECT got;
        GetWindowRect(Item(place.id), &got);
        // GetWindowRect answers in screen coordinates. The RECT is passed as two points, its
        // top-left and bottom-right corners, to bring it into the dialog's client area.
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, want.left) << place.id;
        EXPECT_EQ(got.top, want.top) << place.id;
        EXPECT_EQ(got.right, want.right) << place.id;
        EXPECT_EQ(got.bottom, want.bottom) << place.id;
    }
}

TEST_F(PropertyPage, PageInfoGivesTitleAndTemplateSizeInPixels) {
    // A frame asks before it activates the page, to size its page area.
    PROPPAGEINFO before = {};
    ASSERT_EQ(page_->GetPageInfo(&before), S_OK);
    // The title is allocated for the caller, who must free it after each GetPageInfo.
    CoTaskMemFree(before.pszTitle);
    Open();
    PROPPAGEINFO info = {};
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    // The size must be the same before the dialog exists as after, or a frame would reserve the
    // wrong area.
    EXPECT_EQ(before.size.cx, info.size.cx);
    EXPECT_EQ(before.size.cy, info.size.cy);
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_STREQ(info.pszTitle, L"MpegVideoEncoder");
    // With the origin at zero, the converted right and bottom edges are the width and height
    // themselves.
    RECT want = {0, 0, 340, 144};
    ASSERT_TRUE(MapDialogRect(dialog_, &want));
    EXPECT_EQ(info.size.cx, want.right);
    EXPECT_EQ(info.size.cy, want.bottom);
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    CoTaskMemFree(info.pszTitle);
}

TEST_F(PropertyPage, UserChangesReachTheFilterOnApply) {
    Open();
    type_text(Item(IDC_WIDTH), L"352");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_GT(site_.dirty_reports, 0);
    // Masked, because the status may carry other flags beside the dirty one.
    EXPECT_EQ(site_.last_flags & PROPPAGESTATUS_DIRTY, static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
    type_text(Item(IDC_HEIGHT), L"288");
    type_text(Item(IDC_BITRATE), L"2520000");
    press_key(Item(IDC_FRAMERATE), VK_UP);      // 29.97 -> 25.00
    press_key(Item(IDC_VIDEOFORMAT), VK_DOWN);  // NTSC -> PAL
    press_key(Item(IDC_ASPECTRATIO), VK_END);   // 16:9
    press_key(Item(IDC_ENCODELEVEL), VK_HOME);  // 0
    click(Item(IDC_PRESET_SVCD));
    click(Item(IDC_INVERT));
    click(Item(IDC_OFFLINE));
    EXPECT_TRUE(Checked(IDC_PRESET_SVCD));
    EXPECT_FALSE(Checked(IDC_PRESET_MPEG1));
    // Nothing reaches the filter before Apply.
    EXPECT_EQ(FilterRecord().width, 720);

    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    const FilterSettings record = FilterRecord();
    EXPECT_EQ(record.preset, 3);
    EXPECT_EQ(record.width, 352);
    EXPECT_EQ(record.height, 288);
    EXPECT_EQ(record.bit_rate, 2520000);
    // The frame rate code is the list index plus one: 25.00 is entry 2 and is stored as 3. The
    // other lists store the index itself, so PAL gives 1 and 16:9 gives 2.
    EXPECT_EQ(record.frame_rate_code, 3);
    EXPECT_EQ(record.tv_system, 1);
    EXPECT_EQ(record.aspect, 2);
    EXPECT_EQ(record.quality, 0);
    EXPECT_EQ(record.invert, 1);
    EXPECT_EQ(record.deinterlace, 0);
    EXPECT_EQ(record.offline, 1);
}

TEST_F(PropertyPage, NumberBoxesGiveZeroWhenEmptyOrInvalid) {
    struct Case {
        const wchar_t* typed;
        int32_t stored;
    };
    // The text is read as an unsigned 32-bit decimal and its bits are stored in a signed field. So
    // 4294967295 becomes -1 and 2147483648 becomes INT32_MIN, while 4294967296 no longer fits and
    // gives 0. A sign or a trailing letter makes the whole text invalid; leading zeros do not.
    const Case cases[] = {
        {L"", 0},
        {L"12a", 0},
        {L"-5", 0},
        {L"4294967296", 0},
        {L"007", 7},
        {L"4294967295", -1},
        {L"2147483648", INT32_MIN},
    };
    Open();
    for (const Case& c : cases) {
        if (*c.typed) {
            type_text(Item(IDC_WIDTH), c.typed);
        } else {
            clear_box(Item(IDC_WIDTH));
        }
        // Apply succeeds for unreadable text too; the zero in the filter is the only sign of it.
        ASSERT_EQ(page_->Apply(), S_OK);
        EXPECT_EQ(FilterRecord().width, c.stored) << testing::PrintToString(std::wstring(c.typed));
    }
}

TEST_F(PropertyPage, ClearingWidthAndApplyingStoresZero) {
    Open();
    clear_box(Item(IDC_WIDTH));
    EXPECT_EQ(Text(IDC_WIDTH), L"");
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(FilterRecord().width, 0);
    EXPECT_EQ(FilterRecord().height, 480);
}

TEST_F(PropertyPage, TypingWhileNotActiveLeavesThePageClean) {
    Open();
    // Connecting again (as a frame does for a new object) makes the page inactive while its
    // dialog is still there.
    IUnknown* objects[] = {filter_};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    type_text(Item(IDC_WIDTH), L"100");
    click(Item(IDC_INVERT));
    // The box and the button were changed, but an inactive page neither marks itself dirty nor
    // tells its site.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    EXPECT_EQ(site_.dirty_reports, 0);
    // Apply of a clean page writes nothing.
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(FilterRecord().width, 720);
}

TEST_F(PropertyPage, PresetFiveShowsTheDisabledQvcdButtonChecked) {
    FilterSettings record = FilterRecord();
    record.preset = 5;
    SetFilterRecord(record);
    Open();
    for (int preset = 0; preset < 7; preset++) {
        EXPECT_EQ(Checked(kPresetButtons[preset]), preset == 5) << preset;
    }
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_PRESET_QVCD)));
    // From another preset, the user cannot get to QVCD: a real mouse click on a disabled button
    // does nothing.
    click(Item(IDC_PRESET_DVD));
    RECT rect;
    GetWindowRect(Item(IDC_PRESET_QVCD), &rect);
    // Injected input goes to whatever window is under the cursor, so the parent is brought forward
    // before the cursor is put on the button's centre.
    SetForegroundWindow(parent_);
    SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    // Zeroed movement fields and no move flag make both events act at the current cursor position.
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
    // Injected input arrives asynchronously, so the queue is pumped for about 100 ms before
    // concluding that nothing happened.
    for (int i = 0; i < 10; i++) {
        pump_messages();
        Sleep(10);
    }
    EXPECT_FALSE(Checked(IDC_PRESET_QVCD));
    EXPECT_TRUE(Checked(IDC_PRESET_DVD));
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(FilterRecord().preset, 4);
}

TEST_F(PropertyPage, ChoosingAPresetAfterQvcdLeavesOnlyTheChoiceChecked) {
    // QDVD comes after QVCD in reading order: a QVCD button left checked would win.
    FilterSettings record = FilterRecord();
    record.preset = 5;
    SetFilterRecord(record);
    Open();
    click(Item(IDC_PRESET_QDVD));
    for (int preset = 0; preset < 7; preset++) {
        EXPECT_EQ(Checked(kPresetButtons[preset]), preset == 6) << preset;
    }
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(FilterRecord().preset, 6);
}

TEST_F(PropertyPage, PresetOutsideTheButtonsChecksNoneAndIsKept) {
    FilterSettings record = FilterRecord();
    record.preset = 9;
    record.frame_rate_code = 8;  // beyond the list: no selection, read back as 0
    SetFilterRecord(record);
    Open();
    for (int id : kPresetButtons) EXPECT_FALSE(Checked(id)) << id;
    EXPECT_EQ(Selection(IDC_FRAMERATE), CB_ERR);
    // Apply writes only when the page is dirty, so some edit is needed to see what happens to the
    // two values out of range.
    type_text(Item(IDC_WIDTH), L"704");
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(FilterRecord().preset, 9);
    // An empty selection is -1, and adding one gives code 0, so the old 8 is lost. The preset
    // differs: with no button checked, the stored 9 stays.
    EXPECT_EQ(FilterRecord().frame_rate_code, 0);
    EXPECT_EQ(FilterRecord().width, 704);
}

TEST_F(PropertyPage, FieldsWithoutControlsSurviveApply) {
    FilterSettings record = FilterRecord();
    record.mask_enable = 1;
    record.mask_left = 8;
    record.mask_top = 16;
    record.mask_right = 704;
    record.mask_bottom = 560;
    record.write_end_code = 1;
    // Three different patterns, so reserved areas mixed up with one another would show in the
    // comparison.
    std::memset(record.reserved1, 0x11, sizeof(record.reserved1));
    std::memset(record.reserved2, 0x22, sizeof(record.reserved2));
    std::memset(record.reserved3, 0x33, sizeof(record.reserved3));
    SetFilterRecord(record);
    Open();
    // Makes the page dirty; without an edit Apply would write nothing and the comparison would
    // prove little.
    click(Item(IDC_DEINTERLACE));
    ASSERT_EQ(page_->Apply(), S_OK);
    FilterSettings expected = record;
    expected.deinterlace = 1;
    const FilterSettings after = FilterRecord();
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof(FilterSettings)), 0);
}

TEST_F(PropertyPage, DeactivateKeepsTheEditsForTheNextActivation) {
    Open();
    type_text(Item(IDC_WIDTH), L"480");
    ASSERT_EQ(page_->Deactivate(), S_OK);
    EXPECT_EQ(page_dialog(parent_), nullptr);
    EXPECT_EQ(FilterRecord().width, 720);
    const RECT rect = {0, 0, 600, 280};
    ASSERT_EQ(page_->Activate(parent_, &rect, FALSE), S_OK);
    dialog_ = page_dialog(parent_);
    // The new dialog is filled from the kept edit, as the filter still holds 720.
    EXPECT_EQ(Text(IDC_WIDTH), L"480");
    // Still dirty from before: Apply after the page was hidden writes the edit.
    ASSERT_EQ(page_->Deactivate(), S_OK);
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(FilterRecord().width, 480);
}

TEST_F(PropertyPage, EncodedTimeShowsSixDecimals) {
    SettingsObject object(true, true, 10.01);
    object.settings.frame_rate_code = 4;
    Open(static_cast<IEncoderSettings*>(&object));
    EXPECT_EQ(Text(IDC_ENCODETIME), L"10.010000");
    // The object lives on the stack, so the page must let go of it here; TearDown would run after
    // it is gone.
    page_->Deactivate();
    page_->SetObjects(0, nullptr);
    EXPECT_EQ(object.refs_, 1u);  // both interfaces released on disconnect
}

TEST_F(PropertyPage, ConnectNeedsBothSettingsInterfaces) {
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    struct Case {
        bool has_settings, has_status;
        HRESULT result;
    };
    const Case cases[] = {{false, false, E_NOINTERFACE},
                          {true, false, E_NOINTERFACE},
                          {false, true, E_NOINTERFACE},
                          {true, true, S_OK}};
    // The cases with just one interface matter most: a reference already taken must be given back
    // when the other interface is missing.
    for (const Case& c : cases) {
        SettingsObject object(c.has_settings, c.has_status, 0.0);
        IUnknown* objects[] = {static_cast<IEncoderSettings*>(&object)};
        EXPECT_EQ(page_->SetObjects(1, objects), c.result) << c.has_settings << c.has_status;
        page_->SetObjects(0, nullptr);
        // One reference is the object's own, so a higher count means that the page kept something.
        EXPECT_EQ(object.refs_, 1u) << "references left behind";
    }
    // A page whose connection failed has no object to show.
    SettingsObject lacking(false, false, 0.0);
    IUnknown* objects[] = {static_cast<IEncoderSettings*>(&lacking)};
    ASSERT_EQ(page_->SetObjects(1, objects), E_NOINTERFACE);
    const RECT rect = {0, 0, 100, 100};
    EXPECT_EQ(page_->Activate(parent_, &rect, FALSE), E_UNEXPECTED);
}

TEST_F(PropertyPage, NullObjectsArePointerErrors) {
    IUnknown* none[] = {nullptr};
    EXPECT_EQ(page_->SetObjects(1, none), E_POINTER);
    // A null array and an array holding a null pointer give the same error.
    EXPECT_EQ(page_->SetObjects(1, nullptr), E_POINTER);
    IUnknown* two[] = {filter_, filter_};
    // The page serves one object at a time and refuses a larger count, even when both entries are
    // the same filter.
    EXPECT_EQ(page_->SetObjects(2, two), E_UNEXPECTED);
}

TEST_F(PropertyPage, PageMethodsGiveTheirDocumentedResults) {
    const RECT rect = {0, 0, 600, 280};
    PROPPAGEINFO info;
    MSG msg = {};
    EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
    EXPECT_EQ(page_->Help(L"C:\\"), E_NOTIMPL);
    EXPECT_EQ(page_->TranslateAccelerator(&msg), E_NOTIMPL);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // Before it has an object and a dialog.
    EXPECT_EQ(page_->Activate(parent_, &rect, FALSE), E_UNEXPECTED);
    EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(page_->Move(&rect), E_UNEXPECTED);
    EXPECT_EQ(page_->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
    // The site: one at a time, and taking it away twice is an error.
    EXPECT_EQ(page_->SetPageSite(nullptr), E_UNEXPECTED);
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    EXPECT_EQ(page_->SetPageSite(&site_), E_UNEXPECTED);
    // The site's own reference plus the page's; the refused second call added none.
    EXPECT_EQ(site_.refs_, 2u);
    ASSERT_EQ(page_->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site_.refs_, 1u);
    // Apply needs the site as well as the object.
    IUnknown* objects[] = {filter_};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    // With both connections made, Apply succeeds although the page is clean and has no dialog.
    EXPECT_EQ(page_->Apply(), S_OK);

    // The refused call must leave no dialog behind, or the next Activate would fail as a second
    // one.
    EXPECT_EQ(page_->Activate(parent_, nullptr, FALSE), E_POINTER);
    ASSERT_EQ(page_->Activate(parent_, &rect, FALSE), S_OK);
    EXPECT_EQ(page_->Activate(parent_, &rect, FALSE), E_UNEXPECTED);  // one dialog at a time
    HWND dialog = page_dialog(parent_);
    EXPECT_EQ(page_->Show(SW_MINIMIZE), E_INVALIDARG);
    EXPECT_EQ(page_->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_EQ(page_->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(page_->Move(nullptr), E_POINTER);
    const RECT moved = {30, 40, 30 + 500, 40 + 250};
    ASSERT_EQ(page_->Move(&moved), S_OK);
    RECT got;
    GetWindowRect(dialog, &got);
    // Move takes coordinates relative to the parent, so the screen rectangle is converted before
    // it is compared.
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, 30);
    EXPECT_EQ(got.top, 40);
    EXPECT_EQ(got.right - got.left, 500);
    EXPECT_EQ(got.bottom - got.top, 250);
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(page_->Deactivate(), S_OK);
    // Deactivate destroys the window rather than hiding it, which is what Show with SW_HIDE does.
    EXPECT_FALSE(IsWindow(dialog));
}

}  // namespace
