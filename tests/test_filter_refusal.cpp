// Refused settings in a real graph: the start of streaming fails with the refusal's HRESULT, the
// check is read back before and after, nothing goes to standard output, and no window opens
// unless the host asked for the message box.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "win_support/encoder_graph.h"

namespace {

constexpr int W = 352, H = 240;

template <class T>
T* query(IUnknown* object, REFIID iid) {
    T* p = nullptr;
    object->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

struct WindowCount {
    DWORD pid;
    int n;
};

BOOL CALLBACK count_window(HWND hwnd, LPARAM p) {
    auto* c = reinterpret_cast<WindowCount*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == c->pid) c->n++;
    return TRUE;
}

// Top-level windows of this process, visible or not.
int process_windows() {
    WindowCount count = {GetCurrentProcessId(), 0};
    EnumWindows(count_window, reinterpret_cast<LPARAM>(&count));
    return count.n;
}

// What standard output receives while f runs.
template <class F>
std::string stdout_during(F f) {
    const std::wstring path = temp_file(L"stdout");
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    FILE* capture = _wfopen(path.c_str(), L"wb");
    _dup2(_fileno(capture), _fileno(stdout));
    f();
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    std::fclose(capture);
    std::string text;
    if (FILE* in = _wfopen(path.c_str(), L"rb")) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
        std::fclose(in);
    }
    _wremove(path.c_str());
    return text;
}

std::string narrow(const WCHAR* w) {
    std::string s;
    for (; *w; w++) s += static_cast<char>(*w);
    return s;
}

FilterSettings small_settings() {
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    return s;
}

struct RefusalCase {
    const char* name;
    void (*change)(FilterSettings*);
    int32_t check;
    const char* text_start;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, RunFailsWithTheCheckAndNoWindow) {
    const RefusalCase& rc = GetParam();
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    {
        EncoderGraph g(encoder, periodic_pattern_source(5, W, H));
        IEncoderSettingsCheck* check =
            query<IEncoderSettingsCheck>(encoder, IID_IEncoderSettingsCheck);
        ASSERT_NE(check, nullptr);
        FilterSettings s = small_settings();
        rc.change(&s);
        ASSERT_EQ(g.settings->SetSettings(&s), S_OK);  // stored as given
        ASSERT_EQ(g.Connect(), S_OK);
        // Checked before streaming, against the connected input.
        int32_t number = -1;
        WCHAR text[64];
        EXPECT_EQ(check->CheckSettings(&s, &number, text, 64), QV_E_SETTINGS_REFUSED);
        EXPECT_EQ(number, rc.check);
        EXPECT_EQ(narrow(text).rfind(rc.text_start, 0), 0u) << narrow(text);
        const int windows = process_windows();
        HRESULT run = S_OK;
        const std::string out = stdout_during([&] { run = g.Run(); });
        EXPECT_EQ(run, QV_E_SETTINGS_REFUSED);
        EXPECT_EQ(out, "");
        EXPECT_EQ(process_windows(), windows);
        // Wine's graph keeps its stopped state after a failed start and leaves the filters it
        // had started as they are: they are stopped one by one.
        g.Stop();
        for (IBaseFilter* f :
             {static_cast<IBaseFilter*>(g.sink), g.encoder, static_cast<IBaseFilter*>(g.source)})
            f->Stop();
        EXPECT_TRUE(g.sink->Samples().empty());
        // The refusal of the start, as the check gave it.
        number = -1;
        EXPECT_EQ(check->GetLastRefusal(&number, text, 64), QV_E_SETTINGS_REFUSED);
        EXPECT_EQ(number, rc.check);
        EXPECT_EQ(narrow(text).rfind(rc.text_start, 0), 0u) << narrow(text);
        // Mended, the same graph runs.
        const FilterSettings good = small_settings();
        g.settings->SetSettings(&good);
        EXPECT_EQ(check->CheckSettings(nullptr, &number, text, 64), S_OK);
        EXPECT_EQ(number, 0);
        EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
        EXPECT_FALSE(g.sink->Stream().empty());
        EXPECT_EQ(check->GetLastRefusal(&number, text, 64), S_OK);
        EXPECT_EQ(number, 0);
        EXPECT_EQ(text[0], L'\0');
        check->Release();
    }
    encoder->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Records, Refusal,
    testing::Values(RefusalCase{"Preset9", [](FilterSettings* s) { s->preset = 9; }, 0, "preset"},
                    RefusalCase{"Mpeg2TooTall",
                                [](FilterSettings* s) {
                                    s->preset = 2;
                                    s->height = 1000;
                                },
                                57, "check:57"},
                    RefusalCase{"FrameRateCode9", [](FilterSettings* s) { s->frame_rate_code = 9; },
                                13, "check:13"},
                    RefusalCase{"RateTooLow", [](FilterSettings* s) { s->bit_rate = 1000; }, 68,
                                "check:68"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Unconnected, a record is checked for I420 input of its own size; null pointers are allowed.
TEST(SettingsCheck, UnconnectedAndNullArguments) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IEncoderSettingsCheck* check = query<IEncoderSettingsCheck>(encoder, IID_IEncoderSettingsCheck);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->CheckSettings(nullptr, nullptr, nullptr, 0), S_OK);  // the defaults
    FilterSettings s = small_settings();
    s.preset = 4;  // DVD at 352 x 240 is a legal size
    EXPECT_EQ(check->CheckSettings(&s, nullptr, nullptr, 0), S_OK);
    s.aspect = 0;
    s.preset = 2;
    s.height = 4097;
    int32_t number = -1;
    WCHAR text[4];  // cut to fit
    EXPECT_EQ(check->CheckSettings(&s, &number, text, 4), QV_E_SETTINGS_REFUSED);
    EXPECT_GT(number, 0);
    EXPECT_EQ(text[3], L'\0');
    EXPECT_EQ(check->SetRefusalMessageBox(0), S_OK);
    // A new filter never refused anything.
    EXPECT_EQ(check->GetLastRefusal(&number, nullptr, 0), S_OK);
    EXPECT_EQ(number, 0);
    check->Release();
    encoder->Release();
}

}  // namespace
