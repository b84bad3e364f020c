// The real DravikCD.exe in a program directory of its own: run modes, exit
// codes, the single instance and the hand-off between real processes.
//
// What a resident instance executed is read from the command trace that the
// program appends to when DRAVIKCD_TEST_LOG names a file (one line "code
// origin", a tab and the parameter text, per executed command). Every test leaves no resident running: the
// fixture sends "QUIT", waits, and terminates the process as a last resort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "base/Module.h"
#include "ProgramDir.h"
#include "CommandTexts.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kWaitMs = 20000;

// The message box of a process, found by its caption.
HWND FindProcessBox(DWORD pid, const wchar_t* caption) {
    struct Search {
        DWORD pid;
        const wchar_t* caption;
        HWND found;
    } s{pid, caption, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t title[64] = {};
            GetWindowTextW(w, title, 64);
            if (owner == s->pid && wcscmp(title, s->caption) == 0) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

class Program : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dktest::InstanceRuns()) << "a resident instance is left over from elsewhere";
        trace_ = traceDir_ / L"trace.txt";
        SetEnvironmentVariableW(L"DRAVIKCD_TEST_LOG", trace_.c_str());
    }

    void TearDown() override {
        if (resident_) {
            if (WaitForSingleObject(resident_, 0) == WAIT_TIMEOUT) {
                dktest::RunProcess(program_.exe(), L"QUIT", kWaitMs);
                if (WaitForSingleObject(resident_, kWaitMs) != WAIT_OBJECT_0) TerminateProcess(resident_, 1);
            }
            CloseHandle(resident_);
        }
        SetEnvironmentVariableW(L"DRAVIKCD_TEST_LOG", nullptr);
        // The first resident start may switch start with Windows on.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"dravikcd");
    }

    // The trace as lines "code origin" (the texts left out).
    std::vector<std::string> Trace() const {
        std::vector<std::string> lines = TraceWithTexts();
        for (std::string& line : lines) line = line.substr(0, line.find('\t'));
        return lines;
    }

    // The trace as lines "code origin<TAB>text", the text in UTF-8.
    std::vector<std::string> TraceWithTexts() const {
        auto bytes = dktest::ReadBytes(trace_);
        std::vector<std::string> lines;
        std::string line;
        for (uint8_t b : bytes) {
            if (b == '\n') {
                lines.push_back(line);
                line.clear();
            } else if (b != '\r') {
                line += char(b);
            }
        }
        return lines;
    }

    // How often each text was executed.
    std::map<std::string, int> TextCounts() const {
        std::map<std::string, int> counts;
        for (const std::string& line : TraceWithTexts()) {
            size_t tab = line.find('\t');
            if (tab != std::string::npos) ++counts[line.substr(tab + 1)];
        }
        return counts;
    }

    // Waits until the trace has at least n lines.
    bool WaitTrace(size_t n) const {
        for (DWORD waited = 0; waited < kWaitMs; waited += 20) {
            if (Trace().size() >= n) return true;
            Sleep(20);
        }
        return false;
    }

    // Starts the resident instance and waits until it executed its own
    // command, which it does after its listener and its icon exist.
    void StartResident(const std::wstring& args = L"") {
        size_t before = Trace().size();
        resident_ = dktest::StartProcess(program_.exe(), args);
        ASSERT_NE(resident_, nullptr);
        ASSERT_TRUE(WaitTrace(before + 1));
        ASSERT_TRUE(dktest::InstanceRuns());
    }

    int Start(const std::wstring& args) { return dktest::RunProcess(program_.exe(), args, kWaitMs); }

    // Waits for the resident to end and returns its exit code.
    DWORD ResidentExit() {
        EXPECT_EQ(WaitForSingleObject(resident_, kWaitMs), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(resident_, &code);
        return code;
    }

    dktest::TempDir traceDir_;
    std::wstring trace_;
    dktest::ProgramDir program_;
    HANDLE resident_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(Program, FirstStartBecomesResidentAndQuitEndsIt) {
    StartResident();
    EXPECT_EQ(Trace(), Lines{"999 1"});
    EXPECT_EQ(Start(L"QUIT"), 0);
    EXPECT_EQ(ResidentExit(), 0u);  // the listener was stopped and joined
    EXPECT_FALSE(dktest::InstanceRuns());
    EXPECT_EQ(Trace(), (Lines{"999 1", "8 0"}));
}

// A later start with a mount lets the resident take the foreground, so that
// the drive selection its command may open gets the keyboard; it finds the
// resident's process by the mark on the resident's tray window. (Whether the
// foreground then moves can't be seen under Wine: it lets every process
// take the foreground.)
TEST_F(Program, ResidentProcessIsFoundByItsTrayWindowWhileItRuns) {
    EXPECT_EQ(DravikCDTray::FindResidentProcess(), 0u);
    StartResident();
    EXPECT_EQ(DravikCDTray::FindResidentProcess(), GetProcessId(resident_));
    EXPECT_EQ(Start(L"QUIT"), 0);
    EXPECT_EQ(ResidentExit(), 0u);
    EXPECT_EQ(DravikCDTray::FindResidentProcess(), 0u);
}

TEST_F(Program, QuitTwiceInQuickSuccessionStillEnds) {
    // The second "QUIT" may reach the listener while the main thread already
    // waits for the listener to end; the resident must end all the same.
    StartResident();
    for (int round = 0; round < 3 && WaitForSingleObject(resident_, 0) == WAIT_TIMEOUT; ++round) {
        HANDLE a = dktest::StartProcess(program_.exe(), L"QUIT");
        HANDLE b = dktest::StartProcess(program_.exe(), L"QUIT");
        for (HANDLE h : {a, b}) {
            if (!h) continue;
            if (WaitForSingleObject(h, kWaitMs) != WAIT_OBJECT_0) TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    EXPECT_EQ(ResidentExit(), 0u);
    EXPECT_FALSE(dktest::InstanceRuns());
}

TEST_F(Program, HandedOverCommandsRunInTheResidentInOrder) {
    StartResident(L"T");
    EXPECT_EQ(Start(L"BT"), 0);  // ends at once; the resident shows the balloon
    ASSERT_TRUE(WaitTrace(2));
    EXPECT_EQ(Start(L"-SO"), 0);  // no command word: the previous command again
    ASSERT_TRUE(WaitTrace(3));
    EXPECT_EQ(Start(L"l -X"), 0);  // does not parse: the record still says "BT"
    ASSERT_TRUE(WaitTrace(4));
    EXPECT_EQ(Start(L"T"), 0);
    ASSERT_TRUE(WaitTrace(5));
    EXPECT_EQ(Start(L"U -Pz:\\not-mounted.iso"), 0);
    ASSERT_TRUE(WaitTrace(6));
    EXPECT_EQ(Start(L"RES"), 0);  // the language module is loaded again there
    ASSERT_TRUE(WaitTrace(7));
    EXPECT_EQ(Trace(), (Lines{"9 1", "6 0", "6 0", "6 0", "9 0", "1 0", "7 0"}));
}

TEST_F(Program, OwnCommandRunsOnceEvenWhenAHandOffArrivesFirst) {
    // A text already waiting in the channel reaches the resident's listener the
    // moment it starts, while the main thread is still making the icon: the
    // handed-over command and the start's own must each run once.
    HANDLE buffer =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHandOffBufferBytes, kHandOffBufferName);
    ASSERT_NE(buffer, nullptr);
    void* view = MapViewOfFile(buffer, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    memcpy(view, L"BT", 3 * sizeof(wchar_t));
    HANDLE request = CreateEventW(nullptr, TRUE, TRUE, kHandOffEventName);
    ASSERT_NE(request, nullptr);

    StartResident(L"T");
    ASSERT_TRUE(WaitTrace(2));
    Sleep(200);  // a command run twice would show up by now
    Lines trace = Trace();
    std::sort(trace.begin(), trace.end());
    EXPECT_EQ(trace, (Lines{"6 0", "9 1"}));

    UnmapViewOfFile(view);
    CloseHandle(buffer);
    CloseHandle(request);
}

TEST_F(Program, TextReplacedBeforeItIsTakenRunsOnce) {
    // Two writers of the old kind overlap: the second replaces the first text
    // while the taker, woken by the first, waits for the channel. The buffer
    // holds only the second text, which must then run once, not twice.
    StartResident(L"T");
    HANDLE buffer = OpenFileMappingW(FILE_MAP_WRITE, FALSE, kHandOffBufferName);
    HANDLE request = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, kHandOffEventName);
    HANDLE channel = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kHandOffMutexName);
    ASSERT_TRUE(buffer && request && channel);
    auto* view = static_cast<wchar_t*>(MapViewOfFile(buffer, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);

    ASSERT_EQ(WaitForSingleObject(channel, kWaitMs), WAIT_OBJECT_0);
    memcpy(view, L"BT", 3 * sizeof(wchar_t));
    SetEvent(request);
    Sleep(100);  // the taker wakes and waits for the channel (or not yet: either way)
    memcpy(view, L"T\0", 2 * sizeof(wchar_t));
    SetEvent(request);
    ReleaseMutex(channel);

    ASSERT_TRUE(WaitTrace(2));
    Sleep(300);  // a second run of the same text would show up by now
    EXPECT_EQ(Trace(), (Lines{"9 1", "9 0"}));

    UnmapViewOfFile(view);
    for (HANDLE h : {buffer, request, channel}) CloseHandle(h);
}

TEST_F(Program, HandOffCarries512CodeUnitsAndDropsLonger) {
    StartResident();
    // The command word comes last, so a text cut anywhere would lose it.
    const std::wstring fits = L"-W" + std::wstring(507, L'x') + L" BT";
    const std::wstring tooLong = L"-W" + std::wstring(508, L'x') + L" BT";
    ASSERT_EQ(fits.size(), 512u);
    EXPECT_EQ(Start(fits), 0);
    ASSERT_TRUE(WaitTrace(2));
    EXPECT_EQ(Start(tooLong), 0);  // not sent, still a normal end
    EXPECT_EQ(Start(L"T"), 0);
    ASSERT_TRUE(WaitTrace(3));
    EXPECT_EQ(Trace(), (Lines{"999 1", "6 0", "9 0"}));
}

TEST_F(Program, DriverAndStartupCommandsRunAtOnceWithoutLanguage) {
    StartResident();
    // A program directory without language modules: loading one would fail
    // with -11, so exit code 0 shows that none was loaded.
    dktest::ProgramDir bare(dktest::ProgramDir::kLibrary);
    // "-AM": no elevated relaunch, which would only repeat the command.
    for (const wchar_t* word : {L"LD -AM", L"UD -AM", L"AR", L"NR"})
        EXPECT_EQ(dktest::RunProcess(bare.exe(), word, kWaitMs), 0) << testing::PrintToString(std::wstring(word));
    // Removal goes on in a temporary copy of the program, which may add its
    // own "3 1" later; all that matters is that each ran as a start of its
    // own and none reached the resident.
    const Lines trace = Trace();
    for (const char* line : {"2 1", "3 1", "4 1", "5 1"})
        EXPECT_NE(std::find(trace.begin(), trace.end(), line), trace.end()) << line;
    for (const std::string& line : trace) EXPECT_EQ(line.back(), '1') << line;

    // The temporary copy removes the emulated driver a moment later; wait for
    // that, then put the driver back so that later starts find a healthy bus
    // (and do not relaunch an installation of their own).
    HMODULE emulation = LoadLibraryW((std::wstring(DK_RUN_DIR) + L"DravikCD.dll").c_str());
    ASSERT_NE(emulation, nullptr);
    auto checkBus = GetExport<int(__cdecl*)()>(emulation, "CheckVirtualBus");
    auto reset = GetExport<int(__cdecl*)()>(emulation, "DravikEmuReset");
    for (DWORD waited = 0; checkBus && checkBus() != 104 && waited < kWaitMs; waited += 20) Sleep(20);
    if (reset) reset();
    FreeLibrary(emulation);
}

TEST_F(Program, ReloadWithoutResidentEndsAtOnce) {
    EXPECT_EQ(Start(L"RES"), 0);
    EXPECT_FALSE(dktest::InstanceRuns());
    EXPECT_TRUE(Trace().empty());
}

TEST_F(Program, EmptyHandOffIsNotSent) {
    StartResident(L"BT");
    EXPECT_EQ(Start(L""), 0);
    EXPECT_EQ(Start(L"T"), 0);
    ASSERT_TRUE(WaitTrace(2));
    EXPECT_EQ(Trace(), (Lines{"6 1", "9 0"}));
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST_F(Program, FiftyStartsAtOnceAreEachExecutedOnce) {
    // What a user gets who mounts many selected images at once: every start
    // hands over its own text, and none is lost or run twice.
    StartResident(L"T");
    std::vector<std::string> texts;
    for (int round = 0; round < 3; ++round) {
        std::vector<HANDLE> starts;
        for (int i = 0; i < 50; ++i) {
            texts.push_back("BT -Wburst-" + std::to_string(round) + "-" + std::to_string(i));
            starts.push_back(dktest::StartProcess(program_.exe(), Wide(texts.back())));
        }
        for (HANDLE h : starts) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(WaitForSingleObject(h, kWaitMs), WAIT_OBJECT_0);
            DWORD code = 1;
            GetExitCodeProcess(h, &code);
            EXPECT_EQ(code, 0u);
            CloseHandle(h);
        }
    }
    auto allRan = [&] {
        const auto counts = TextCounts();
        return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return counts.count(t) > 0; });
    };
    for (DWORD waited = 0; waited < kWaitMs && !allRan(); waited += 50) Sleep(50);
    const auto counts = TextCounts();
    for (const std::string& t : texts) {
        auto found = counts.find(t);
        EXPECT_EQ(found == counts.end() ? 0 : found->second, 1) << t;
    }
}

