#pragma once

#include <windows.h>

// Where a dialog of the given size goes: centred on the reference rectangle
// (integer halves), then pushed inside the work area - left and top edges win
// when the dialog is larger than the work area.
POINT CenteredPosition(const RECT& reference, LONG width, LONG height, const RECT& workArea);

// Centres a dialog on its owner when the owner is visible and not minimised,
// otherwise on the work area of the primary monitor, and keeps it inside that
// work area. Moves without sizing, without changing the Z order and without
// activating. owner may be null. False when the dialog could not be measured
// or moved.
bool CenterInOwnerOrWorkArea(HWND dialog, HWND owner);
