#pragma once

#include <vector>
#include <windows.h>
#include "ui/Gdi.h"
#include "ui/Window.h"

// A modal dialog bound to one object, with the same message map as KvWindow.
// DoModal returns the ID the dialog was ended with: by convention the closing
// button's (1 confirm, 2 cancel); -1 when the dialog could not be shown.
class KvDialog : public KvWindow {
public:
    // templateId: the dialog template in the resource module (see ResourceModule.h).
    explicit KvDialog(UINT templateId = 0) : templateId_(templateId) {}

    INT_PTR DoModal(HWND owner = nullptr);
    // The same with a template in memory (DWORD-aligned DLGTEMPLATE or DLGTEMPLATEEX).
    INT_PTR DoModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner = nullptr);

    bool EndDialog(INT_PTR result);

    UINT templateId() const { return templateId_; }

    // The DPI of the dialog's monitor: at its creation, then as of its last
    // WM_DPICHANGED. 0 before the dialog exists.
    int dpi() const { return dpi_; }

protected:
    // HandleMessage (the message map) as for windows, with dialog rules for results:
    // for WM_INITDIALOG, WM_CTLCOLOR*, WM_COMPAREITEM, WM_VKEYTOITEM, WM_CHARTOITEM
    // and WM_QUERYDRAGICON the result is the dialog procedure's answer; for the rest
    // it becomes the message result (DWLP_MSGRESULT). Unhandled messages go to the
    // dialog manager; an unhandled WM_INITDIALOG answers 1 (default focus), and an
    // unhandled WM_COMMAND from IDOK or IDCANCEL (also Enter, Esc and the close box)
    // ends the dialog with that ID.
    //
    // WM_DPICHANGED (the dialog's monitor changed its scale, or the dialog moved
    // to a monitor of another scale) is answered here, the same way on every
    // system: the dialog takes the suggested rectangle, its font and every
    // control's place and size scale with the DPI as the template's dialog
    // units do, and then OnDpiChanged lets the dialog rescale what it drew
    // itself. Systems whose dialog manager would rescale on its own are told
    // not to, so nothing is scaled twice.
    virtual void OnDpiChanged(HWND dialog, int dpi);

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreated(HWND dialog);
    void FollowDpiChange(HWND dialog, int dpi, const RECT& suggested);

    UINT templateId_;
    int dpi_ = 0;
    // The template's font and the DPI it was made for, with the controls'
    // places at that DPI (kept at the first change); the font made for the
    // current DPI once it changed (the dialog's controls use it).
    LOGFONTW templateFont_ = {};
    int templateDpi_ = 0;
    struct Placed {
        HWND control;
        RECT rect;
    };
    std::vector<Placed> firstPlaces_;
    KvFont scaledFont_;
};
