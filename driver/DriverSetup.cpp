#include "driver/DriverSetup.h"

#include <shellapi.h>

#include "base/FileOps.h"
#include "base/Module.h"
#include "base/OsVersion.h"
#include "base/Path.h"

namespace {

ShellExecuteFn g_shellExecute = &ShellExecuteExW;

constexpr unsigned kTextTitle = 30000;
constexpr unsigned kTextBusMissing = 30030;
constexpr unsigned kTextBusDamaged = 30031;

typedef int(__cdecl* NoArgFn)();
typedef int(__cdecl* InstallFn)(const wchar_t* directory, int, int);

bool ShellStart(const std::wstring& file, const std::wstring& parameters, bool elevate, ULONG mask) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = mask;
    info.hwnd = nullptr;
    info.lpVerb = elevate ? L"runas" : L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = L"";
    info.nShow = SW_SHOWNORMAL;
    if (!g_shellExecute(&info)) return false;
    // Never wait for the child: it outlives this process.
    if (info.hProcess) CloseHandle(info.hProcess);
    return true;
}

int CallNoArg(HMODULE library, const char* name, bool* found) {
    auto fn = GetExport<NoArgFn>(library, name);
    *found = fn != nullptr;
    return fn ? fn() : kBusExportMissing;
}

}  // namespace

const wchar_t* const kRuntimeTargetNames[kRuntimeFileCount] = {
    L"cduninst.exe", L"DravikCD.dll", L"msvcr80.dll", L"Microsoft.VC80.CRT.manifest", L"msvcr110.dll", L"msvcp110.dll",
};

void SetShellExecuteForTesting(ShellExecuteFn fn) { g_shellExecute = fn ? fn : &ShellExecuteExW; }

void RuntimeSourcePaths(std::wstring out[kRuntimeFileCount]) {
    out[0] = GetModulePath(nullptr);
    const std::wstring dir = GetModuleDirectory();
    for (int i = 1; i < kRuntimeFileCount; ++i) out[i] = JoinPath(dir, kRuntimeTargetNames[i]);
}

bool NeedsElevation(bool noElevation) { return IsWindowsVistaOrLater() && !noElevation; }

bool RelaunchSelf(const std::wstring& parameters, bool elevate) {
    // Keep the process handle, wait until the start is done, no error UI.
    return ShellStart(GetModulePath(nullptr), parameters + L" -am", elevate,
                      SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI);
}

bool LaunchTemporaryUninstaller(const std::wstring& parameters, bool elevate) {
    std::wstring sources[kRuntimeFileCount];
    RuntimeSourcePaths(sources);
    std::wstring temp;
    if (!TempDirectory(&temp)) return false;
    std::wstring targets[kRuntimeFileCount];
    for (int i = 0; i < kRuntimeFileCount; ++i) targets[i] = JoinPath(temp, kRuntimeTargetNames[i]);

    for (int i = 0; i < kRuntimeFileCount; ++i) {
        if (!PathOrPatternExists(sources[i])) continue;  // optional runtime files
        // A stale copy, even a read-only one, must not block the new one.
        if (PathExists(targets[i])) FileDelete(targets[i]);
        if (!FileCopy(sources[i], targets[i])) {
            for (int j = 0; j < i; ++j)
                if (PathOrPatternExists(sources[j])) FileDelete(targets[j]);
            return false;
        }
    }
    return ShellStart(targets[0], parameters + L" -u", elevate, SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI);
}

bool CheckDriverBus(const DriverSetupContext& ctx, bool prompt) {
    bool found = false;
    int code = CallNoArg(ctx.library, "CheckVirtualBus", &found);
    if (code == kBusHealthy) return true;
    if (!prompt) return false;
    if (code == kBusMissing) {
        if (ctx.balloon) ctx.balloon(kTextTitle, kTextBusMissing);
        return RelaunchSelf(L"LD", NeedsElevation(ctx.noElevation));
    }
    if (code == kBusDamaged) {
        if (ctx.balloon) ctx.balloon(kTextTitle, kTextBusDamaged);
        // Repair always asks for administrator rights, whatever the system version.
        return RelaunchSelf(ctx.parameterText, true);
    }
    return true;  // unknown codes, a missing export included, count as a healthy bus
}

bool InstallDriverOperation(const DriverSetupContext& ctx, const std::wstring& subpath) {
    if (NeedsElevation(ctx.noElevation)) return RelaunchSelf(ctx.parameterText, true);
    const std::wstring dir = JoinPath(GetModuleDirectory(), subpath);
    if (!PathExists(dir)) return false;
    auto install = GetExport<InstallFn>(ctx.library, "InstallDriver");
    if (!install) return false;
    return install(dir.c_str(), 1, 0) == 0;
}

bool UninstallDriverOperation(const DriverSetupContext& ctx) {
    if (ctx.unmountEverything) ctx.unmountEverything();
    std::wstring temp;
    if (!TempDirectory(&temp)) return false;
    if (!ctx.uninstallerCopy) return LaunchTemporaryUninstaller(ctx.parameterText, NeedsElevation(ctx.noElevation));

    bool found = false;
    bool removed = CallNoArg(ctx.library, "UninstallDriver", &found) == 0 && found;
    // The copy cannot delete itself while it runs: leave that to the next restart.
    std::wstring files[kRuntimeFileCount];
    RuntimeSourcePaths(files);
    for (const std::wstring& f : files)
        if (PathOrPatternExists(f)) MoveFileExW(f.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return removed;
}
