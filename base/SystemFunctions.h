#pragma once

#include <windows.h>
#include <shobjidl.h>

// The one home for system libraries and functions found at run time.
//
// Libraries: a system library is only ever loaded from the system's own
// folder. A bare name would be looked for beside the program and in the
// current folder first, where anyone who can write there (a download folder,
// the temporary folder an uninstaller copy runs from) could plant a library
// of that name and have it run, with administrator rights in an elevated
// start. RestrictLibrarySearch makes that the rule for the whole process,
// the libraries the program binds at their first call included; the
// functions below follow it even where the system lacks that call.
//
// Functions: exports that some Windows versions the program runs on lack,
// looked up at their first use; null where the system lacks them, and each
// caller says what it does then. Calling them directly would keep the
// program from loading on those systems. Not paying at start for libraries a
// start may never call is a separate aim with its own mechanism: the shipped
// program binds every system library but kernel32 at its first call (the
// delay-load list in app/CMakeLists.txt), and those loads come through
// LoadSystemLibrary too.
namespace sysfn {

// The first call of a shipped program: libraries that are not loaded by full
// path come from the system folder only, for the rest of the process. On a
// system without the call that says so (Windows 7 before its 2011 loader
// update) at least the current folder is taken out of the search.
void RestrictLibrarySearch();

// A library of the system folder by its bare file name, loaded (or counted
// once more) and kept for the rest of the process; null when it is missing.
// Never from the program's folder or the current folder.
HMODULE LoadSystemLibrary(const wchar_t* name);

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
using SHCreateItemFromParsingNameFn = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);

// The context record in the layout Cryptdll's MD5 functions expect.
struct Md5Context {
    ULONG bits[2];
    ULONG state[4];
    unsigned char input[64];
    unsigned char digest[16];
};
using MD5InitFn = void(WINAPI*)(Md5Context*);
using MD5UpdateFn = void(WINAPI*)(Md5Context*, const unsigned char*, unsigned int);
using MD5FinalFn = void(WINAPI*)(Md5Context*);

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
// shell32 (Vista and later).
SHCreateItemFromParsingNameFn SHCreateItemFromParsingName();
// Cryptdll's MD5: all three, or all null.
struct Md5Functions {
    MD5InitFn init;
    MD5UpdateFn update;
    MD5FinalFn final;
};
const Md5Functions& Md5();

}  // namespace sysfn
