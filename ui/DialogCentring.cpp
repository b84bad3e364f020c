/*
 * Works out a centred place for a dialog and moves it there: KvCentreDialog reads the primary work
 * area, takes the owner's rectangle or that work area as the reference, and passes the dialog's
 * current size to KvCentredDialogOrigin, which clamps each axis through Place.
 */
#include "ui/DialogCentring.h"

namespace {

int Place(int centre, int size, int low, int high) {
    // For example, centre 500 and size 300 in the range 0 to 1000 give 350; size 1200 gives -100,
    // which is below low, so the result is 0.
    int start = centre - size / 2;
    if (start < low) return low;
    if (start + size > high) return high - size;
    return start;
}

}  // namespace

POINT KvCentredDialogOrigin(SIZE dialog, const RECT& reference, const RECT& workArea) {
    POINT origin;
    origin.x = Place(reference.left + (reference.right - reference.left) / 2, dialog.cx, workArea.left, workArea.right);
    origin.y = Place(reference.top + (reference.bottom - reference.top) / 2, dialog.cy, workArea.top, workArea.bottom);
    return origin;
}

void KvCentreDialog(HWND dialog, HWND owner) {
    RECT workArea = {};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0)) return;
    RECT reference = workArea;
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &reference);
    RECT rect;
    if (!GetWindowRect(dialog, &rect)) return;
    SIZE size = {rect.right - rect.left, rect.bottom - rect.top};
    POINT origin = KvCentredDialogOrigin(size, reference, workArea);
    SetWindowPos(dialog, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
