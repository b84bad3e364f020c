// TEMPORARY stand-in, replaced at merge: the exit dialog is built elsewhere.
// Confirms at once.
#include "ui/ExitDialog.h"

DravikCDExitDlg::DravikCDExitDlg(HANDLE doneEvent) : doneEvent_(doneEvent) {}

int DravikCDExitDlg::DoModal() {
    if (doneEvent_) SetEvent(doneEvent_);
    return IDOK;
}
