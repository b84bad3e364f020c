#include "ui/SelectImageDialog.h"

#include "ui/Centering.h"
#include "ui/DriveText.h"
#include "ui/Gdi.h"

KvCDSelectImageDlg::KvCDSelectImageDlg(bool forceForeground)
    : KvDialog(kTemplateId), forceForeground_(forceForeground) {}

int KvCDSelectImageDlg::DoModal(HWND owner) {
    selection_ = -1;
    return static_cast<int>(KvDialog::DoModal(owner));
}

bool KvCDSelectImageDlg::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(window);
        *result = TRUE;  // the dialog manager sets the default focus
        return true;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            selection_ = static_cast<int>(SendDlgItemMessageW(window, kListId, LB_GETCURSEL, 0, 0));
            EndDialog(IDOK);
            *result = 0;
            return true;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(IDCANCEL);
            *result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void KvCDSelectImageDlg::OnInitDialog(HWND dialog) {
    CenterInOwnerOrWorkArea(dialog, GetWindow(dialog, GW_OWNER));
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

    HWND list = GetDlgItem(dialog, kListId);
    longest_.clear();
    for (const DriveRecord& drive : drives_) {
        std::wstring label = DriveLabel(drive);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
        if (label.size() > longest_.size()) longest_ = label;  // the first of equal length stays
    }
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    FitHorizontalExtent(dialog, list, longest_);

    if (forceForeground_) {
        BringToForeground(dialog);
    } else {
        // Shown first, then brought to the front: the keyboard goes to a
        // window that is activated while on screen. Activated while still
        // hidden, the dialog is already active when the dialog manager shows
        // it, nothing activates it again, and the keys stay where they were
        // (under Wine the X input focus stays with the previous window).
        ShowWindow(dialog, SW_SHOWNORMAL);
        SetForegroundWindow(dialog);
    }
}

void KvCDSelectImageDlg::FitHorizontalExtent(HWND dialog, HWND list, const std::wstring& longest) {
    SIZE size = {};
    {
        KvWindowDC dc(dialog);
        if (!dc) return;
        KvSelectObject font(dc.get(), reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
        if (!GetTextExtentPoint32W(dc.get(), longest.c_str(), static_cast<int>(longest.size()), &size)) return;
    }

    int width = size.cx + 3 * GetSystemMetrics(SM_CXBORDER) + 3;
    RECT client = {};
    GetClientRect(dialog, &client);
    if (client.right - client.left < width) {
        ShowScrollBar(list, SB_HORZ, TRUE);
        SetScrollRange(list, SB_HORZ, 0, width, TRUE);
    } else {
        ShowScrollBar(list, SB_HORZ, FALSE);
    }
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width), 0);
}

void KvCDSelectImageDlg::OnDpiChanged(HWND dialog, int) {
    // The list's font and width scaled: its longest line is measured again.
    FitHorizontalExtent(dialog, GetDlgItem(dialog, kListId), longest_);
}

void KvCDSelectImageDlg::BringToForeground(HWND dialog) {
    // Windows lets only the thread that has the user's input take the
    // foreground; sharing that thread's input state for a moment lets this
    // dialog, opened by a command from another start, come to the front.
    DWORD self = GetCurrentThreadId();
    HWND front = GetForegroundWindow();
    DWORD frontThread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    bool attached = frontThread && frontThread != self && AttachThreadInput(self, frontThread, TRUE);
    ShowWindow(dialog, SW_SHOWNORMAL);
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(dialog);
    if (attached) AttachThreadInput(self, frontThread, FALSE);
}
