// The module's resources as compiled: dialog 101 item by item, the page title and the version.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/version.h"
#include "win_support/com_module.h"

namespace {

// Predefined window classes as a dialog template names them by ordinal.
constexpr uint16_t kButton = 0x0080;
constexpr uint16_t kEdit = 0x0081;
constexpr uint16_t kStatic = 0x0082;
constexpr uint16_t kComboBox = 0x0085;

// One control as read from the template. window_class holds the class ordinal and is 0 where the
// template names the class by a string, so such an item matches none of the constants above. The
// help id and the extended style are read past and not kept.
struct ItemTemplate {
    DWORD style;
    short x, y, cx, cy;
    int32_t id;
    uint16_t window_class;
    std::wstring text;
};

// The parts of the dialog header that the tests look at. The items stay in template order, and the
// tests pick controls out by index.
struct DialogTemplate {
    DWORD style;
    short cx, cy;
    uint16_t point_size;
    std::wstring typeface;
    std::vector<ItemTemplate> items;
};

// Reads the extended dialog template layout (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items).
class TemplateReader {
  public:
    // The reader only borrows the bytes, so they must outlive it. It keeps a position from the
    // start of the resource and moves forward only.
    TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Failure sticks: once a read has run past the end this stays false, so a caller can read a
    // run of fields and check once afterwards.
    bool ok() const { return ok_; }
    template <typename T>
    T read() {
        T value{};
        // A read that doesn't fit yields zero and leaves the position where it was.
        if (at_ + sizeof(T) > size_) {
            ok_ = false;
            return value;
        }
        // Copying the bytes asks no alignment of the source, which a cast to a T pointer would.
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::wstring string() {
        std::wstring text;
        // The terminator is consumed but not added. A failed read also returns 0, so truncated
        // data ends the loop too.
        for (uint16_t c = read<uint16_t>(); ok_ && c != 0; c = read<uint16_t>()) text += c;
        return text;
    }
    // A name or an ordinal: 0xFFFF and a number, or a zero-terminated string.
    std::wstring name_or_ordinal(uint16_t* ordinal) {
        const uint16_t first = read<uint16_t>();
        // The units 0xFFFF 0x0081 give ordinal 0x0081 and an empty text. An absent name is a
        // single zero unit, which gives ordinal 0 and an empty text.
        if (first == 0xFFFF) {
            *ordinal = read<uint16_t>();
            return {};
        }
        *ordinal = 0;
        std::wstring text;
        // The first unit has already been taken from the data, so the loop starts with it instead
        // of reading anew.
        for (uint16_t c = first; ok_ && c != 0; c = read<uint16_t>()) text += c;
        return text;
    }
    // Rounds the position up to a multiple of four, counted from the start of the resource: 42
    // becomes 44, and 44 stays. It may step past the end, in which case the next read fails.
    void align4() { at_ = (at_ + 3) & ~size_t{3}; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Walks the template strictly in file order, so the fields that are thrown away must still be read
// at their exact size. Returns false when the resource is absent, isn't an extended template or
// ends early. Items are appended, so the caller passes an empty dialog.
bool load_dialog(HMODULE module, int id, DialogTemplate* dialog) {
    // RT_DIALOG takes its character type from the UNICODE setting, while FindResourceW needs a
    // wide one.
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (!info) return false;
    // The pointer leads into the loaded module's own memory: nothing is to be freed, and it holds
    // while the module stays loaded.
    auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, info)));
    TemplateReader in(data, SizeofResource(module, info));
    // Version 1 followed by the 0xFFFF signature marks the extended layout; a classic template
    // begins with its style instead. The || fixes the order of the two reads.
    if (in.read<uint16_t>() != 1 || in.read<uint16_t>() != 0xFFFF) return false;
    in.read<DWORD>();  // help id
    in.read<DWORD>();  // extended style
    dialog->style = in.read<DWORD>();
    const uint16_t count = in.read<uint16_t>();
    in.read<short>();
    in.read<short>();
    dialog->cx = in.read<short>();
    dialog->cy = in.read<short>();
    uint16_t ordinal;
    in.name_or_ordinal(&ordinal);  // menu
    in.name_or_ordinal(&ordinal);  // class
    in.string();                   // title
    // The font fields exist only with this style bit. Reading them without it would swallow the
    // start of the first item.
    if (dialog->style & DS_SETFONT) {
        dialog->point_size = in.read<uint16_t>();
        in.read<uint16_t>();  // weight
        in.read<uint8_t>();   // italic
        in.read<uint8_t>();   // character set
        dialog->typeface = in.string();
    }
    // The count comes from the resource, so ok() ends the loop early when the data runs out.
    for (int i = 0; i < count && in.ok(); i++) {
        // Each item starts on a 4-byte boundary, though the one before may end off it. The "Width"
        // label takes 24 bytes of fixed fields, 4 of class ordinal, 12 of text and 2 of extra
        // count, 42 in all, so the next item starts 44 bytes on.
        in.align4();
        ItemTemplate item;
        in.read<DWORD>();  // help id
        in.read<DWORD>();  // extended style
        item.style = in.read<DWORD>();
        item.x = in.read<short>();
        item.y = in.read<short>();
        item.cx = in.read<short>();
        item.cy = in.read<short>();
        item.id = in.read<int32_t>();
        in.name_or_ordinal(&item.window_class);
        item.text = in.name_or_ordinal(&ordinal);
        // Creation data is counted in bytes and has to be skipped for the next item to be found.
        const uint16_t extra = in.read<uint16_t>();
        for (int k = 0; k < extra; k++) in.read<uint8_t>();
        dialog->items.push_back(item);
    }
    return in.ok();
}

// What each item must be: kind (class and button or combo box type), text, rectangle, and
// whether it starts disabled.
struct ExpectedItem {
    int32_t id;
    uint16_t window_class;
    DWORD type;  // low style bits: button or combo box type; unused for edit and static
    const wchar_t* text;
    short x, y, cx, cy;
    bool disabled;
};

constexpr int32_t kNoId = -1;
// Rows are compared with the template by index, so moving a control in the resource means moving
// its row here. Rectangles are in dialog units, and a combo box's height includes its dropped
// list.
constexpr ExpectedItem kDialog101[] = {
    {kNoId, kButton, BS_GROUPBOX, L"MPEG Type", 9, 7, 67, 112, false},
    {1114, kButton, BS_AUTORADIOBUTTON, L"MPEG1", 20, 19, 47, 12, false},
    {1115, kButton, BS_AUTORADIOBUTTON, L"VCD", 20, 33, 49, 12, false},
    {1116, kButton, BS_AUTORADIOBUTTON, L"MPEG2", 20, 47, 47, 12, false},
    {1117, kButton, BS_AUTORADIOBUTTON, L"SVCD", 20, 61, 47, 12, false},
    {1118, kButton, BS_AUTORADIOBUTTON, L"DVD", 20, 75, 49, 12, false},
    {1120, kButton, BS_AUTORADIOBUTTON, L"QVCD", 20, 89, 49, 12, true},
    {1119, kButton, BS_AUTORADIOBUTTON, L"QDVD", 20, 103, 49, 12, false},
    {kNoId, kStatic, 0, L"Width", 94, 11, 50, 10, false},
    {1019, kEdit, 0, L"", 157, 7, 88, 14, false},
    {kNoId, kStatic, 0, L"Height", 94, 29, 55, 10, false},
    {1020, kEdit, 0, L"", 157, 25, 88, 14, false},
    {kNoId, kStatic, 0, L"Bitrate", 94, 47, 56, 10, false},
    {1021, kEdit, 0, L"", 157, 43, 87, 14, false},
    {kNoId, kStatic, 0, L"FrameRate", 94, 63, 59, 10, false},
    {1024, kComboBox, CBS_DROPDOWNLIST, L"", 157, 61, 88, 81, false},
    {kNoId, kStatic, 0, L"VideoFormat", 94, 79, 55, 10, false},
    {1030, kComboBox, CBS_DROPDOWNLIST, L"", 157, 77, 88, 60, false},
    {kNoId, kStatic, 0, L"AspectRatio", 94, 95, 53, 10, false},
    {1031, kComboBox, CBS_DROPDOWNLIST, L"", 157, 93, 88, 139, false},
    {kNoId, kStatic, 0, L"EncodeLevel", 94, 111, 53, 10, false},
    {1028, kComboBox, CBS_DROPDOWNLIST, L"", 157, 109, 88, 139, false},
    {1025, kButton, BS_AUTOCHECKBOX, L"Invert", 260, 7, 55, 10, false},
    {1027, kButton, BS_AUTOCHECKBOX, L"Deinterlace", 260, 23, 55, 10, false},
    {1029, kButton, BS_AUTOCHECKBOX, L"Offline", 260, 39, 55, 10, false},
    {1032, kStatic, 0, L"EncodeTime", 12, 129, 54, 9, false},
    {1033, kEdit, 0, L"", 75, 127, 62, 13, true},
    {1034, kStatic, 0, L"2004/05/17", 260, 129, 67, 9, false},
};

TEST(PageResources, DialogTemplateHasTheStatedFontSizeAndControls) {
    // With a null module FindResourceW would search the test program itself.
    ASSERT_NE(encoder_module(), nullptr);
    DialogTemplate dialog;
    ASSERT_TRUE(load_dialog(encoder_module(), 101, &dialog));
    EXPECT_EQ(dialog.cx, 340);
    EXPECT_EQ(dialog.cy, 144);
    EXPECT_TRUE(dialog.style & DS_SETFONT);
    EXPECT_EQ(dialog.point_size, 8);
    EXPECT_EQ(dialog.typeface, L"MS Shell Dlg");
    // A property page is a child of the frame, without caption or frame of its own.
    EXPECT_TRUE(dialog.style & WS_CHILD);
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so a plain border fails here as
    // well.
    EXPECT_FALSE(dialog.style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));

