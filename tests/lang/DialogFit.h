#pragma once
// Shows the two dialogs of a language module the way the program fills them,
// and measures whether every text fits its control and every control its dialog.

#include <string>
#include <vector>
#include <windows.h>

namespace dialogfit {

// Sample drive lines for the selection dialog: letters, bare names, one long name.
std::vector<std::wstring> SampleDriveLines();

// Creates dialog 501 or 502 of the module, modeless and hidden, as the template has it.
HWND CreateBareDialog(HMODULE module, int dialogId);
// The same, filled as the program fills it (list lines and scroll extent,
// caption and texts, check box).
HWND CreateFilledDialog(HMODULE module, int dialogId);

// One line per text that does not fit (control id, text, needed and available
// size) and per control that passes the edge of the dialog's client area.
std::vector<std::wstring> FindOverflows(HWND dialog);

}  // namespace dialogfit
