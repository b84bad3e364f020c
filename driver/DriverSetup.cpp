#include "driver/DriverSetup.h"

#include <atomic>

#include "base/File.h"
#include "base/FileOps.h"
#include "base/Handle.h"
#include "base/Module.h"
#include "base/OsVersion.h"
#include "base/Path.h"
#include "driver/DriverAbi.h"
#include "driver/ModuleIntegrity.h"
#include "driver/Operator.h"
#include "langmod/LangIds.h"

namespace {

std::atomic<ShellExecuteFunction> g_shellExecute{&ShellExecuteExW};

// Relaunch: keep the process handle, wait until the start is done, no error UI.
constexpr ULONG kRelaunchMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
// Temporary uninstaller: keep the process handle, no error UI.
constexpr ULONG kUninstallerMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;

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
    if (!g_shellExecute.load()(&info)) return false;
    // Owned only to be closed: the child is never waited for, it outlives
    // this process.
    const KvHandle child(info.hProcess);
    return true;
}

}  // namespace

const wchar_t kUninstallerFolderPrefix[] = L"DravikCD-";

const wchar_t* const kRuntimeTargetNames[kRuntimeFileCount] = {
    L"cduninst.exe", L"DravikCD.dll", L"msvcr80.dll", L"Microsoft.VC80.CRT.manifest", L"msvcr110.dll", L"msvcp110.dll",
};

ShellExecuteFunction SetShellExecuteFunction(ShellExecuteFunction function) {
    return g_shellExecute.exchange(function ? function : &ShellExecuteExW);
}

RuntimeFileList RuntimeSourcePaths() {
    RuntimeFileList sources;
    sources[0] = GetModulePath(nullptr);
    const std::wstring dir = GetModuleDirectory();
    for (int i = 1; i < kRuntimeFileCount; ++i) sources[i] = JoinPath(dir, kRuntimeTargetNames[i]);
    return sources;
}

bool CopyRuntimeFiles(const RuntimeFileList& sources, const std::wstring& targetDir) {
    // Without the executable a stale copy left in the directory would be started.
    if (sources[0].empty() || !PathOrPatternExists(sources[0])) return false;
    bool copied[kRuntimeFileCount] = {};
    for (int i = 0; i < kRuntimeFileCount; ++i) {
        if (!PathOrPatternExists(sources[i])) continue;  // optional runtime files
        const std::wstring target = JoinPath(targetDir, kRuntimeTargetNames[i]);
        // A stale copy, even a read-only one, must not block the new one.
        if (PathExists(target)) FileDelete(target);
        if (!FileCopy(sources[i], target)) {
            for (int j = 0; j < i; ++j)
                if (copied[j]) FileDelete(JoinPath(targetDir, kRuntimeTargetNames[j]));
            return false;
        }
        copied[i] = true;
    }
    return true;
}

bool NeedsElevation(bool noElevation) { return IsWindowsVistaOrLater() && !noElevation; }

