#pragma once

#include <cstddef>
#include <windows.h>
#include <shellapi.h>

// Size of the notification-icon record the program sends: the Windows 2000/XP
// layout of NOTIFYICONDATAW (everything before guidItem). That is 936 bytes in a
// 32-bit build and 952 in a 64-bit one, where pointers and handles are wider. The
// shell recognises only the sizes of its known layouts and reads any other size as
// the oldest layout (64-character tip, no balloon): a 64-bit program sending 936
// would lose its balloons, and under Wine they come out as garbage.
constexpr DWORD kNotifyIconRecordSize = offsetof(NOTIFYICONDATAW, guidItem);
static_assert(kNotifyIconRecordSize == (sizeof(void*) == 8 ? 952 : 936), "Windows 2000/XP record layout");

// Every notification-area call of the program goes through NotifyIcon, so tests can
// watch what the shell is asked for (the shell itself shows nothing a test can read).
// iconResourceId names the icon resource the record's hIcon was loaded from (0 when
// the call carries no icon); the shell never sees it.
using NotifyIconFunction = BOOL (*)(DWORD message, NOTIFYICONDATAW* data, UINT iconResourceId);

BOOL NotifyIcon(DWORD message, NOTIFYICONDATAW* data, UINT iconResourceId);

// The production function: Shell_NotifyIconW.
BOOL ShellNotifyIcon(DWORD message, NOTIFYICONDATAW* data, UINT iconResourceId);

// For tests: replaces the function; null restores ShellNotifyIcon. Returns the previous one.
NotifyIconFunction SetNotifyIconFunction(NotifyIconFunction function);
