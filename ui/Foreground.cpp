#include "ui/Foreground.h"

namespace {

// A thread message (no window) only TakeFreshMessageTime posts and takes.
UINT FreshTimeMessage() {
    static const UINT message = RegisterWindowMessageW(L"DRAVIKCD_FRESH_MESSAGE_TIME");
    return message;
}

// Messages posted to a thread rather than a window: PeekMessage's filter for them.
HWND const kThreadMessages = reinterpret_cast<HWND>(-1);

}  // namespace

KvModalForeground::KvModalForeground() : front_(GetForegroundWindow()) { TakeFreshMessageTime(); }

void KvModalForeground::GiveBack(HWND ending) const {
    if (!front_ || !IsWindow(front_)) return;
    if (ending && (front_ == ending || front_ == GetWindow(ending, GW_OWNER))) return;
    // A window the user sees that got the keyboard since is left with it.
    HWND active = GetActiveWindow();
    if (active && active != ending && IsWindowVisible(active)) return;
    SetForegroundWindow(front_);
}

void KvModalForeground::TakeFreshMessageTime() {
    const UINT message = FreshTimeMessage();
    if (!message || !PostThreadMessageW(GetCurrentThreadId(), message, 0, 0)) return;
    // Only that message: anything else waiting stays for the thread's own loop.
    MSG taken;
    PeekMessageW(&taken, kThreadMessages, message, message, PM_REMOVE);
}
