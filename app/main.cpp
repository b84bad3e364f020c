// Entry point of DravikCD.exe: decides whether this process runs one driver or
// start-up command, hands its command line to the resident instance, or
// becomes the resident tray program itself.
#include <windows.h>

#include <cstring>
#include <string>
#include "app/Application.h"
#include "base/Handle.h"
#include "base/RefCounted.h"
#include "base/Thread.h"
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
// A resident runs, but its hand-off channel stayed blocked (its mutex held, or
// the text before never taken) for as long as a start waits: nothing was sent.
constexpr int kExitChannelBlocked = -12;

// How long the line on standard error may take to go out.
constexpr DWORD kStandardErrorWaitMs = 1000;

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

// One line for whoever started this process, on the standard error handle it
// gave us. A GUI-subsystem program has no console: a caller that wants to know
// why a start failed passes a pipe or a file there, and a start from the shell
// passes nothing, so nothing is written. The write has a bound, because a pipe
// that nobody reads holds its writer for ever: the line goes out on a thread of
// its own, and the process ends without it when the bound passes.
// The line is a literal: it outlives a writer that is still waiting.
void TellStandardError(const char* line) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    KvRefPtr<KvThread> writer(new KvThread(const_cast<char*>(line), [](void* context) -> int32_t {
        const char* text = static_cast<const char*>(context);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(strlen(text)), &written, nullptr);
        return 0;
    }));
    if (writer->Start()) writer->Join(kStandardErrorWaitMs);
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
    KvHandle instance;
    for (;;) {
        HANDLE made = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
        const bool residentRuns = made && GetLastError() == ERROR_ALREADY_EXISTS;
        instance.Reset(made);
        if (!residentRuns) break;
        instance.Close();
        if (!app.Connected() && !app.Connect()) {
            if (app.ChannelForeign())
                TellStandardError("DravikCD: not handed over: another account made the hand-off channel\n");
            return kExitNoLibrary;
        }
        if (code == kCmdMount) LetResidentTakeForeground();
        switch (app.SendToRunningInstance(parameterText)) {
        case DravikCDTask::SendResult::kNoResident:
            // A resident that was ending as this start handed over takes
            // nothing more: this start becomes the resident and runs its own
            // command (or hands it to whoever became the resident first).
            continue;
        case DravikCDTask::SendResult::kChannelBlocked:
            TellStandardError("DravikCD: not handed over: the running instance's hand-off channel stayed blocked\n");
            return kExitChannelBlocked;
        default:
            return kExitOk;
        }
    }

    // Reloading the language only means something to a running instance.
    if (code == kCmdReloadLanguage) return kExitOk;

    // The resident closes the mutex itself, as soon as it stops taking starts.
    app.AdoptInstanceMutex(instance.Release());
    app.RunResident();
    if (DriverLibraryHandle()) UnloadDriverLibrary();
    return kExitOk;
}
