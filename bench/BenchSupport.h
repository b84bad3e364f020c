#pragma once

// What the benchmarks that start the program share: where they run from, the
// summary figures they print, and a resident started and ended around the
// measurement.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace dkbench {

struct Places {
    std::wstring run;       // the program's run directory, with a trailing backslash
    std::wstring benchDir;  // the folder of this benchmark and its floor programs
};

// An optional first argument names another run directory (with a trailing
// backslash), to set another build's program beside the same floors.
inline Places PlacesFromCommandLine() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Places places;
    places.run = argc > 1 ? std::wstring(argv[1]) : std::wstring(DK_RUN_DIR);
    if (argv) LocalFree(argv);
    const std::wstring self = dktest::ThisExecutable();
    places.benchDir = self.substr(0, self.find_last_of(L'\\') + 1);
    return places;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// On a shared, busy machine the best run is the steadiest estimate of what a
// start costs by itself.
inline double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Starts the resident ("T") and waits until it takes starts; null, with the
// process ended, when it did not come up.
inline HANDLE StartResident(const std::wstring& exe) {
    HANDLE resident = dktest::StartProcess(exe, L"T");
    for (int i = 0; i < 400 && !dktest::InstanceRuns(); ++i) Sleep(25);
    if (resident && dktest::InstanceRuns()) return resident;
    if (resident) {
        TerminateProcess(resident, 1);
        CloseHandle(resident);
    }
    return nullptr;
}

// Ends it with "QUIT" (terminated when it does not end), and removes the Run
// value its first start wrote.
inline void EndResident(const std::wstring& exe, HANDLE resident, DWORD waitMs = 30000) {
    dktest::RunProcess(exe, L"QUIT", waitMs);
    if (resident) {
        if (WaitForSingleObject(resident, waitMs) != WAIT_OBJECT_0) TerminateProcess(resident, 1);
        CloseHandle(resident);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"dravikcd");
}

}  // namespace dkbench
