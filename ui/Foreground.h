#pragma once

#include <windows.h>

// The foreground around one of the program's modal dialogs (its own dialogs and
// the open-image file dialog). Made on the dialog's thread just before the
// dialog is created; GiveBack is called as it ends.
//
// A dialog takes the foreground from whichever window had it and gives it back
// to that window when it ends, as the dialog manager does for an owned dialog.
// Left to the system, an unowned dialog passes the foreground to the next
// window in the Z order: on a desktop where the program's other window is the
// hidden tray window, the taskbar. The next tray menu makes the tray window
// the foreground again, as the notification area requires, and on Windows
// that brings the keys along; under Wine keys go to the window that holds the
// X input focus, which a hidden window never takes back from another
// program's: the menu would get no keys.
class KvModalForeground {
public:
    // Notes the window in front and lets this thread take one message of its
    // own, so that the dialog's activation carries the present time (below).
    KvModalForeground();

    // Gives the foreground back to the window noted, unless that window is
    // gone, is the ending dialog or its owner (the dialog manager gives an
    // owned dialog's foreground to the owner itself), or another visible
    // window of this thread has been activated meanwhile. ending is the dialog
    // about to be hidden (before it hides, so that its activation is never
    // passed on to another window), or null once a dialog not of ours is gone.
    void GiveBack(HWND ending) const;

    // Under Wine a window's activation asks the X server for the input focus
    // with the time of the last message its thread took; the server ignores a
    // request older than the last focus change. A thread that has waited
    // without messages for a while (the listener, which shows the drive
    // selection for a mount handed over by another start) would show an active
    // dialog that gets no keys. Taking a message of its own first makes that
    // time the present. Nothing else is changed: on Windows the message time
    // plays no part in activation.
    static void TakeFreshMessageTime();

private:
    HWND front_ = nullptr;
};