namespace {

// The child's parameters, or false when they cannot be passed on safely.
bool ChildParameters(const DriverSetupContext& ctx, const std::wstring& parameters, ChildSwitch added,
                     std::wstring* child) {
    return ctx.childParameters && ctx.childParameters(parameters, added, child);
}

// Opens the copy of the program so that nobody can write or replace it until
// it has started, and only once its bytes are seen to be the program's own:
// the user's other processes may write in the private folder, and the copy
// runs with administrator rights. (The driver library beside it has its own
// integrity check.)
bool HoldUnchangedCopy(const std::wstring& source, const std::wstring& copy, KvFile* held) {
    Sha256Digest expected, actual;
    return Sha256OfFile(source, expected) && held->Open(copy, OPEN_EXISTING, GENERIC_READ) &&
           Sha256OfFile(held->handle(), actual) && actual == expected;
}

// Removes the runtime copies of a private folder, and the folder.
void RemoveRuntimeCopies(const std::wstring& dir) {
    for (const wchar_t* name : kRuntimeTargetNames) FileDelete(JoinPath(dir, name));
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

bool RelaunchSelf(const DriverSetupContext& ctx, const std::wstring& parameters, bool elevate) {
    const std::wstring self = GetModulePath(nullptr);
    std::wstring child;
    if (self.empty() || !ChildParameters(ctx, parameters, ChildSwitch::kNoElevation, &child)) return false;
    return ShellStart(self, child, elevate, kRelaunchMask);
}

bool LaunchTemporaryUninstaller(const DriverSetupContext& ctx, const std::wstring& parameters, bool elevate) {
    std::wstring child;
    if (!ChildParameters(ctx, parameters, ChildSwitch::kUninstallerCopy, &child)) return false;
    const RuntimeFileList sources = RuntimeSourcePaths();
    std::wstring temp, dir;
    if (!TempDirectory(&temp) || !CreatePrivateDirectory(temp, kUninstallerFolderPrefix, &dir)) return false;
    if (!CopyRuntimeFiles(sources, dir)) {
        RemoveDirectoryW(dir.c_str());
        return false;
    }
    const std::wstring copy = JoinPath(dir, kRuntimeTargetNames[0]);
    {
        KvFile held;
        if (HoldUnchangedCopy(sources[0], copy, &held) && ShellStart(copy, child, elevate, kUninstallerMask))
            return true;
    }
    // Nothing runs from the folder: nothing is left behind either.
    RemoveRuntimeCopies(dir);
    return false;
}

bool CheckDriverBus(const DriverSetupContext& ctx, bool prompt) {
    const int code = ctx.driver ? ctx.driver->CheckVirtualBus() : int(DravikCDOperator::kExportMissing);
    if (code == DK_BUS_INSTALLED) return true;
    if (!prompt) return false;
    if (code == DK_BUS_NOT_INSTALLED) {
        if (ctx.balloon) ctx.balloon(IDS_TITLE, IDS_BUS_INSTALL);
        return RelaunchSelf(ctx, L"LD", NeedsElevation(ctx.noElevation));
    }
    if (code == DK_BUS_DAMAGED) {
        // The relaunched copy carries "AM" and runs the same command, usually by
        // handing it back to the resident program; offering the repair again there
        // would relaunch again for as long as the bus stays damaged.
        if (ctx.noElevation) return false;
        if (ctx.balloon) ctx.balloon(IDS_TITLE, IDS_BUS_REPAIR);
        // The repair always asks for administrator rights, whatever the system version.
        return RelaunchSelf(ctx, ctx.parameterText, true);
    }
    return true;  // other codes, a missing export included, count as a healthy bus
}

bool InstallDriverOperation(const DriverSetupContext& ctx, const std::wstring& subpath) {
    // The elevated copy, started with the same switches plus "AM", does the work.
    if (NeedsElevation(ctx.noElevation)) return RelaunchSelf(ctx, ctx.parameterText, true);
    const std::wstring dir = JoinPath(GetModuleDirectory(), subpath);
    if (!PathExists(dir)) return false;
    return ctx.driver && ctx.driver->InstallDriver(dir) == 0;
}

bool UninstallDriverOperation(const DriverSetupContext& ctx) {
    if (ctx.unmountEverything) ctx.unmountEverything();
    std::wstring temp;
    if (!TempDirectory(&temp)) return false;
    // The first process only hands the work to a copy in the temporary directory,
    // so that the program's own directory is free while the driver goes.
    if (!ctx.uninstallerCopy)
        return LaunchTemporaryUninstaller(ctx, ctx.parameterText, NeedsElevation(ctx.noElevation));

    const bool removed = ctx.driver && ctx.driver->UninstallDriver() == 0;
    // The copy cannot delete itself while it runs: leave that to the next restart.
    for (const std::wstring& file : RuntimeSourcePaths())
        if (PathOrPatternExists(file)) MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    // Its private folder goes after its files (the restart deletes in this
    // order); only a folder made for a copy, never the one of an installed
    // program that was started with "U" by hand.
    std::wstring dir = GetModuleDirectory();
    if (IsPrivateDirectoryName(dir, temp, kUninstallerFolderPrefix)) {
        dir.pop_back();  // the folder itself, not a path inside it
        MoveFileExW(dir.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return removed;
}
