// Wall time of a second start that hands "BT" to a running resident instance,
// against the floor of starting a Windows program that does nothing, side by
// side in one run. A second reference runs with them: a bare program that makes
// only the system calls the start-up order requires (bare_calls_program.cpp),
// the least any program can cost that follows that order here. It is timed by
// its steps as well, to say what each step of the order costs by itself.
//
// To say where DravikCD.exe's own time goes, it is also timed
// on shorter paths that end earlier in the fixed start-up order (each before
// any resident runs, since with one running they would hand off instead):
//   without its driver library - image, static set-up, and the failed
//                                library load;
//   "NR"                       - plus the driver library with its integrity
//                                check and the application object with its
//                                configuration (then one registry delete);
//   "RES"                      - plus the language module and the instance
//                                mutex (it ends there when no resident runs);
//   "BT" handed over           - plus connecting the channel and writing.
// The digest of the library, part of the step with the driver library, is
// timed in this process, and so is the channel step alone: the program's send
// (with the resident's instance checked) against a bare lock, write, signal.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ProgramDir.h"
#include "TestSupport.h"
#include "app/Task.h"
#include "base/Handle.h"
#include "base/Sha256.h"
#include "driver/ModuleIntegrity.h"

namespace {

using dkbench::Best;
using dkbench::Median;

constexpr int kRounds = 30;
constexpr int kBareSteps = 4;  // driver library, configuration, language, channel
constexpr DWORD kWaitMs = 30000;
constexpr int kChannelRounds = 100;
// After the resident has taken a text: time for its balloon.
constexpr DWORD kSettleMs = 10;

double TimeRun(const std::wstring& exe, const std::wstring& args, int* exitCode) {
    double start = dktest::NowMs();
    *exitCode = dktest::RunProcess(exe, args, kWaitMs);
    return dktest::NowMs() - start;
}

// Best of a few calls of what, run once already, a start does once.
template <class F>
double BestOf(int n, F work) {
    work();
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        double start = dktest::NowMs();
        work();
        t.push_back(dktest::NowMs() - start);
    }
    return Best(t);
}

// Runs that ended with another exit code than their path gives, for the report.
std::string g_unexpected;

void Check(const char* run, int code, int expected) {
    if (code == expected) return;
    char line[96];
    snprintf(line, sizeof(line), " %s gave %d;", run, code);
    g_unexpected += line;
}

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(q * double(v.size() - 1))];
}

// A sender of the program's own, in this process.
class Sender : public DravikCDTask {
public:
    Sender() : DravikCDTask(kHandOffBufferName, kHandOffEventName, kHandOffMutexName, kInstanceName) {}
    void RunRequest(const std::wstring&) override {}
    static constexpr wchar_t kInstanceName[] = L"{63001212-D20D-4e4d-9359-46C12BB2C1CA}";
};

// The hand-off's channel step without the start around it: the program's
// send of "BT" against the least any writer does (lock, write, signal,
// unlock), alternately, each once the resident has taken the text before.
void TimeChannelStep(std::vector<double>* programSend, std::vector<double>* bareWrite) {
    Sender sender;
    KvHandle mapping(OpenFileMappingW(FILE_MAP_WRITE, FALSE, kHandOffBufferName));
    KvHandle request(OpenEventW(EVENT_MODIFY_STATE, FALSE, kHandOffEventName));
    KvHandle channel(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kHandOffMutexName));
    if (!sender.Connect() || !mapping.valid() || !request.valid() || !channel.valid()) return;
    auto* view = static_cast<volatile wchar_t*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!view) return;
    auto taken = [&] {
        for (int i = 0; i < 2000 && view[0] != L'\0'; ++i) Sleep(1);
        Sleep(kSettleMs);  // and its balloon shown
    };
    for (int i = 0; i < kChannelRounds; ++i) {
        taken();
        double start = dktest::NowMs();
        if (sender.SendToRunningInstance(L"BT") != DravikCDTask::SendResult::kHandedOver) g_unexpected += " send;";
        programSend->push_back(dktest::NowMs() - start);
        taken();
        start = dktest::NowMs();
        if (WaitForSingleObject(channel.get(), kWaitMs) == WAIT_OBJECT_0) {
            memset(const_cast<wchar_t*>(view), 0, kHandOffBufferBytes);
            memcpy(const_cast<wchar_t*>(view), L"BT", 3 * sizeof(wchar_t));
            SetEvent(request.get());
            ReleaseMutex(channel.get());
        }
        bareWrite->push_back(dktest::NowMs() - start);
    }
    taken();
    UnmapViewOfFile(const_cast<wchar_t*>(view));
}

}  // namespace

