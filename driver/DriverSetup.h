#pragma once

#include <array>
#include <functional>
#include <string>
#include <windows.h>
#include <shellapi.h>

class DravikCDOperator;

// The switch a child of this process carries: "AM" on the elevated relaunch
// (started for elevation already), "U" on the uninstaller copy.
enum class ChildSwitch { kNoElevation, kUninstallerCopy };
// Builds a child's parameter text from this process's parameters so that the
// program's own parser reads back the same command and switches with the
// child's switch set; false when that cannot be done, and then no child is
// started. A child that did not recognise itself would start a child again.
using ChildParametersFunction = bool (*)(const std::wstring& parameters, ChildSwitch added, std::wstring* child);

// Installing and removing the virtual bus driver. The driver library does the
// work; this is when its exports are called, how the program gets administrator
// rights (a second copy of itself started with "runas"), and how removal runs
// from a temporary copy that is deleted at the next restart.

// What these operations need from the running program.
struct DriverSetupContext {
    const DravikCDOperator* driver = nullptr;  // the driver library; null acts as one without exports
    std::wstring parameterText;                // this process's own parameter text
    bool noElevation = false;                  // switch "AM": started for elevation already
    bool uninstallerCopy = false;              // switch "U" with "UD": the temporary copy
    // Balloon on the tray icon, by language text ids (title, text).
    std::function<void(unsigned titleId, unsigned textId)> balloon;
    // Refresh the drive list and, if that worked, unmount everything silently.
    std::function<void()> unmountEverything;
    // The program's parser, for the parameters of the children started here;
    // without it no child is started.
    ChildParametersFunction childParameters = nullptr;
};

bool NeedsElevation(bool noElevation);
bool RelaunchSelf(const DriverSetupContext& ctx, const std::wstring& parameters, bool elevate);
bool LaunchTemporaryUninstaller(const DriverSetupContext& ctx, const std::wstring& parameters, bool elevate);
bool CheckDriverBus(const DriverSetupContext& ctx, bool prompt);
bool InstallDriverOperation(const DriverSetupContext& ctx, const std::wstring& subpath);
bool UninstallDriverOperation(const DriverSetupContext& ctx);

// The runtime files that travel with the temporary uninstaller: the running
// executable first, then the files beside it, in a fixed order. They go into a
// private folder of the temporary directory, made fresh for each removal, so
// that nothing planted in the shared temporary directory runs with them.
constexpr int kRuntimeFileCount = 6;
using RuntimeFileList = std::array<std::wstring, kRuntimeFileCount>;
extern const wchar_t* const kRuntimeTargetNames[kRuntimeFileCount];
extern const wchar_t kUninstallerFolderPrefix[];  // the private folder's name before its random part
RuntimeFileList RuntimeSourcePaths();

// Copies every source that exists to targetDir under its target name, replacing
// stale copies (read-only ones too). On a failed copy the copies made so far are
// removed again. The executable (entry 0) must be there; the others are optional.
bool CopyRuntimeFiles(const RuntimeFileList& sources, const std::wstring& targetDir);

// Starts a program through the shell. Tests replace it to watch what would be
// started; production calls ShellExecuteExW. Null restores ShellExecuteExW;
// returns the previous function.
using ShellExecuteFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
ShellExecuteFunction SetShellExecuteFunction(ShellExecuteFunction function);
