// TEMPORARY. Stand-ins for operations whose real definitions are written
// elsewhere (the tray menus), so that the program links and runs meanwhile.
// Each block goes away, whole, when its real definitions land; nothing here
// is meant to stay.
#include "app/Application.h"

// --- Tray menus ---
void DravikCDBizApplicate::TrayRightClick(HWND) {}
void DravikCDBizApplicate::TrayLeftClick(HWND) {}
