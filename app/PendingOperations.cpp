// TEMPORARY. Stand-ins for operations whose real definitions are written
// elsewhere (driver installation, the tray menus), so that the program links
// and runs meanwhile. Each block goes away, whole, when its real definitions
// land; nothing here is meant to stay.
#include "app/Application.h"

// --- Driver installation and removal ---
bool DravikCDBizApplicate::NeedsElevation() const { return false; }
bool DravikCDBizApplicate::RelaunchSelf(const std::wstring&, bool) { return false; }
bool DravikCDBizApplicate::LaunchTemporaryUninstaller(const std::wstring&, bool) { return false; }
bool DravikCDBizApplicate::CheckDriverBus(bool) { return true; }
bool DravikCDBizApplicate::InstallDriverOperation(const std::wstring&) { return false; }
bool DravikCDBizApplicate::UninstallDriverOperation() { return false; }

// --- Tray menus ---
void DravikCDBizApplicate::TrayRightClick(HWND) {}
void DravikCDBizApplicate::TrayLeftClick(HWND) {}
