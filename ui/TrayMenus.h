#pragma once

#include <windows.h>

// The tray menus' command ids and the two modal steps they take. The menus
// themselves are operations of DravikCDTray (ui/Tray.h).
//
// The ids, all in one table: single commands, and ranges whose ids are made
// from a number (a drive's number, the count of drives, a history index) and,
// in a drive's popup, an action. Ids are made and read back only through
// Command and Parse.
namespace TrayCommand {
enum : int {
    kNone = 0,              // the menu was dismissed
    kCheckMark = 1,         // the renderer's check-mark image, never an item
    kMount = 2,             // main: mount an image
    kExit = 6,              // main: exit
    kPersistent = 7,        // main, settings popup: check mark
    kStartWithWindows = 8,  // main, settings popup: check mark
    kEjectAll = 9,          // left click: unmount all
    kClearHistory = 10,     // main, history popup
    kNoHistory = 11,        // main, history popup: greyed placeholder
    kNoDrives = 102,        // greyed placeholder, both menus, only when there are no drives
    kNoUnmountAll = 104,    // greyed unmount all, both menus, only when there are no drives
};

// Actions of a drive popup (the last digit of its commands).
enum : int { kOpenDrive = 0, kChangeImage = 1, kOpenInArchiver = 2, kUnmountDrive = 3 };

// A range: id = first + stride * number + action, action below `actions`.
struct Range {
    int first;
    int stride;
    int actions;
};
inline constexpr Range kEject = {100, 1, 1};        // left click: unmount the drive of that number
inline constexpr Range kUnmountAll = {1000, 1, 1};  // main drives popup: unmount all, for that many drives
inline constexpr Range kHistory = {2000, 1, 1};     // main history popup: mount the entry at that index
inline constexpr Range kDrive = {10000, 10, 4};     // a drive popup: an action on the drive of that number

constexpr int Command(const Range& range, int number, int action = 0) {
    return range.first + range.stride * number + action;
}

// The number and action a command of the range was made from; false when the
// command lies below the range or names no action of it. The caller checks
// that the number is one its menu showed.
constexpr bool Parse(const Range& range, int command, int* number, int* action = nullptr) {
    if (command < range.first) return false;
    const int offset = command - range.first;
    if (offset % range.stride >= range.actions) return false;
    *number = offset / range.stride;
    if (action) *action = offset % range.stride;
    return true;
}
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
