// What the tray menus show and do, in terms of the application's state and
// workflows. The menus (ui/TrayMenus.cpp) know only the host interface.
#include "app/Application.h"
#include "driver/StartWithWindows.h"

// The tray methods below pass the menu's requests and queries to the application's own drive,
// history and mount methods, adding no state or checks of their own.
std::vector<DriveRecord> DravikCDBizApplicate::TrayDrives() const { return Drives(); }

std::vector<std::wstring> DravikCDBizApplicate::TrayHistory() const { return HistoryPaths(); }

bool DravikCDBizApplicate::TrayPersistent() const { return persistent_; }

bool DravikCDBizApplicate::TrayStartWithWindows() const { return IsStartWithWindowsEnabled(); }

// The path goes straight to the operator, and its int result comes back uninterpreted.
int DravikCDBizApplicate::TrayImageFormatType(const std::wstring& imagePath) const {
    return operator_->GetImageFormatType(imagePath);
}

// An empty path and letter 0 make MountInteractive ask for the image in the open dialog. When all
// ten drives are taken, it offers the drive selection instead.
void DravikCDBizApplicate::TrayMount() { MountInteractive(L"", L"", 0); }

// This asks for a new image, unmounts the drive's current one, and mounts the new one on the same
// letter.
void DravikCDBizApplicate::TrayChangeImage(const DriveRecord& drive) { ChangeDriveImage(drive); }

void DravikCDBizApplicate::TrayOpenDrive(char letter) { OpenDrive(letter); }

void DravikCDBizApplicate::TrayOpenInArchiver(const std::wstring& imagePath) { OpenInArchiver(imagePath); }

void DravikCDBizApplicate::TrayUnmountDrive(int32_t number) { UnmountDrive(number); }

// Passing true reports the first failure, or the final success, as a balloon.
void DravikCDBizApplicate::TrayUnmountAll() { UnmountAll(true); }

// Letter 0 is passed to LoadCDImage unchanged. No dialog is shown, and a missing file is reported
// by balloon.
void DravikCDBizApplicate::TrayMountImage(const std::wstring& imagePath) { MountImageFile(imagePath, 0); }

void DravikCDBizApplicate::TrayClearHistory() { ClearHistory(); }

void DravikCDBizApplicate::TraySetPersistent(bool persistent) { SetPersistent(persistent); }

void DravikCDBizApplicate::TraySetStartWithWindows(bool enable) { SetStartWithWindows(enable); }

void DravikCDBizApplicate::TrayExiting() { StopTaking(); }
