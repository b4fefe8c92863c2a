// Hosting a property page in a test: a page site that records status changes, a parent window,
// and a settings object that stands in for the filter where a test needs other answers.
#pragma once
#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include <string>

#include "filter/qvmpegve.h"

// IPropertyPageSite of a frame: counts the status changes the page reports.
class RecordingPageSite : public IPropertyPageSite {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* locale) override;
    STDMETHODIMP GetPageContainer(IUnknown** container) override;
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    int dirty_reports = 0;
    DWORD last_flags = 0;
    ULONG refs_ = 1;  // lives on the test's stack
};

// An object with a chosen subset of the two settings interfaces and a fixed encoded time.
class SettingsObject : public IEncoderSettings, public IEncoderStatus {
  public:
    SettingsObject(bool has_settings, bool has_status, double encode_time)
        : has_settings_(has_settings), has_status_(has_status), encode_time_(encode_time) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE GetSettings(FilterSettings* out) override;
    HRESULT STDMETHODCALLTYPE SetSettings(const FilterSettings* in) override;
    HRESULT STDMETHODCALLTYPE GetEncodeTime(double* out) override;

    FilterSettings settings = {};
    int set_calls = 0;
    ULONG refs_ = 1;

  private:
    bool has_settings_, has_status_;
    double encode_time_;
};

// A visible top-level window to hold the page, sized for it.
HWND create_parent_window(const wchar_t* title);

// The page's dialog inside the parent window (the parent's first child).
HWND page_dialog(HWND parent);

std::wstring window_text(HWND window);
std::wstring combo_entry(HWND combo, int index);

// Input as a person gives it: keys typed into the focused box replace its text; a list gets an
// arrow key; a button gets a click.
void type_text(HWND edit, const wchar_t* text);
void clear_box(HWND edit);
void press_key(HWND window, UINT key);
void click(HWND button);
