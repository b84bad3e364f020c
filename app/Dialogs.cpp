#include "app/Dialogs.h"

#include <commdlg.h>
#include <objbase.h>

namespace {

// The program's open-image dialog.
// TODO(dialogs): KvFileDialog (ui/) plugs in here: CoInitialize, construct it
// with the store, an empty default extension, an empty file name and the
// filter, SetTitle, SetFilterIndex(1), DoModal(owner), GetPathName. Until it
// lands, the classic dialog is asked directly (without the remembered folder).
class ProgramOpenImageDialog : public DravikCDOpenImageDialog {
public:
    bool Ask(HWND owner, const std::wstring& title, const std::wstring& filter, KvConfigFile*,
             std::wstring* path) override {
        std::wstring filterList = filter;  // "name|patterns|...|" -> NUL-separated, double NUL at the end
        for (wchar_t& c : filterList)
            if (c == L'|') c = L'\0';
        filterList.append(3, L'\0');
        wchar_t file[MAX_PATH] = {};
        OPENFILENAMEW ofn = {};
        ofn.lStructSize = sizeof(ofn);
        ofn.hwndOwner = owner;
        ofn.lpstrFilter = filter.empty() ? nullptr : filterList.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        ofn.nMaxFile = MAX_PATH;
        ofn.lpstrTitle = title.c_str();
        ofn.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;
        HRESULT com = CoInitialize(nullptr);
        bool chosen = GetOpenFileNameW(&ofn) != 0;
        if (SUCCEEDED(com)) CoUninitialize();
        if (chosen) *path = file;
        return chosen;
    }
};

// The program's drive selection dialog.
// TODO(dialogs): KvCDSelectImageDlg (ui/, template 501) plugs in here:
// construct it with forceForeground, copy the drives, set both icons, DoModal
// (owner), read its selection. Until it lands nothing is chosen, so a mount
// into a full drive list ends without mounting.
class ProgramSelectDriveDialog : public DravikCDSelectDriveDialog {
public:
    int DoModal(HWND, const std::vector<DriveRecord>&, bool, HICON, HICON, int* selection) override {
        *selection = -1;
        return IDCANCEL;
    }
};

ProgramOpenImageDialog programOpenImage;
ProgramSelectDriveDialog programSelectDrive;
DravikCDOpenImageDialog* openImage = &programOpenImage;
DravikCDSelectDriveDialog* selectDrive = &programSelectDrive;

}  // namespace

DravikCDOpenImageDialog& OpenImageDialog() { return *openImage; }
DravikCDSelectDriveDialog& SelectDriveDialog() { return *selectDrive; }

void SetOpenImageDialog(DravikCDOpenImageDialog* dialog) {
    openImage = dialog ? dialog : &programOpenImage;
}

void SetSelectDriveDialog(DravikCDSelectDriveDialog* dialog) {
    selectDrive = dialog ? dialog : &programSelectDrive;
}
