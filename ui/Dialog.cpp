#include "ui/Dialog.h"

#include <vector>
#include "base/SystemFunctions.h"
#include "ui/Dpi.h"
#include "ui/ResourceModule.h"

namespace {

// Messages whose answer is the dialog procedure's return value itself.
bool AnswersDirectly(UINT message) {
    switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
        return true;
    default:
        return false;
    }
}

// SetDialogDpiChangeBehavior's flag that turns off all of the dialog manager's
// own rescaling (DDC_DISABLE_ALL).
constexpr int kDialogManagerScalesNothing = 0x0001;

}  // namespace

INT_PTR KvDialog::DoModal(HWND owner) {
    if (hwnd()) return -1;
    return DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(templateId_), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR KvDialog::DoModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner) {
    if (hwnd() || !dialogTemplate) return -1;
    return DialogBoxIndirectParamW(ResourceModule(), dialogTemplate, owner, DialogProc, reinterpret_cast<LPARAM>(this));
}

bool KvDialog::EndDialog(INT_PTR result) {
    if (!hwnd()) return false;
    return ::EndDialog(hwnd(), result) != FALSE;
}

INT_PTR CALLBACK KvDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    KvDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<KvDialog*>(lParam);
        if (self && !self->Bind(dialog)) self = nullptr;
        if (self) self->OnCreated(dialog);
    } else {
        // Only DialogProc binds dialogs, so the bound object is a KvDialog.
        self = static_cast<KvDialog*>(FromHandle(dialog));
    }
    if (!self) return FALSE;  // messages before WM_INITDIALOG

    if (message == WM_DPICHANGED) {
        self->FollowDpiChange(dialog, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        return TRUE;
    }

    LRESULT result = 0;
    bool handled = self->HandleMessage(dialog, message, wParam, lParam, &result);
    if (message == WM_NCDESTROY) {
        self->Unbind();
        self->OnFinalMessage(dialog);
        return FALSE;
    }
    if (!handled && message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        self->EndDialog(LOWORD(wParam));
        return TRUE;
    }
    if (!handled) return message == WM_INITDIALOG ? TRUE : FALSE;
    if (AnswersDirectly(message)) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

void KvDialog::OnDpiChanged(HWND, int) {}

void KvDialog::OnCreated(HWND dialog) {
    dpi_ = templateDpi_ = WindowDpi(dialog);
    scaledFont_.reset();
    firstPlaces_.clear();
    templateFont_ = {};
    auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (!font || !GetObjectW(font, sizeof(templateFont_), &templateFont_)) templateDpi_ = 0;
    if (auto behaviour = sysfn::SetDialogDpiChangeBehavior())
        behaviour(dialog, kDialogManagerScalesNothing, kDialogManagerScalesNothing);
}

void KvDialog::FollowDpiChange(HWND dialog, int dpi, const RECT& suggested) {
    const int previous = dpi_;
    if (dpi <= 0) return;
    dpi_ = dpi;

    // The controls' places in the client area. Those of the first scale are
    // kept, and every later scale is reckoned from them, so that going to and
    // fro between scales never drifts by a rounding.
    if (firstPlaces_.empty()) {
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rect = {};
            GetWindowRect(child, &rect);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
            firstPlaces_.push_back({child, rect});
        }
    }

    SetWindowPos(dialog, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (dpi == previous || previous <= 0 || templateDpi_ <= 0) return;

    // Dialog units are fractions of the font: the template's font is made anew
    // for the DPI, and the places scale with it.
    LOGFONTW scaled = templateFont_;
    scaled.lfHeight = MulDiv(templateFont_.lfHeight, dpi, templateDpi_);
    scaled.lfWidth = MulDiv(templateFont_.lfWidth, dpi, templateDpi_);
    KvFont font(CreateFontIndirectW(&scaled));
    auto scale = [&](LONG v) { return MulDiv(v, dpi, templateDpi_); };
    for (const Placed& p : firstPlaces_) {
        if (!IsWindow(p.control)) continue;
        const RECT& r = p.rect;
        SetWindowPos(p.control, nullptr, scale(r.left), scale(r.top), scale(r.right) - scale(r.left),
                     scale(r.bottom) - scale(r.top), SWP_NOZORDER | SWP_NOACTIVATE);
        if (font) SendMessageW(p.control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    // The controls use the new font from now on: the one before can go.
    if (font) scaledFont_ = std::move(font);
    OnDpiChanged(dialog, dpi);
    InvalidateRect(dialog, nullptr, TRUE);
}
