// TEMPORARY. Stand-ins for operations whose real definitions are written
// elsewhere (mount and unmount workflows, image history and settings, driver
// installation, the tray menus), so that the program links
// and runs meanwhile. Each block goes away, whole, when its real definitions
// land; nothing here is meant to stay.
#include "app/Application.h"

#include "lang/Language.h"

// --- Mount and unmount workflows (app/Workflows.cpp) ---
bool DravikCDBizApplicate::MountInteractive(std::wstring, const std::wstring&, char) { return false; }
bool DravikCDBizApplicate::MountImageFile(const std::wstring&, char) { return false; }
void DravikCDBizApplicate::RecordMount(const std::wstring&, char) {}
bool DravikCDBizApplicate::ChangeDriveImage(const DriveRecord&) { return false; }
int DravikCDBizApplicate::UnmountImagePath(const std::wstring&) { return 1; }
bool DravikCDBizApplicate::UnmountDrive(int32_t) { return false; }
void DravikCDBizApplicate::UnmountAll(bool) {}
bool DravikCDBizApplicate::RefreshDriveList() { return false; }
bool DravikCDBizApplicate::OpenDrive(char) { return false; }
void DravikCDBizApplicate::OpenInArchiver(const std::wstring&) {}
void DravikCDBizApplicate::ShowBalloonIds(unsigned titleId, const std::wstring& text) {
    tray_.ShowBalloon(LoadLangString(titleId), text, 4000);
}
std::vector<DriveRecord> DravikCDBizApplicate::Drives() const {
    KvCriticalSectionLock lock(&stateLock_);
    return drives_;
}

// --- Image history and settings (app/History.cpp) ---
void DravikCDBizApplicate::LoadHistory() {}
bool DravikCDBizApplicate::AddToHistory(const std::wstring&) { return false; }
void DravikCDBizApplicate::SaveHistory() {}
void DravikCDBizApplicate::ClearHistory() {}
void DravikCDBizApplicate::SetPersistent(bool persistent) { persistent_ = persistent; }
std::vector<std::wstring> DravikCDBizApplicate::HistoryPaths() const {
    KvCriticalSectionLock lock(&stateLock_);
    return history_.paths;
}

// --- Tray menus ---
void DravikCDBizApplicate::TrayRightClick(HWND) {}
void DravikCDBizApplicate::TrayLeftClick(HWND) {}
