#include "base/SystemFunctions.h"

#include <delayimp.h>
#include <string>

#include "base/Module.h"

namespace sysfn {

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// The export of a library that is loaded already (every process has ntdll and
// kernel32; the caller guarantees the others), or null.
template <class Fn>
Fn LoadedExport(const wchar_t* library, const char* name) {
    return GetExport<Fn>(GetModuleHandleW(library), name);
}

// The full path of a file of the system folder, or empty.
std::wstring SystemFilePath(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring path(folder, n);
    if (path.back() != L'\\') path += L'\\';
    return path + name;
}

// The program's libraries bound at their first call come through here, so
// they follow the same rule even where RestrictLibrarySearch could not set it
// for the process. Null leaves the load to the helper, which then fails.
FARPROC WINAPI DelayLoadNotify(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    wchar_t name[MAX_PATH];
    const int n = MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, MAX_PATH);
    if (n <= 0) return nullptr;
    return reinterpret_cast<FARPROC>(LoadSystemLibrary(name));
}

}  // namespace

void RestrictLibrarySearch() {
    // Out of the search in every case: the current folder, whatever it is.
    SetDllDirectoryW(L"");
    if (auto setDefault = LoadedExport<SetDefaultDllDirectoriesFn>(L"kernel32.dll", "SetDefaultDllDirectories"))
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    if (!name || !*name) return nullptr;
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Systems without the flag refuse it as an invalid parameter; the full
    // path of the system folder's file says the same to them.
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
        const std::wstring path = SystemFilePath(name);
        if (!path.empty()) module = LoadLibraryExW(path.c_str(), nullptr, 0);
    }
    return module;
}

// Each lookup is made once; function-local statics are initialised safely when
// two threads get there together. Libraries loaded here stay loaded for the
// rest of the process: the pointers must stay valid.

RtlGetVersionFn RtlGetVersion() {
    static const auto fn = LoadedExport<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    return fn;
}

NtQuerySystemInformationFn NtQuerySystemInformation() {
    static const auto fn = LoadedExport<NtQuerySystemInformationFn>(L"ntdll.dll", "NtQuerySystemInformation");
    return fn;
}

ChangeWindowMessageFilterFn ChangeWindowMessageFilter() {
    static const auto fn = LoadedExport<ChangeWindowMessageFilterFn>(L"user32.dll", "ChangeWindowMessageFilter");
    return fn;
}

GetDpiForWindowFn GetDpiForWindow() {
    static const auto fn = LoadedExport<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    return fn;
}

GetDpiForSystemFn GetDpiForSystem() {
    static const auto fn = LoadedExport<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
    return fn;
}

GetSystemMetricsForDpiFn GetSystemMetricsForDpi() {
    static const auto fn = LoadedExport<GetSystemMetricsForDpiFn>(L"user32.dll", "GetSystemMetricsForDpi");
    return fn;
}

SystemParametersInfoForDpiFn SystemParametersInfoForDpi() {
    static const auto fn = LoadedExport<SystemParametersInfoForDpiFn>(L"user32.dll", "SystemParametersInfoForDpi");
    return fn;
}

SetDialogDpiChangeBehaviorFn SetDialogDpiChangeBehavior() {
    static const auto fn = LoadedExport<SetDialogDpiChangeBehaviorFn>(L"user32.dll", "SetDialogDpiChangeBehavior");
    return fn;
}

WTSGetActiveConsoleSessionIdFn WTSGetActiveConsoleSessionId() {
    static const auto fn =
        LoadedExport<WTSGetActiveConsoleSessionIdFn>(L"kernel32.dll", "WTSGetActiveConsoleSessionId");
    return fn;
}

QueryFullProcessImageNameAFn QueryFullProcessImageNameA() {
    static const auto fn = LoadedExport<QueryFullProcessImageNameAFn>(L"kernel32.dll", "QueryFullProcessImageNameA");
    return fn;
}

GetModuleFileNameExAFn GetModuleFileNameExA() {
    static const auto fn = [] {
        auto own = LoadedExport<GetModuleFileNameExAFn>(L"kernel32.dll", "K32GetModuleFileNameExA");
        if (own) return own;
        return GetExport<GetModuleFileNameExAFn>(LoadSystemLibrary(L"psapi.dll"), "GetModuleFileNameExA");
    }();
    return fn;
}

SetSecurityDescriptorControlFn SetSecurityDescriptorControl() {
    static const auto fn =
        GetExport<SetSecurityDescriptorControlFn>(LoadSystemLibrary(L"advapi32.dll"), "SetSecurityDescriptorControl");
    return fn;
}

SHCreateItemFromParsingNameFn SHCreateItemFromParsingName() {
    static const auto fn =
        GetExport<SHCreateItemFromParsingNameFn>(LoadSystemLibrary(L"shell32.dll"), "SHCreateItemFromParsingName");
    return fn;
}

const Md5Functions& Md5() {
    static const Md5Functions functions = [] {
        HMODULE module = LoadSystemLibrary(L"cryptdll.dll");
        Md5Functions found{GetExport<MD5InitFn>(module, "MD5Init"), GetExport<MD5UpdateFn>(module, "MD5Update"),
                           GetExport<MD5FinalFn>(module, "MD5Final")};
        // One missing export makes the set useless: callers test one pointer.
        if (!found.init || !found.update || !found.final) found = Md5Functions{};
        return found;
    }();
    return functions;
}

}  // namespace sysfn

// The delay-load helper asks this before it loads a library by bare name
// (declared with C linkage by delayimp.h).
PfnDliHook __pfnDliNotifyHook2 = &sysfn::DelayLoadNotify;