    // Must stop the test on a mismatch, because the loop indexes kDialog101 by the template's
    // count.
    ASSERT_EQ(dialog.items.size(), std::size(kDialog101));
    for (size_t i = 0; i < dialog.items.size(); i++) {
        const ItemTemplate& got = dialog.items[i];
        const ExpectedItem& want = kDialog101[i];
        SCOPED_TRACE(testing::Message() << "item " << i << " id " << want.id);
        // Narrowing makes an id stored as 0x0000FFFF equal to one stored as 0xFFFFFFFF: both
        // become -1, which is kNoId.
        EXPECT_EQ(static_cast<int16_t>(got.id), static_cast<int16_t>(want.id));
        EXPECT_EQ(got.window_class, want.window_class);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ((got.style & WS_DISABLED) != 0, want.disabled);
        EXPECT_TRUE(got.style & WS_VISIBLE);
        EXPECT_TRUE(got.style & WS_CHILD);
        if (want.window_class == kButton) {
            // The button type is a number in the low bits, not a set of flags, so it is masked out
            // and compared whole.
            EXPECT_EQ(got.style & BS_TYPEMASK, want.type);
        }
        if (want.window_class == kComboBox) {
            EXPECT_EQ(got.style & 0x3, want.type);  // the combo box type bits
        }
    }
}

