#pragma once

#include <array>
#include <functional>
#include <string>
#include <windows.h>
#include <shellapi.h>

class DravikCDOperator;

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
};

bool NeedsElevation(bool noElevation);
bool RelaunchSelf(const std::wstring& parameters, bool elevate);
bool LaunchTemporaryUninstaller(const std::wstring& parameters, bool elevate);
bool CheckDriverBus(const DriverSetupContext& ctx, bool prompt);
bool InstallDriverOperation(const DriverSetupContext& ctx, const std::wstring& subpath);
bool UninstallDriverOperation(const DriverSetupContext& ctx);

// The runtime files that travel with the temporary uninstaller: the running
// executable first, then the files beside it, in a fixed order.
constexpr int kRuntimeFileCount = 6;
using RuntimeFileList = std::array<std::wstring, kRuntimeFileCount>;
extern const wchar_t* const kRuntimeTargetNames[kRuntimeFileCount];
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