TEST_F(Program, StartsWhileACommandWaitsInADialogEndAtOnceAndRunAfterItInOrder) {
    StartResident(L"T");
    // A mount of a missing image asks for a file: the listener waits in the
    // dialog until the user answers.
    EXPECT_EQ(Start(L"L -Pz:\\no-such-dir\\no-such-image.iso"), 0);
    ASSERT_TRUE(WaitTrace(2));
    HWND dialog = nullptr;
    for (DWORD waited = 0; waited < kWaitMs && !dialog; waited += 50) {
        dialog = dktest::TopLevelWindowOf(GetProcessId(resident_), true);  // the tray window never is visible
        if (!dialog) Sleep(50);
    }
    ASSERT_NE(dialog, nullptr) << "no file dialog";

    // Each start ends by itself: one that waited for the dialog would not end
    // within the wait.
    std::vector<std::string> queued;
    for (int i = 0; i < 10; ++i) {
        queued.push_back("T -Wqueued-" + std::to_string(i));
        EXPECT_EQ(Start(Wide(queued.back())), 0) << queued.back();
    }
    EXPECT_TRUE(IsWindow(dialog)) << "the dialog must still be open";
    EXPECT_EQ(Trace().size(), 2u) << "nothing runs beside the command in the dialog";

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(WaitTrace(12));
    const Lines trace = TraceWithTexts();
    ASSERT_EQ(trace.size(), 12u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(trace[2 + i], "9 0\t" + queued[i]);
}

TEST_F(Program, StartRightAfterQuitLeavesAResidentThatRanItsCommand) {
    // Exit and start again at once (an update that restarts the program): the
    // resident that is ending takes nothing more, so the start becomes the
    // resident itself and runs its own command.
    StartResident(L"T");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        HANDLE old = resident_;
        resident_ = nullptr;
        EXPECT_EQ(Start(L"QUIT"), 0);
        const std::string text = "BT -Wafter-quit-" + std::to_string(round);
        HANDLE next = dktest::StartProcess(program_.exe(), Wide(text));
        ASSERT_NE(next, nullptr);
        bool ran = false;
        for (DWORD waited = 0; waited < kWaitMs && !ran; waited += 20) {
            ran = TextCounts()[text] > 0;
            if (!ran) Sleep(20);
        }
        EXPECT_EQ(WaitForSingleObject(old, kWaitMs), WAIT_OBJECT_0) << "the old resident ends";
        CloseHandle(old);
        resident_ = next;
        ASSERT_TRUE(ran) << text;
        EXPECT_EQ(TextCounts()[text], 1);
        ASSERT_EQ(WaitForSingleObject(next, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the start is the resident";
        ASSERT_TRUE(dktest::InstanceRuns());
    }
}

TEST_F(Program, RandomTextsLeaveTheResidentAliveAndAnswering) {
    StartResident(L"T");
    // Texts whose command would change the test's own world (driver, start with
    // Windows, mounting, ending) are left out.
    const std::vector<std::wstring> texts = dktest::RandomCommandTexts(500, 20261213, [](int32_t c) {
        return c == kCmdUnmount || c == kCmdBalloonTest || c == kCmdReloadLanguage || c == kCmdTray || c == kCmdNone;
    });
    double worstMs = 0;
    for (size_t first = 0; first < texts.size(); first += 10) {
        std::vector<HANDLE> starts;
        std::vector<DWORD> began;
        for (size_t i = first; i < first + 10 && i < texts.size(); ++i) {
            began.push_back(GetTickCount());
            starts.push_back(dktest::StartProcess(program_.exe(), texts[i]));
        }
        for (size_t i = 0; i < starts.size(); ++i) {
            ASSERT_NE(starts[i], nullptr);
            // Generous: the measured figure is printed below and by the benchmark.
            EXPECT_EQ(WaitForSingleObject(starts[i], kWaitMs), WAIT_OBJECT_0)
                << testing::PrintToString(texts[first + i]);
            worstMs = std::max(worstMs, double(GetTickCount() - began[i]));
            DWORD code = 1;
            GetExitCodeProcess(starts[i], &code);
            EXPECT_EQ(code, 0u) << testing::PrintToString(texts[first + i]);
            CloseHandle(starts[i]);
        }
        ASSERT_EQ(WaitForSingleObject(resident_, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the resident ended";
    }
    printf("longest of %zu starts with random texts, ten at a time: %.0f ms\n", texts.size(), worstMs);
    EXPECT_EQ(Start(L"BT -Wstill-answering"), 0);
    bool answered = false;
    for (DWORD waited = 0; waited < kWaitMs && !answered; waited += 20) {
        answered = TextCounts()["BT -Wstill-answering"] == 1;
        if (!answered) Sleep(20);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(WaitForSingleObject(resident_, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(ProgramFailures, MissingDriverLibraryEndsWithMinusOne) {
    dktest::ProgramDir program(dktest::ProgramDir::kLanguages);
    EXPECT_EQ(dktest::RunProcess(program.exe(), L"", kWaitMs), -1);
    EXPECT_FALSE(dktest::InstanceRuns());
}

TEST(ProgramFailures, MissingLanguageModuleShowsMessageAndEndsWithMinusEleven) {
    dktest::ProgramDir program(dktest::ProgramDir::kLibrary);
    HANDLE process = dktest::StartProcess(program.exe(), L"");
    ASSERT_NE(process, nullptr);
    HWND box = nullptr;
    for (DWORD waited = 0; !box && waited < kWaitMs; waited += 50) {
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) break;
        box = FindProcessBox(GetProcessId(process), L"Dravik");
    }
    EXPECT_NE(box, nullptr) << "no message box";
    if (box) {
        wchar_t text[128] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 128);  // the text control of a message box
        if (GetSystemDefaultLangID() == 1033) {
            EXPECT_STREQ(text, L"Lang language module failed, Please reinstall Dravik!");
        }
        PostMessageW(box, WM_CLOSE, 0, 0);
    }
    DWORD code = 0;
    if (WaitForSingleObject(process, kWaitMs) != WAIT_OBJECT_0) TerminateProcess(process, 1);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(static_cast<int>(code), -11);
    EXPECT_FALSE(dktest::InstanceRuns());
}

}  // namespace
