#pragma once

#include <string>
#include <vector>
#include <windows.h>
#include "driver/DriveRecord.h"

class KvConfigFile;

// The two dialogs the mount workflow asks the user through. The workflow only
// knows these interfaces; the program's dialogs sit behind them, and tests put
// their own answers in front (SetOpenImageDialog / SetSelectDriveDialog).

// Asks for one image file (the open-image file dialog).
class DravikCDOpenImageDialog {
public:
    virtual ~DravikCDOpenImageDialog() = default;
    // True with the chosen path; false when nothing was chosen. The store is
    // where the dialog remembers its folder (may be null).
    virtual bool Ask(HWND owner, const std::wstring& title, const std::wstring& filter, KvConfigFile* store,
                     std::wstring* path) = 0;
};

// Asks which of the listed drives to reuse (the image and drive selection
// dialog, template 501).
class DravikCDSelectDriveDialog {
public:
    virtual ~DravikCDSelectDriveDialog() = default;
    // IDOK with *selection = the chosen index (-1 when none), or IDCANCEL.
    virtual int DoModal(HWND owner, const std::vector<DriveRecord>& drives, bool forceForeground, HICON bigIcon,
                        HICON smallIcon, int* selection) = 0;
};

// The dialogs in use: the program's own unless one was put in front.
DravikCDOpenImageDialog& OpenImageDialog();
DravikCDSelectDriveDialog& SelectDriveDialog();
// Null puts the program's own dialog back; each returns the previous one.
DravikCDOpenImageDialog* SetOpenImageDialog(DravikCDOpenImageDialog* dialog);
DravikCDSelectDriveDialog* SetSelectDriveDialog(DravikCDSelectDriveDialog* dialog);
