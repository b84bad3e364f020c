#pragma once

#include <windows.h>

// The tray menus' command ids and the two modal steps they take. The menus
// themselves are operations of DravikCDTray (ui/Tray.h).
namespace TrayCommand {
enum : int {
    kNone = 0,               // the menu was dismissed
    kCheckMark = 1,          // the renderer's check-mark image, never an item
    kMount = 2,              // main: mount an image
    kExit = 6,               // main: exit
    kPersistent = 7,         // main, settings popup: check mark
    kStartWithWindows = 8,   // main, settings popup: check mark
    kEjectAll = 9,           // left click: unmount all
    kClearHistory = 10,      // main, history popup
    kNoHistory = 11,         // main, history popup: greyed placeholder
    kEjectBase = 100,        // left click: 100 + drive number unmounts that drive
    kNoDrives = 102,         // greyed placeholder, both menus, only when there are no drives
    kNoUnmountAll = 104,     // greyed unmount all, both menus, only when there are no drives
    kUnmountAllBase = 1000,  // main drives popup: 1000 + number of drives
    kHistoryBase = 2000,     // main history popup: 2000 + index
    kDriveBase = 10000,      // drive popup: 10000 + 10 * number + action
};
// Actions of a drive popup (the last digit of its commands).
enum : int { kOpenDrive = 0, kChangeImage = 1, kOpenInArchiver = 2, kUnmountDrive = 3 };
}  // namespace TrayCommand

// Shows a tray menu at the cursor and returns the chosen command, 0 when the
// menu was dismissed. Every tray menu is shown through ShowTrayMenu, so tests
// can answer in place of a user (a shown menu holds the thread until chosen).
using ShowTrayMenuFunction = int (*)(HMENU menu, HWND window);
int ShowTrayMenu(HMENU menu, HWND window);
// The production function: the tray window comes to the foreground (or the
// menu would not close when the user clicks elsewhere) and TrackPopupMenu
// with TPM_RETURNCMD returns the choice.
int TrackTrayMenu(HMENU menu, HWND window);
// For tests: replaces the function; null restores TrackTrayMenu. Returns the previous one.
ShowTrayMenuFunction SetShowTrayMenuFunction(ShowTrayMenuFunction function);

// The exit confirmation: IDOK (1) or IDCANCEL (2); doneEvent is signalled when
// it closes. Production runs DravikCDExitDlg; tests answer in its place.
using ExitDialogFunction = int (*)(HANDLE doneEvent);
int AskExit(HANDLE doneEvent);
int RunExitDialog(HANDLE doneEvent);
ExitDialogFunction SetExitDialogFunction(ExitDialogFunction function);
