#pragma once

#include <string>
#include <vector>
#include <windows.h>
#include "langmod/LangIds.h"
#include "driver/DriveRecord.h"
#include "ui/Dialog.h"

// Lets the user pick one of the virtual drives (dialog template 501 of the
// resource module: OK 1, Cancel 2, the list box 1000). Each line shows the
// drive's letter and its image's file name. The dialog can force itself to the
// foreground, for when a command from another start opens it while another
// program is in front.
class KvCDSelectImageDlg : public KvDialog {
public:
    static constexpr UINT kTemplateId = IDD_SELECT_DRIVE;
    static constexpr int kListId = IDC_DRIVE_LIST;

    explicit KvCDSelectImageDlg(bool forceForeground);

    // The entries to show, in order (copied).
    void SetDrives(const std::vector<DriveRecord>& drives) { drives_ = drives; }
    // Both are shared icons: the dialog does not free them.
    void SetIcons(HICON bigIcon, HICON smallIcon) {
        bigIcon_ = bigIcon;
        smallIcon_ = smallIcon;
    }

    // IDOK (1) or IDCANCEL (2); -1 when the dialog could not be shown.
    int DoModal(HWND owner);
    // After IDOK: the list line chosen, -1 when none was selected.
    int selection() const { return selection_; }

protected:
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnDpiChanged(HWND dialog, int dpi) override;

private:
    void OnInitDialog(HWND dialog);
    void FitHorizontalExtent(HWND dialog, HWND list, const std::wstring& longest);
    void BringToForeground(HWND dialog);

    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    std::vector<DriveRecord> drives_;
    std::wstring longest_;  // the longest line listed, which sets the scroll extent
    int selection_ = -1;
    bool forceForeground_;
};
