// The resident under load, side by side with floors measured in the same run:
//
//   memory  - the resident's working set and pagefile usage after start-up and
//             after 1000 hand-offs, beside a bare program that creates one
//             hidden window and runs a message loop (hidden_window_program.cpp);
//             printed as differences (target: within 1.5 MB). Wine reports no
//             private bytes, so pagefile usage stands in for them. The same
//             program with two idle threads beside it (the resident's listener
//             and taker only wait, too) says what the threads cost here.
//   burst   - 50 second starts launched at once: commands taken per second
//             (a start ends when the resident has taken its text), beside 50
//             do-nothing programs launched at once.
//   random  - second starts with random parameter texts (quotes, non-ASCII,
//             odd switches, up to 600 characters): how long each takes to end,
//             beside the do-nothing floor.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CommandTexts.h"
#include "ProgramDir.h"
#include "TestSupport.h"
#include "app/CommandLine.h"

namespace {

constexpr DWORD kWaitMs = 30000;

struct Memory {
    double workingSetMb = 0, pagefileMb = 0;
};

Memory MemoryOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    Memory m;
    if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
        m.workingSetMb = double(counters.WorkingSetSize) / (1024.0 * 1024.0);
        m.pagefileMb = double(counters.PagefileUsage) / (1024.0 * 1024.0);
    }
    return m;
}

// Starts the system refused to create, and the exit codes of starts that
// ended otherwise than with 0, for the report.
int g_refused = 0;
std::string g_codes;

void AddCode(int code) {
    char text[16];
    snprintf(text, sizeof(text), " %d", code);
    g_codes += text;
}

// Starts all at once; the time until every one has ended, in ms.
double LaunchTogether(const std::wstring& exe, const std::vector<std::wstring>& args, int* failures) {
    std::vector<HANDLE> started;
    const double start = dktest::NowMs();
    for (const std::wstring& a : args) started.push_back(dktest::StartProcess(exe, a));
    for (HANDLE h : started) {
        DWORD code = 1;
        if (!h) {
            ++g_refused;  // Wine did not create it; nothing of ours ran
            continue;
        }
        if (WaitForSingleObject(h, kWaitMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(h, &code) || code != 0) {
            ++*failures;
            AddCode(static_cast<int>(code));
        }
        CloseHandle(h);
    }
    return dktest::NowMs() - start;
}

using dkbench::Median;

}  // namespace

