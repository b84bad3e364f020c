#pragma once
// The resident as a child process of an application test (a DK_CHILD body):
// the program's own resident code, with the notification-icon calls written to
// a log before they go to the shell, which shows nothing a test can read.
#include <string>
#include <windows.h>

#include "NotifyRecorder.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "base/Handle.h"
#include "driver/DriverLibrary.h"
#include "lang/Language.h"
#include "ui/ResourceModule.h"

namespace apptest {

// How a test writes one call as a line of the log; empty: not logged.
using NotifyLineFormat = std::wstring (*)(const dktest::NotifyCall&);

// Runs the resident for commandText with the instance mutex as the program
// takes it, each call that format makes a line of appended to the log file
// named by the child's first argument. 0 once the resident has ended; 2 to 5
// when it could not start (no log named, no log file, no driver library or
// language module, an instance runs already).
inline int RunLoggedResident(const std::wstring& commandText, NotifyLineFormat format) {
    if (dktest::ChildArgs().empty()) return 2;
    KvHandle log(CreateFileW(dktest::ChildArgs()[0].c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!log.valid()) return 3;
    if (!LoadDriverLibraryFrom(DK_RUN_DIR) || !InitLanguage(L"", DK_RUN_DIR)) return 4;
    SetResourceModule(LanguageModuleHandle());
    dktest::NotifyRecorder recorder;
    recorder.OnCall([&log, format](const dktest::NotifyCall& call) {
        const std::wstring line = format(call);
        DWORD written = 0;
        if (!line.empty()) WriteFile(log.get(), line.data(), DWORD(line.size() * sizeof(wchar_t)), &written, nullptr);
    });
    KvHandle instance(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
    if (!instance.valid() || GetLastError() == ERROR_ALREADY_EXISTS) return 5;
    DravikCDBizApplicate& app = App::Instance();
    app.ParseCommandLine(commandText, true);
    app.AdoptInstanceMutex(instance.Release());  // the resident closes it as it stops taking starts
    app.RunResident();
    return 0;
}

}  // namespace apptest
