#pragma once
// The program's own icons: one list for the resource script (app/res/icons.rc)
// and the code that loads them. Plain defines, which the resource compiler reads.

#define IDI_PROGRAM 101      // 32x32 program icon (dialogs)
#define IDI_TRAY_IDLE 102    // tray: no drives, or the list cannot be read
#define IDI_MOUNT 103        // menu: mount an image
#define IDI_UNMOUNT 104      // menu: unmount
#define IDI_DRIVE 105        // menu: the drives popup and each drive's popup
#define IDI_OPEN_DRIVE 106   // menu: open the drive
#define IDI_ARCHIVER 108     // menu: open in the archiver
#define IDI_TRAY_ACTIVE 109  // tray: at least one drive
#define IDI_HISTORY 110      // menu: the history popup and its entries
#define IDI_CHECK_MARK 115   // menu renderer: image 0, drawn for checked items
