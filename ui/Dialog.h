#pragma once

#include <optional>
#include <windows.h>
#include "ui/Foreground.h"
#include "ui/Window.h"

// A modal dialog bound to one object, with the same message map as KvWindow.
// DoModal returns the ID the dialog was ended with: by convention the closing
// button's (1 confirm, 2 cancel); -1 when the dialog could not be shown. When
// it ends, the dialog gives the foreground back to the window that had it
// when it began (KvModalForeground).
class KvDialog : public KvWindow {
public:
    // templateId: the dialog template in the resource module (see ResourceModule.h).
    explicit KvDialog(UINT templateId = 0) : templateId_(templateId) {}

    INT_PTR DoModal(HWND owner = nullptr);
    // The same with a template in memory (DWORD-aligned DLGTEMPLATE or DLGTEMPLATEEX).
    INT_PTR DoModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner = nullptr);

    bool EndDialog(INT_PTR result);

    UINT templateId() const { return templateId_; }

protected:
    // HandleMessage (the message map) as for windows, with dialog rules for results:
    // for WM_INITDIALOG, WM_CTLCOLOR*, WM_COMPAREITEM, WM_VKEYTOITEM, WM_CHARTOITEM
    // and WM_QUERYDRAGICON the result is the dialog procedure's answer; for the rest
    // it becomes the message result (DWLP_MSGRESULT). Unhandled messages go to the
    // dialog manager; an unhandled WM_INITDIALOG answers 1 (default focus), and an
    // unhandled WM_COMMAND from IDOK or IDCANCEL (also Enter, Esc and the close box)
    // ends the dialog with that ID.

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    std::optional<KvModalForeground> foreground_;  // from DoModal to EndDialog
};
