#pragma once

#include <windows.h>

// System functions that some Windows versions the program runs on do not
// export, looked up by name at their first use; null where the system lacks
// them, and each caller says what it does then. Calling them directly would
// keep the program from loading on those systems.
//
// This is the one place for run-time lookups of system functions. The other
// aim such lookups serve elsewhere, not paying at start for libraries a start
// may never call, has its own single mechanism: the shipped program binds every
// system library but kernel32 at its first call (the delay-load list in
// app/CMakeLists.txt), so a start that only hands its command over loads none
// of them.
namespace sysfn {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using ChangeWindowMessageFilterFn = BOOL(WINAPI*)(UINT, DWORD);
using WTSGetActiveConsoleSessionIdFn = DWORD(WINAPI*)();
using QueryFullProcessImageNameAFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
using GetModuleFileNameExAFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
using SetSecurityDescriptorControlFn = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                                     SECURITY_DESCRIPTOR_CONTROL);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using SetDialogDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, int, int);

// ntdll: the real version, which GetVersionEx hides from programs without a
// compatibility manifest; the system's process list.
RtlGetVersionFn RtlGetVersion();
NtQuerySystemInformationFn NtQuerySystemInformation();
// user32 (Vista and later); asked only once the window library is loaded.
ChangeWindowMessageFilterFn ChangeWindowMessageFilter();
// user32, the sizes of one monitor's scale (Windows 10 1607 and later); asked
// only once the window library is loaded.
GetDpiForWindowFn GetDpiForWindow();
GetDpiForSystemFn GetDpiForSystem();
GetSystemMetricsForDpiFn GetSystemMetricsForDpi();
SystemParametersInfoForDpiFn SystemParametersInfoForDpi();
// user32 (Windows 10 1703 and later): turns off the dialog manager's own
// rescaling of a dialog when its monitor's scale changes.
SetDialogDpiChangeBehaviorFn SetDialogDpiChangeBehavior();
// kernel32 (XP and later).
WTSGetActiveConsoleSessionIdFn WTSGetActiveConsoleSessionId();
// Another process's image file: kernel32's one-call form (Vista and later),
// else the main module's name from kernel32 (Windows 7) or psapi.
QueryFullProcessImageNameAFn QueryFullProcessImageNameA();
GetModuleFileNameExAFn GetModuleFileNameExA();
// advapi32 (2000 and later).
SetSecurityDescriptorControlFn SetSecurityDescriptorControl();

}  // namespace sysfn
