/*
 * Routes every notification-area call through one swappable function pointer, which starts as
 * Shell_NotifyIconW.
 */
#include "ui/NotifyIcon.h"

#include <atomic>

namespace {

// The listener thread shows balloons too.
std::atomic<NotifyIconFunction> g_notifyIcon{&ShellNotifyIcon};

}  // namespace

BOOL NotifyIcon(DWORD message, NOTIFYICONDATAW* data, UINT iconResourceId) {
    return g_notifyIcon.load()(message, data, iconResourceId);
}

BOOL ShellNotifyIcon(DWORD message, NOTIFYICONDATAW* data, UINT) { return Shell_NotifyIconW(message, data); }

NotifyIconFunction SetNotifyIconFunction(NotifyIconFunction function) {
    // Null maps back to ShellNotifyIcon, so NotifyIcon can always call the stored pointer without
    // a check.
    return g_notifyIcon.exchange(function ? function : &ShellNotifyIcon);
}