TEST(PageResources, PresetButtonsFormOneGroup) {
    DialogTemplate dialog;
    ASSERT_TRUE(load_dialog(encoder_module(), 101, &dialog));
    // Auto radio buttons uncheck the others of their group: MPEG1 opens it, the label after
    // QDVD closes it.
    EXPECT_TRUE(dialog.items[1].style & WS_GROUP);
    // WS_GROUP on one of these would split the presets, and two could then be checked at once.
    for (size_t i = 2; i <= 7; i++) EXPECT_FALSE(dialog.items[i].style & WS_GROUP) << i;
    EXPECT_TRUE(dialog.items[8].style & WS_GROUP);
}

TEST(PageResources, TitleStringIsMpegVideoEncoder) {
    wchar_t text[64] = {};
    // The size is in characters, and a result of 0 means the string is absent.
    ASSERT_GT(LoadStringW(encoder_module(), 1015, text, 64), 0);
    EXPECT_STREQ(text, L"MpegVideoEncoder");
}

TEST(PageResources, VersionBlockMarksASelfRegisteringFilterModule) {
    const std::wstring path = windows_path(QV_MODULE_PATH);
    DWORD handle = 0;
    // This reads the module's file on disk, not the loaded copy.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // VerQueryValueW hands out pointers into this block, so it has to live until the last value is
    // compared.
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    struct Key {
        const wchar_t* name;
        const wchar_t* value;
    };
    constexpr Key kKeys[] = {
        {L"FileDescription", L"Mpeg Video Encoder Filter"},
        {L"InternalName", L"QVMPEGVE.ax"},
        {L"OriginalFilename", L"QVMPEGVE.ax"},
        {L"OLESelfRegister", L"AM20"},
        {L"ActiveMovie", L"Filter dll"},
    };
    for (const Key& key : kKeys) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key.name;
        wchar_t* value = nullptr;
        UINT length = 0;
        // Stops on a missing key, since value would still be null in the comparison below.
        ASSERT_TRUE(
            VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << "missing " << testing::PrintToString(std::wstring(key.name));
        EXPECT_STREQ(value, key.value);
    }
    // The project's version, from the header the build generates.
    const std::wstring query = L"\\StringFileInfo\\040904b0\\FileVersion";
    wchar_t* value = nullptr;
    UINT chars = 0;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars));
    const std::string version = QV_VERSION_RESOURCE_STRING;
    // Widening character by character is right for plain ASCII, which is what a version number
    // needs.
    EXPECT_EQ(std::wstring(value), std::wstring(version.begin(), version.end()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // Each DWORD packs two parts, the high word first. Version 1.2.3 gives 0x00010002 here and
    // 0x00030000 below, so the fourth part must be zero.
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>((QV_VERSION_MAJOR << 16) | QV_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(QV_VERSION_PATCH << 16));
}

}  // namespace
