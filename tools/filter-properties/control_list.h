// The controls of a shown window as text, so that a test can read back what a frame shows.
#pragma once
#include <windows.h>

// Writes one line per descendant window of window, in creation order:
//   id <TAB> class <TAB> visible 0/1 <TAB> enabled 0/1 <TAB> left,top,right,bottom <TAB> text
// with the rectangle in screen coordinates. A combo box's text is its selected entry, followed
// by <TAB> and its number of entries. Returns false when the file cannot be written.
bool write_control_list(HWND window, const wchar_t* path);
