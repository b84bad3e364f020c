#include "ui/ExitDialog.h"

#include "driver/StartWithWindows.h"
#include "lang/Language.h"
#include "ui/Centering.h"
#include "ui/Dpi.h"

namespace {

constexpr int kQuestionIconSize = 32;  // at 96 DPI

}  // namespace

DravikCDExitDlg::DravikCDExitDlg(HANDLE doneEvent)
    : KvDialog(TemplateId), doneEvent_(doneEvent), icon_(IconCommandId, nullptr, nullptr, nullptr) {}

int DravikCDExitDlg::DoModal() {
    INT_PTR result = KvDialog::DoModal(nullptr);
    if (result == IDOK || result == IDCANCEL) return static_cast<int>(result);
    if (doneEvent_) SetEvent(doneEvent_);
    return IDOK;
}

void DravikCDExitDlg::OnInitDialog(HWND dialog) {
    CheckDlgButton(dialog, NoAutostartBox, noAutostart_ ? BST_CHECKED : BST_UNCHECKED);
    CenterInOwnerOrWorkArea(dialog, GetWindow(dialog, GW_OWNER));
    SetWindowTextW(dialog, LoadLangString(IDS_TITLE).c_str());
    SetDlgItemTextW(dialog, QuestionText, LoadLangString(IDS_EXIT_QUESTION).c_str());
    SetDlgItemTextW(dialog, NoAutostartBox, LoadLangString(IDS_NO_AUTORUN).c_str());
    if (icon_.SubclassWindow(GetDlgItem(dialog, IconControl))) ShowQuestionIcon();
    noAutostart_ = !IsStartWithWindowsEnabled();
    CheckDlgButton(dialog, NoAutostartBox, noAutostart_ ? BST_CHECKED : BST_UNCHECKED);
}

void DravikCDExitDlg::ShowQuestionIcon() {
    // The system's question icon in its own image of the scaled size, where it
    // has one; else the shared icon of the system's size, stretched.
    const int size = ScaleForDpi(kQuestionIconSize, dpi());
    KvIcon question(static_cast<HICON>(LoadImageW(nullptr, IDI_QUESTION, IMAGE_ICON, size, size, 0)));
    icon_.SetIcon(question ? question.get() : LoadIconW(nullptr, IDI_QUESTION), size, size);
    question_ = std::move(question);  // the one shown before is no longer drawn
}

void DravikCDExitDlg::OnDpiChanged(HWND, int) { ShowQuestionIcon(); }

void DravikCDExitDlg::Close(HWND dialog, int result) {
    noAutostart_ = IsDlgButtonChecked(dialog, NoAutostartBox) == BST_CHECKED;
    if (result == IDOK) {
        // Written only when the box says otherwise than the value: confirming an
        // unchanged box leaves a value written by someone else alone.
        bool enabled = IsStartWithWindowsEnabled();
        if (noAutostart_ && enabled) SetStartWithWindows(false);
        if (!noAutostart_ && !enabled) SetStartWithWindows(true);
    }
    EndDialog(result);
    if (doneEvent_) SetEvent(doneEvent_);
}

bool DravikCDExitDlg::HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog);
        *result = FALSE;  // the focus stays where the dialog manager has it
        return true;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            Close(dialog, LOWORD(wParam));
            return true;
        }
        return false;
    default:
        return false;
    }
}
