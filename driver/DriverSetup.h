#pragma once

#include <functional>
#include <string>
#include <windows.h>

// Installing and removing the virtual bus driver. The driver library does the
// work; this is when its exports are called, how the program gets administrator
// rights (a second copy of itself started with "runas"), and how removal runs
// from a temporary copy that is deleted at the next restart.

// What these operations need from the running program.
struct DriverSetupContext {
    HMODULE library = nullptr;        // the driver library
    std::wstring parameterText;       // this process's own parameter text
    bool noElevation = false;         // switch "AM"
    bool uninstallerCopy = false;     // switch "U" with "UD"
    // Balloon on the tray icon, by language text ids (title, text).
    std::function<void(unsigned titleId, unsigned textId)> balloon;
    // Refresh the drive list and, if that worked, unmount everything silently.
    std::function<void()> unmountEverything;
};

// Codes of the bus check.
enum : int { kBusHealthy = 0, kBusDamaged = 103, kBusMissing = 104, kBusExportMissing = 4096 };

bool NeedsElevation(bool noElevation);
bool RelaunchSelf(const std::wstring& parameters, bool elevate);
bool LaunchTemporaryUninstaller(const std::wstring& parameters, bool elevate);
bool CheckDriverBus(const DriverSetupContext& ctx, bool prompt);
bool InstallDriverOperation(const DriverSetupContext& ctx, const std::wstring& subpath);
bool UninstallDriverOperation(const DriverSetupContext& ctx);

// The runtime files that travel with the temporary uninstaller: the running
// executable first, then the files beside it, in a fixed order.
constexpr int kRuntimeFileCount = 6;
extern const wchar_t* const kRuntimeTargetNames[kRuntimeFileCount];
void RuntimeSourcePaths(std::wstring out[kRuntimeFileCount]);

// Starts a program through the shell. Tests replace it to watch what would be
// started where the real start would need another user's consent; production
// calls ShellExecuteExW.
using ShellExecuteFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
void SetShellExecuteForTesting(ShellExecuteFn fn);
