// Moving a settings record into the property page's dialog and back out of it.
#pragma once
#include <windows.h>

#include "filter/qvmpegve.h"

// Fills the lists, checks the preset's button and the option boxes, writes the numbers and the
// encoded time. Values outside a list leave it without selection; a preset outside 0..6 checks
// no button.
void fill_page_dialog(HWND dialog, const FilterSettings& settings, double encode_time);

// Reads the controls into settings. Fields without a control (mask, end code, reserved bytes)
// keep their values; so does the preset when no button is checked.
void read_page_dialog(HWND dialog, FilterSettings& settings);

// After the user clicked a preset button: unchecks every other one. The dialog's own grouping
// skips disabled buttons, so a checked QVCD button would otherwise stay checked beside the new
// choice. Returns false for a control that is not a preset button.
bool on_preset_clicked(HWND dialog, int id);

// A box's text as an unsigned decimal number; anything else, and a value beyond 32 bits, gives 0.
unsigned parse_unsigned_box(const wchar_t* text);
