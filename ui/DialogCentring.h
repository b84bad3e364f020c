#pragma once

#include <windows.h>

// Where a dialog goes: centred on its owner when the owner is visible and not
// minimised, else on the work area; then pushed inside the work area (a dialog
// larger than the work area keeps its left or top edge on it).
POINT KvCentredDialogOrigin(SIZE dialog, const RECT& reference, const RECT& workArea);

// Moves the dialog there (no sizing, no Z-order change, no activation).
void KvCentreDialog(HWND dialog, HWND owner);
