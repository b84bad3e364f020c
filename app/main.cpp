// Entry point of DravikCD.exe: decides whether this process runs one driver or
// start-up command, hands its command line to the resident instance, or
// becomes the resident tray program itself.
#include <windows.h>

#include "app/Application.h"
#include "base/SystemFunctions.h"
#include "driver/DriverLibrary.h"
#include "lang/Language.h"
#include "ui/ResourceModule.h"
#include "ui/Tray.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;      // "LD" or "UD" did not do its work
constexpr int kExitNoLibrary = -1;  // also: the hand-off channel could not be opened
constexpr int kExitNoLanguage = -11;

// This start is the program the user just started, so it may give the
// foreground away: the resident may then bring a dialog that the handed-over
// command opens (the drive selection) to the front, with the keyboard. Only
// a mount opens dialogs; other hand-offs stay clear of the window manager's
// library, whose loading is most of a hand-off's cost.
void LetResidentTakeForeground() {
    if (DWORD resident = DravikCDTray::FindResidentProcess()) AllowSetForegroundWindow(resident);
}

bool RunsAtOnce(int32_t code) {
    return code == kCmdInstallDriver || code == kCmdUninstallDriver || code == kCmdAutorunOn || code == kCmdAutorunOff;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    // Before anything can load a library: system libraries from the system
    // folder only, never one planted beside the program.
    sysfn::RestrictLibrarySearch();
    const std::wstring parameterText = commandLine ? commandLine : L"";

    if (!LoadDriverLibrary()) return kExitNoLibrary;

    DravikCDBizApplicate& app = App::Instance();
    app.ParseCommandLine(parameterText, true);
    const int32_t code = app.command().code;

    // Driver and start-up commands: done here, whether or not a resident
    // instance runs, and without any language module. An installer runs the
    // driver commands and must see when one fails.
    if (RunsAtOnce(code)) {
        const bool done = app.ExecuteCommand() == 0;
        const bool driverCommand = code == kCmdInstallDriver || code == kCmdUninstallDriver;
        return driverCommand && !done ? kExitFailed : kExitOk;
    }

    if (!InitLanguage(L"", L"")) {
        ShowStartupLanguageFailure();
        return kExitNoLanguage;
    }
    SetResourceModule(LanguageModuleHandle());

    // The mutex is never owned; its name only tells later starts that a
    // resident instance runs. Failing to create it counts as being first.
    HANDLE instance = nullptr;
    for (;;) {
        instance = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
        if (!instance || GetLastError() != ERROR_ALREADY_EXISTS) break;
        CloseHandle(instance);
        instance = nullptr;
        if (!app.Connected() && !app.Connect()) return kExitNoLibrary;
        if (code == kCmdMount) LetResidentTakeForeground();
        // A resident that was ending as this start handed over took nothing
        // more: this start becomes the resident and runs its own command (or
        // hands it to whoever became the resident first).
        if (app.SendToRunningInstance(parameterText) != DravikCDTask::SendResult::kNoResident) return kExitOk;
    }

    // Reloading the language only means something to a running instance.
    if (code == kCmdReloadLanguage) {
        if (instance) CloseHandle(instance);
        return kExitOk;
    }

    // The resident closes the mutex itself, as soon as it stops taking starts.
    app.AdoptInstanceMutex(instance);
    app.RunResident();
    if (DriverLibraryHandle()) UnloadDriverLibrary();
    return kExitOk;
}