int main() {
    const auto [run, benchDir] = dkbench::PlacesFromCommandLine();
    if (dktest::InstanceRuns()) {
        printf("a resident instance already runs in this prefix; not measuring\n");
        return 0;
    }
    const dktest::ProgramDir dir(dktest::ProgramDir::kLibrary | dktest::ProgramDir::kLanguages, run);
    const std::wstring exe = dir.exe();
    const std::wstring nothing = benchDir + L"nothing_program.exe";

    // Both start and settle side by side.
    HANDLE bare = dktest::StartProcess(benchDir + L"hidden_window_program.exe", L"");
    HANDLE bareThreads = dktest::StartProcess(benchDir + L"hidden_window_program.exe", L"2");
    HANDLE bareTray = dktest::StartProcess(benchDir + L"hidden_window_program.exe", L"2 tray");
    HANDLE resident = dktest::StartProcess(exe, L"T");
    for (int i = 0; i < 400 && !dktest::InstanceRuns(); ++i) Sleep(25);
    for (int i = 0; i < 400 && !FindWindowW(L"DravikBenchHiddenWindow", nullptr); ++i) Sleep(25);
    for (int i = 0; i < 400 && !FindWindowW(L"DravikBenchHiddenWindowThreads", nullptr); ++i) Sleep(25);
    for (int i = 0; i < 400 && !FindWindowW(L"DravikBenchHiddenWindowTray", nullptr); ++i) Sleep(25);
    if (!bare || !bareThreads || !bareTray || !resident || !dktest::InstanceRuns()) {
        printf("the resident or the bare program did not start\n");
        for (HANDLE h : {bare, bareThreads, bareTray, resident})
            if (h) TerminateProcess(h, 1);
        return 0;
    }
    Sleep(2000);  // the icon, the first balloon's timer, the first-run step
    const Memory bareStart = MemoryOf(bare), residentStart = MemoryOf(resident), threadsStart = MemoryOf(bareThreads);

    // 1000 hand-offs, ten at a time.
    int failures = 0;
    for (int i = 0; i < 1000; i += 10) {
        std::vector<std::wstring> args;
        for (int j = i; j < i + 10; ++j) args.push_back(L"T -Wmemory-" + std::to_wstring(j));
        LaunchTogether(exe, args, &failures);
    }
    Sleep(1000);
    const Memory bareAfter = MemoryOf(bare), residentAfter = MemoryOf(resident);
    const Memory threadsAfter = MemoryOf(bareThreads);
    const Memory trayAfter = MemoryOf(bareTray);

    // Bursts: 50 at once, three times each, side by side.
    std::vector<double> burst, floorBurst;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::wstring> args, none(50);
        for (int j = 0; j < 50; ++j) args.push_back(L"T -Wburst-" + std::to_wstring(round) + L"-" + std::to_wstring(j));
        int floorFailures = 0;
        floorBurst.push_back(LaunchTogether(nothing, none, &floorFailures));
        burst.push_back(LaunchTogether(exe, args, &failures));
    }

    // Random texts, one start at a time beside the floor.
    std::vector<double> randomMs, floorMs;
    for (const std::wstring& text : dktest::RandomCommandTexts(
             100, 4711, [](int32_t c) { return c == kCmdTray || c == kCmdNone || c == kCmdUnmount; })) {
        double start = dktest::NowMs();
        dktest::RunProcess(nothing, L"", kWaitMs);
        floorMs.push_back(dktest::NowMs() - start);
        start = dktest::NowMs();
        const int code = dktest::RunProcess(exe, text, kWaitMs);
        if (code != 0) {
            ++failures;
            AddCode(code);
        }
        randomMs.push_back(dktest::NowMs() - start);
    }
    const bool alive = WaitForSingleObject(resident, 0) == WAIT_TIMEOUT;

    dkbench::EndResident(exe, resident, kWaitMs);
    for (HANDLE h : {bare, bareThreads, bareTray}) {
        TerminateProcess(h, 0);
        CloseHandle(h);
    }

    printf(
        "starts that did not end with 0: %d (codes:%s), not created by the system: %d; resident still running "
        "before QUIT: %s\n",
        failures, g_codes.empty() ? " none" : g_codes.c_str(), g_refused, alive ? "yes" : "NO");
    printf(
        "memory, MB                bare hidden window  resident  difference (target within 1.5)  bare + 2 threads\n");
    auto row = [](const char* when, const char* what, double bareMb, double residentMb, double threadsMb) {
        printf("  %-22s %-9s %8.2f  %8.2f  %+8.2f                          %8.2f (%+.2f)\n", when, what, bareMb,
               residentMb, residentMb - bareMb, threadsMb, threadsMb - bareMb);
    };
    row("after start-up", "WS", bareStart.workingSetMb, residentStart.workingSetMb, threadsStart.workingSetMb);
    row("", "pagefile", bareStart.pagefileMb, residentStart.pagefileMb, threadsStart.pagefileMb);
    row("after 1000 hand-offs", "WS", bareAfter.workingSetMb, residentAfter.workingSetMb, threadsAfter.workingSetMb);
    row("", "pagefile", bareAfter.pagefileMb, residentAfter.pagefileMb, threadsAfter.pagefileMb);
    printf("  resident beyond the bare program with its two threads: WS %+.2f, pagefile %+.2f\n",
           residentAfter.workingSetMb - threadsAfter.workingSetMb, residentAfter.pagefileMb - threadsAfter.pagefileMb);
    printf(
        "  bare tray program (window, notification icon, image list, two threads): WS %.2f, pagefile %.2f\n"
        "  resident beyond the bare tray program: WS %+.2f, pagefile %+.2f\n",
        trayAfter.workingSetMb, trayAfter.pagefileMb, residentAfter.workingSetMb - trayAfter.workingSetMb,
        residentAfter.pagefileMb - trayAfter.pagefileMb);
    const double bestBurst = *std::min_element(burst.begin(), burst.end());
    const double bestFloor = *std::min_element(floorBurst.begin(), floorBurst.end());
    printf("burst of 50 starts at once (best of 3): %.0f ms, %.1f commands taken per second\n", bestBurst,
           50000.0 / bestBurst);
    printf("  floor: 50 do-nothing programs at once: %.0f ms, %.1f per second; ratio %.2f\n", bestFloor,
           50000.0 / bestFloor, bestBurst / bestFloor);
    printf(
        "random texts, one start each (%zu): median %.0f ms, longest %.0f ms; floor median %.0f ms, "
        "longest %.0f ms\n",
        randomMs.size(), Median(randomMs), *std::max_element(randomMs.begin(), randomMs.end()), Median(floorMs),
        *std::max_element(floorMs.begin(), floorMs.end()));
    return 0;
}
