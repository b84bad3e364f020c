#include "ui/IconStatic.h"

#include <commctrl.h>
#include <cwchar>
#include "ui/ResourceModule.h"

namespace {

// The tooltip record as the first common-controls version knew it (44 bytes in a
// 32-bit build, everything up to lpszText): every version accepts it.
const UINT kToolInfoSize = TTTOOLINFOW_V1_SIZE;

void EnsureTooltipClass() {
    static const bool registered = [] {
        INITCOMMONCONTROLSEX init = {sizeof(init), ICC_BAR_CLASSES};
        return InitCommonControlsEx(&init) != FALSE;
    }();
    (void)registered;
}

}  // namespace

KvIconStatic::KvIconStatic(int commandId, KvIconClickHandler* handler, HCURSOR cursor, const wchar_t* tooltipText)
    : clickHandler_(handler), commandId_(commandId), cursor_(cursor) {
    if (tooltipText) {
        size_t n = wcslen(tooltipText) + 1;
        tooltipText_ = std::make_unique<wchar_t[]>(n);
        wmemcpy(tooltipText_.get(), tooltipText, n);
    }
}

KvIconStatic::~KvIconStatic() {
    // The tooltip may outlive the control's window (it belongs to the top-level
    // window); it must not outlive the object whose control it describes.
    if (tooltip_ && IsWindow(tooltip_)) DestroyWindow(tooltip_);
    tooltip_ = nullptr;
}

bool KvIconStatic::SubclassWindow(HWND control) {
    if (!KvWindow::SubclassWindow(control)) return false;
    CreateTooltip();
    return true;
}

void KvIconStatic::SetIcon(HICON icon, int width, int height) {
    HWND control = hwnd();
    if (!control || !IsWindow(control)) return;
    if (icon == icon_ && width == iconWidth_ && height == iconHeight_) return;
    icon_ = icon;
    iconWidth_ = width;
    iconHeight_ = height;
    InvalidateRect(control, nullptr, TRUE);
}

void KvIconStatic::Paint(HDC dc) {
    if (!icon_) return;
    if (iconWidth_ > 0 && iconHeight_ > 0)
        DrawIconEx(dc, 0, 0, icon_, iconWidth_, iconHeight_, 0, nullptr, DI_NORMAL);
    else
        // Size 0 without DI_DEFAULTSIZE: the icon's own size (DrawIcon would
        // stretch every icon to the system's large-icon size).
        DrawIconEx(dc, 0, 0, icon_, 0, 0, 0, nullptr, DI_NORMAL);
}

void KvIconStatic::CreateTooltip() {
    HWND control = hwnd();
    if (!control || (tooltip_ && IsWindow(tooltip_))) return;
    EnsureTooltipClass();
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, control, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!tooltip_ || !tooltipText_) return;
    SendMessageW(tooltip_, TTM_ACTIVATE, TRUE, 0);
    TOOLINFOW info = {};
    info.cbSize = kToolInfoSize;
    info.uFlags = TTF_IDISHWND;
    info.hwnd = GetParent(control);
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.hinst = ResourceModule();
    info.lpszText = tooltipText_.get();
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

void KvIconStatic::RelayToTooltip(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!tooltip_ || !IsWindow(tooltip_)) return;
    MSG msg = {};
    msg.hwnd = hwnd();
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

bool KvIconStatic::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (dc) Paint(dc);
        EndPaint(window, &ps);
        return true;
    }
    case WM_PRINTCLIENT:
        // Asked to paint into a given device context (printing, snapshots).
        Paint(reinterpret_cast<HDC>(wParam));
        return true;
    case WM_LBUTTONDOWN:
        if (clickHandler_ && clickable_) clickHandler_->OnIconClick(GetParent(window), commandId_);
        return true;
    case WM_NCHITTEST:
        // A static control without SS_NOTIFY is transparent to the mouse, so its
        // clicks, cursor and tooltip would never happen: with any of them set the
        // control takes the mouse whatever its template says.
        if (!clickHandler_ && !cursor_ && !tooltipText_) return false;
        *result = HTCLIENT;
        return true;
    case WM_CREATE:
        CreateTooltip();
        return false;
    case WM_DESTROY:
        if (tooltip_ && IsWindow(tooltip_)) DestroyWindow(tooltip_);
        tooltip_ = nullptr;
        return false;
    case WM_MOUSEMOVE:
        RelayToTooltip(message, wParam, lParam);
        if (cursor_) SetCursor(cursor_);
        return true;
    default:
        if (message >= WM_MOUSEFIRST && message <= 0x020D) RelayToTooltip(message, wParam, lParam);
        return false;
    }
}
