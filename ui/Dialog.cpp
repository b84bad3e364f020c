#include "ui/Dialog.h"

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

}  // namespace

INT_PTR KvDialog::DoModal(HWND owner) {
    if (hwnd()) return -1;
    foreground_.emplace();
    return DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(templateId_), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR KvDialog::DoModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner) {
    if (hwnd() || !dialogTemplate) return -1;
    foreground_.emplace();
    return DialogBoxIndirectParamW(ResourceModule(), dialogTemplate, owner, DialogProc, reinterpret_cast<LPARAM>(this));
}

bool KvDialog::EndDialog(INT_PTR result) {
    if (!hwnd()) return false;
    // Before the dialog hides: hidden while it has the activation, it would
    // pass the activation to the next window in the Z order.
    if (foreground_) foreground_->GiveBack(hwnd());
    return ::EndDialog(hwnd(), result) != FALSE;
}

INT_PTR CALLBACK KvDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    KvDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<KvDialog*>(lParam);
        if (self && !self->Bind(dialog)) self = nullptr;
    } else {
        // Only DialogProc binds dialogs, so the bound object is a KvDialog.
        self = static_cast<KvDialog*>(FromHandle(dialog));
    }
    if (!self) return FALSE;  // messages before WM_INITDIALOG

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
