#pragma once

#include <windows.h>

// The exit confirmation (template 502 of the resource module).
class DravikCDExitDlg {
public:
    explicit DravikCDExitDlg(HANDLE doneEvent);
    int DoModal();  // IDOK (1) or IDCANCEL (2); no owner window

private:
    HANDLE doneEvent_;
};
