/*
 * Supplies the program's own open-image and drive-selection dialogs and keeps atomic pointers to
 * the ones in use. The accessors load the current pointer, and the setters exchange it, returning
 * the previous one.
 */
#include "app/Dialogs.h"

#include <atomic>

#include "base/ComApartment.h"
#include "ui/FileDialog.h"
#include "ui/SelectImageDialog.h"

namespace {

// The program's open-image dialog: KvFileDialog, in a COM apartment for the
// time of the request (the shell's dialog is a COM object).
class ProgramOpenImageDialog : public DravikCDOpenImageDialog {
public:
    bool Ask(HWND owner, const std::wstring& title, const std::wstring& filter, KvConfigFile* store,
             std::wstring* path) override {
        // The apartment is declared first, so it outlives the inner block where the dialog is
        // created and destroyed.
        KvComApartment com;
        std::wstring chosen;
        // Starts at 2 so that any result other than 1 counts as no choice.
        int result = 2;
        {
            KvFileDialog dialog(store, L"", L"", filter);
            dialog.SetTitle(title);
            dialog.SetFilterIndex(1);
            result = dialog.DoModal(owner);
            if (result == 1) chosen = dialog.GetPathName();
        }
        // On cancel or an empty path, *path is left as it was.
        if (result != 1 || chosen.empty()) return false;
        *path = chosen;
        return true;
    }
};

// The program's drive selection dialog (template 501).
class ProgramSelectDriveDialog : public DravikCDSelectDriveDialog {
public:
    int DoModal(HWND owner, const std::vector<DriveRecord>& drives, bool forceForeground, HICON bigIcon,
                HICON smallIcon, int* selection) override {
        KvCDSelectImageDlg dialog(forceForeground);
        dialog.SetDrives(drives);
        dialog.SetIcons(bigIcon, smallIcon);
        // *selection is written whatever the result; any answer but IDOK becomes IDCANCEL.
        int result = dialog.DoModal(owner);
        *selection = dialog.selection();
        return result == IDOK ? IDOK : IDCANCEL;
    }
};

ProgramOpenImageDialog programOpenImage;
ProgramSelectDriveDialog programSelectDrive;
std::atomic<DravikCDOpenImageDialog*> openImage{&programOpenImage};
std::atomic<DravikCDSelectDriveDialog*> selectDrive{&programSelectDrive};

}  // namespace

DravikCDOpenImageDialog& OpenImageDialog() { return *openImage.load(); }
DravikCDSelectDriveDialog& SelectDriveDialog() { return *selectDrive.load(); }

DravikCDOpenImageDialog* SetOpenImageDialog(DravikCDOpenImageDialog* dialog) {
    // A null argument stores &programOpenImage, so OpenImageDialog never dereferences null.
    return openImage.exchange(dialog ? dialog : &programOpenImage);
}

DravikCDSelectDriveDialog* SetSelectDriveDialog(DravikCDSelectDriveDialog* dialog) {
    return selectDrive.exchange(dialog ? dialog : &programSelectDrive);
}
