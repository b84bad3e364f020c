#include "ui/Centering.h"

POINT CenteredPosition(const RECT& reference, LONG width, LONG height, const RECT& workArea) {
    POINT p;
    p.x = (reference.left + reference.right) / 2 - width / 2;
    p.y = (reference.top + reference.bottom) / 2 - height / 2;
    if (p.x < workArea.left)
        p.x = workArea.left;
    else if (p.x + width > workArea.right)
        p.x = workArea.right - width;
    if (p.y < workArea.top)
        p.y = workArea.top;
    else if (p.y + height > workArea.bottom)
        p.y = workArea.bottom - height;
    return p;
}

bool CenterInOwnerOrWorkArea(HWND dialog, HWND owner) {
    RECT self;
    if (!GetWindowRect(dialog, &self)) return false;
    RECT workArea;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0)) {
        // No work area to ask for: the whole primary screen.
        workArea = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    // A hidden or minimised owner has no place on screen worth centring on (a
    // minimised window's rectangle lies far outside the screen).
    RECT reference = workArea;
    RECT ownerRect;
    if (owner && IsWindowVisible(owner) && !IsIconic(owner) && GetWindowRect(owner, &ownerRect)) reference = ownerRect;
    POINT p = CenteredPosition(reference, self.right - self.left, self.bottom - self.top, workArea);
    return SetWindowPos(dialog, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}