int main() {
    const auto [run, benchDir] = dkbench::PlacesFromCommandLine();
    const std::wstring floorExe = benchDir + L"nothing_program.exe";
    const std::wstring bareExe = benchDir + L"bare_calls_program.exe";

    if (dktest::InstanceRuns()) {
        printf("a resident instance already runs in this prefix; not measuring\n");
        return 0;
    }
    const std::wstring library = run + L"DravikCD.dll";
    WIN32_FILE_ATTRIBUTE_DATA libraryData = {};
    GetFileAttributesExW(library.c_str(), GetFileExInfoStandard, &libraryData);
    const double hashMs = BestOf(10, [&] {
        Sha256Digest digest;
        Sha256OfFile(library, digest);
    });

    const dktest::ProgramDir full(dktest::ProgramDir::kLibrary | dktest::ProgramDir::kLanguages, run);
    const dktest::ProgramDir bare(0, run);  // the program alone
    const std::wstring exe = full.exe();

    int code = 0;
    for (int i = 0; i < 3; ++i) {  // warm the file cache and the wineserver
        TimeRun(floorExe, L"", &code);
        TimeRun(exe, L"RES", &code);
    }
    std::vector<double> floorAlone, noLibrary, oneShot, reload;
    for (int i = 0; i < kRounds; ++i) {
        floorAlone.push_back(TimeRun(floorExe, L"", &code));
        Check("floor", code, 0);
        noLibrary.push_back(TimeRun(bare.exe(), L"BT", &code));
        Check("without library", code, -1);
        oneShot.push_back(TimeRun(exe, L"NR", &code));
        Check("NR", code, 0);
        reload.push_back(TimeRun(exe, L"RES", &code));
        Check("RES", code, 0);
    }

    HANDLE resident = dkbench::StartResident(exe);
    if (!resident) {
        printf("the resident instance did not start\n");
        return 0;
    }
    Sleep(500);  // listener and tray icon up
    // The bare program with its first 1, 2, 3 and all 4 steps; the last is the
    // whole start-up order.
    auto bareArguments = [&](int steps) { return std::to_wstring(steps) + L" " + full.path(); };
    std::vector<double> floor, handOff, bareSteps[kBareSteps];
    for (int i = 0; i < 3; ++i) {
        TimeRun(exe, L"BT", &code);
        TimeRun(bareExe, bareArguments(kBareSteps), &code);
    }
    for (int i = 0; i < kRounds; ++i) {
        floor.push_back(TimeRun(floorExe, L"", &code));
        Check("floor", code, 0);
        for (int steps = 1; steps <= kBareSteps; ++steps) {
            bareSteps[steps - 1].push_back(TimeRun(bareExe, bareArguments(steps), &code));
            Check("bare program", code, 0);
        }
        handOff.push_back(TimeRun(exe, L"BT", &code));
        Check("BT", code, 0);
    }

    std::vector<double> programSend, bareWrite;
    TimeChannelStep(&programSend, &bareWrite);

    dkbench::EndResident(exe, resident, kWaitMs);

    const std::vector<double>& bareCalls = bareSteps[kBareSteps - 1];
    const double f = Best(floor), b = Best(bareCalls), h = Best(handOff);
    const double f0 = Best(floorAlone), n = Best(noLibrary), o = Best(oneShot), r = Best(reload);
    printf("one start, best of %d interleaved rounds (median in brackets)\n", kRounds);
    if (!g_unexpected.empty()) printf("unexpected exit codes:%s\n", g_unexpected.c_str());
    printf("side by side, resident running:\n");
    printf("  floor: program that does nothing              %8.1f ms  (%.1f)\n", f, Median(floor));
    printf("  bare program: the start-up order's calls only %8.1f ms  (%.1f)\n", b, Median(bareCalls));
    printf("  DravikCD.exe \"BT\" handed to resident          %8.1f ms  (%.1f)\n", h, Median(handOff));
    printf("hand-off / floor ratio: %.2f, medians %.2f (target at most 1.25)\n", h / f,
           Median(handOff) / Median(floor));
    printf("bare program / floor ratio: %.2f, medians %.2f (no program following the start-up order does better)\n",
           b / f, Median(bareCalls) / Median(floor));
    printf("hand-off / bare program ratio: %.2f, medians %.2f (aim at most 1.05)\n", h / b,
           Median(handOff) / Median(bareCalls));
    printf("hand-off above the bare program: %+.1f ms\n", h - b);
    if (!programSend.empty() && !bareWrite.empty()) {
        printf("the channel step alone, in this process, %zu sends to the resident (median, 90th percentile):\n",
               programSend.size());
        printf("  bare write (lock, write, signal)     best %6.3f ms  (%.3f, %.3f)\n", Best(bareWrite),
               Median(bareWrite), Quantile(bareWrite, 0.9));
        printf("  the program's send (connected)       best %6.3f ms  (%.3f, %.3f)\n", Best(programSend),
               Median(programSend), Quantile(programSend, 0.9));
    }
    static const char* const kStepNames[kBareSteps] = {
        "driver library: read, load (with the security library it imports)",
        "configuration: console user's token, impersonation, directory test, store",
        "language module: selection file, module mapped as data",
        "instance mutex, channel: connect and write",
    };
    printf("the bare program's steps, each above the one before (resident running):\n");
    for (int i = 0; i < kBareSteps; ++i)
        printf("  %-76s %+6.1f ms\n", kStepNames[i], Best(bareSteps[i]) - (i ? Best(bareSteps[i - 1]) : f));
    printf("DravikCD.exe by the same steps, each above the one before (no resident running):\n");
    printf("  floor without a resident running: %.1f ms\n", f0);
    printf("  image, static set-up                       %+8.1f ms  (without driver library: %.1f ms)\n", n - f0, n);
    printf("  driver library, integrity, configuration   %+8.1f ms  (\"NR\": %.1f ms)\n", o - n, o);
    printf("    of which SHA-256 of DravikCD.dll (%lu KB, %s)  %.1f ms (in the benchmark's process)\n",
           static_cast<unsigned long>(libraryData.nFileSizeLow / 1024),
           KvSha256::Accelerated() ? "SHA instructions" : "plain code", hashMs);
    printf(
        "    the rest: loading the driver library and the security library it imports, the\n"
        "    application object with its configuration  %+.1f ms\n",
        (o - n) - hashMs);
    printf("  language module, instance mutex            %+8.1f ms  (\"RES\": %.1f ms)\n", r - o, r);
    printf(
        "  channel: connect and write                 %+8.1f ms  (hand-off above its floor minus \"RES\" above its)\n",
        (h - f) - (r - f0));
    return 0;
}
