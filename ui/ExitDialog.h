#pragma once

#include <windows.h>
#include "langmod/LangIds.h"
#include "ui/Dialog.h"
#include "ui/Gdi.h"
#include "ui/IconStatic.h"

// The confirmation shown before the program ends: quit or not, and with a check box
// whether the program should stop starting with Windows. Template 502 of the
// resource module (the language module); caption and texts come from it as well.
class DravikCDExitDlg : private KvDialog {
public:
    // doneEvent (not owned, may be null) is signalled when the dialog closes,
    // confirmed or not.
    explicit DravikCDExitDlg(HANDLE doneEvent);

    // IDOK (1): confirmed, the box applied to the start-with-Windows value where it
    // differs; IDCANCEL (2): nothing changed. No owner: centred on the work area.
    // A dialog that cannot be shown (a language module without template 502) counts
    // as confirmed with nothing changed: the user asked to exit, and refusing would
    // leave no way to end the program from its menu.
    int DoModal();

    // Ids in template 502.
    static constexpr UINT TemplateId = IDD_EXIT;
    static constexpr int IconControl = IDC_EXIT_ICON;
    static constexpr int QuestionText = IDC_EXIT_QUESTION;
    static constexpr int NoAutostartBox = IDC_EXIT_NO_AUTORUN;
    static constexpr int IconCommandId = 99;

private:
    bool HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnDpiChanged(HWND dialog, int dpi) override;
    void OnInitDialog(HWND dialog);
    // The question icon at 32x32 scaled to the dialog's DPI.
    void ShowQuestionIcon();
    void Close(HWND dialog, int result);

    HANDLE doneEvent_;
    bool noAutostart_ = false;
    KvIconStatic icon_;
    KvIcon question_;  // the icon shown, loaded at its size
};
