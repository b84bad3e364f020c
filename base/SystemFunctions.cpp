#include "base/SystemFunctions.h"

#include "base/Module.h"

namespace sysfn {

namespace {

// The export of a library that is loaded already (every process has ntdll and
// kernel32; the caller guarantees the others), or null.
template <class Fn>
Fn LoadedExport(const wchar_t* library, const char* name) {
    return GetExport<Fn>(GetModuleHandleW(library), name);
}

}  // namespace

// Each lookup is made once; function-local statics are initialised safely when
// two threads get there together.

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
        // Kept loaded for the rest of the process: the pointer must stay valid.
        HMODULE psapi = LoadLibraryW(L"psapi.dll");
        return GetExport<GetModuleFileNameExAFn>(psapi, "GetModuleFileNameExA");
    }();
    return fn;
}

SetSecurityDescriptorControlFn SetSecurityDescriptorControl() {
    static const auto fn = [] {
        // Kept loaded for the rest of the process: the pointer must stay valid.
        HMODULE advapi = LoadLibraryW(L"advapi32.dll");
        return GetExport<SetSecurityDescriptorControlFn>(advapi, "SetSecurityDescriptorControl");
    }();
    return fn;
}

}  // namespace sysfn
