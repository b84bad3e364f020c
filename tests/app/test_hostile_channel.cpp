// The real program against a hostile process of the same session: one that
// keeps the channel mutex, and one that made the channel objects first under
// another account's name. Neither may hold a start or the resident hostage.
//
// What a resident executed is read from the command trace (DRAVIKCD_TEST_LOG,
// see test_program.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "HostileChannel.h"
#include "LoggedResident.h"
#include "NotifyRecorder.h"
#include "ProgramDir.h"
#include "app/Application.h"
#include "config/ConfigFile.h"
#include "config/ConfigLocation.h"
#include "driver/DriverLibrary.h"
#include "lang/Language.h"
#include "langmod/LangIds.h"
#include "ui/ResourceModule.h"

namespace {

constexpr DWORD kWaitMs = 20000;
// What the program does, seen from outside.
constexpr int kExitNoChannel = -1;
constexpr int kExitChannelBlocked = -12;
const char kBlockedLine[] = "DravikCD: not handed over: the running instance's hand-off channel stayed blocked\n";
const char kForeignLine[] = "DravikCD: not handed over: another account made the hand-off channel\n";
// How long a start waits on the channel: the hand-off's bound for a resident
// that takes nothing.
const double kPatienceMs = DravikCDTask::sendPatienceMs;

// The resident's tray window: its one hidden popup (the system may give its
// threads input-method windows as well).
HWND TrayWindowOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t name[64] = {};
            GetClassNameW(w, name, 64);
            if (owner == s->pid && (GetWindowLongW(w, GWL_STYLE) & WS_POPUP) && !IsWindowVisible(w) &&
                wcscmp(name, L"IME") != 0)
                s->found = w;
            return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Ends the process by what "QUIT" does there: WM_DESTROY sent to its tray
// window. Needs no channel.
bool DestroyTrayWindow(HANDLE process) {
    HWND tray = TrayWindowOf(GetProcessId(process));
    DWORD_PTR result = 0;
    return tray && SendMessageTimeoutW(tray, WM_DESTROY, 0, 0, SMTO_NORMAL, kWaitMs, &result);
}

// The real program in a directory of its own, with its command trace.
class HostileChannel : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dktest::InstanceRuns()) << "a resident instance is left over from elsewhere";
        trace_ = traceDir_ / L"trace.txt";
        SetEnvironmentVariableW(L"DRAVIKCD_TEST_LOG", trace_.c_str());
    }
    void TearDown() override {
        if (resident_) {
            if (WaitForSingleObject(resident_, 0) == WAIT_TIMEOUT) {
                DestroyTrayWindow(resident_);
                if (WaitForSingleObject(resident_, kWaitMs) != WAIT_OBJECT_0) TerminateProcess(resident_, 1);
            }
            CloseHandle(resident_);
        }
        SetEnvironmentVariableW(L"DRAVIKCD_TEST_LOG", nullptr);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"dravikcd");
    }

    // The texts the resident executed, one per line ("code origin<TAB>text").
    std::string Trace() const {
        auto bytes = dktest::ReadBytes(trace_);
        return std::string(bytes.begin(), bytes.end());
    }
    bool Traced(const std::string& what) const { return Trace().find(what) != std::string::npos; }

    void StartResident(const std::wstring& args) {
        const size_t before = Trace().size();
        resident_ = dktest::StartProcess(program_.exe(), args);
        ASSERT_NE(resident_, nullptr);
        ASSERT_TRUE(apptest::WaitFor([&] { return Trace().size() > before; })) << "the resident ran its own command";
    }

    // A later start with its standard error caught; its time in ms.
    int Start(const std::wstring& args, std::string* error, double* ms) {
        const double start = dktest::NowMs();
        const int code = dktest::RunCapturingStandardError(program_.exe(), args, kWaitMs * 2, error);
        *ms = dktest::NowMs() - start;
        return code;
    }

    dktest::TempDir traceDir_;
    std::wstring trace_;
    dktest::ProgramDir program_;
    HANDLE resident_ = nullptr;
};

TEST_F(HostileChannel, AHeldMutexEndsAStartAfterItsBoundWithItsExitCodeAndALine) {
    StartResident(L"T");
    dktest::MutexHeldElsewhere holder(kHandOffMutexName);
    ASSERT_TRUE(holder.holding());

    std::string error;
    double ms = 0;
    EXPECT_EQ(Start(L"BT -Wheld", &error, &ms), kExitChannelBlocked);
    EXPECT_EQ(error, kBlockedLine);
    EXPECT_GE(ms, kPatienceMs - 50) << "it waited for the channel as long as its bound";
    // Generous: a start of its own under Wine on a shared machine; without
    // the bound it would never end.
    EXPECT_LT(ms, kPatienceMs + 10000);

    // Free again, the channel works as before; the blocked text never arrives.
    holder.LetGo();
    EXPECT_EQ(Start(L"BT -Wfree", &error, &ms), 0);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(apptest::WaitFor([&] { return Traced("BT -Wfree"); }));
    EXPECT_FALSE(Traced("BT -Wheld"));
}

TEST_F(HostileChannel, TheResidentEndsWithinFiveSecondsWhileTheMutexIsHeld) {
    // The resident's ways to end while another process keeps the channel
    // mutex: its own "QUIT", and what "QUIT" does once handed over or what the
    // tray menu's exit does (the tray window destroyed). Measured as a bound
    // with a margin for a process's start and end under Wine. (Without a
    // notification area, as under a bare Xvfb, Wine's removal of the icon
    // alone takes 2 s of that.)
    for (bool ownQuit : {true, false}) {
        SCOPED_TRACE(ownQuit ? "own QUIT" : "tray window destroyed");
        if (ownQuit) {
            dktest::MutexHeldElsewhere holder(kHandOffMutexName);
            ASSERT_TRUE(holder.holding());
            const double start = dktest::NowMs();
            EXPECT_EQ(dktest::RunProcess(program_.exe(), L"QUIT", 5000 + 10000), 0);
            const double ms = dktest::NowMs() - start;
            EXPECT_LT(ms, 5000.0 + 10000.0);
            printf("a start with \"QUIT\" ended %.0f ms after it began\n", ms);
            fflush(stdout);
            EXPECT_TRUE(Traced("8 1\tQUIT"));
        } else {
            StartResident(L"T");
            dktest::MutexHeldElsewhere holder(kHandOffMutexName);
            ASSERT_TRUE(holder.holding());
            const double start = dktest::NowMs();
            ASSERT_TRUE(DestroyTrayWindow(resident_));
            EXPECT_EQ(WaitForSingleObject(resident_, 5000 + 10000), WAIT_OBJECT_0);
            const double ms = dktest::NowMs() - start;
            EXPECT_LT(ms, 5000.0 + 10000.0);
            printf("the resident ended %.0f ms after its tray window was destroyed\n", ms);
            fflush(stdout);
        }
        EXPECT_FALSE(dktest::InstanceRuns());
    }
}

// ---- Channel objects that another account made ----

// The resident as a child of this test: the balloon must say why later
// starts cannot reach it.
std::wstring BalloonLine(const dktest::NotifyCall& call) {
    if (!(call.flags & NIF_INFO)) return L"";
    return call.infoTitle + L"\t" + call.info + L"\n";
}

DK_CHILD(resident) { return apptest::RunLoggedResident(L"T", &BalloonLine); }

TEST(ForeignChannel, TheResidentRefusesItAndSaysSoAndStartsAreNotHandedOver) {
    // The buffer made first, under the guests' name, and left open to all.
    dktest::ForeignOwnerDescriptor other;
    HANDLE buffer = CreateFileMappingW(INVALID_HANDLE_VALUE, other.attributes(), PAGE_READWRITE, 0, kHandOffBufferBytes,
                                       kHandOffBufferName);
    if (!buffer && GetLastError() == ERROR_INVALID_OWNER)
        GTEST_SKIP() << "this system lets no process name another owner without the restore privilege";
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(InitLanguage(L"", DK_RUN_DIR));
    {
        // The child's first resident start must not switch start with Windows on.
        KvConfigFile config;
        ASSERT_TRUE(config.Load(GetConfigDirectory(L"", true) + L"DravikCD.dkc"));
        config.SetInt(L"set_section", L"autorun", 1);
        ASSERT_TRUE(config.Save());
    }

    dktest::TempDir dir;
    const std::wstring log = dir / L"balloons.log";
    HANDLE resident = dktest::StartChild("resident", L"\"" + log + L"\"");
    ASSERT_NE(resident, nullptr);
    const std::wstring expected = LoadLangString(IDS_TITLE) + L"\t" + LoadLangString(IDS_CHANNEL_FOREIGN) + L"\n";
    auto balloonShown = [&] {
        auto bytes = dktest::ReadBytes(log);
        std::wstring all(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        return all.find(expected) != std::wstring::npos;
    };
    EXPECT_TRUE(apptest::WaitFor(balloonShown)) << "balloon 30036 with the program's title";
    EXPECT_TRUE(apptest::WaitFor(dktest::InstanceRuns));

    // A later start sees the same foreign objects and sends nothing through them.
    dktest::ProgramDir program;
    std::string error;
    EXPECT_EQ(dktest::RunCapturingStandardError(program.exe(), L"BT", kWaitMs, &error), kExitNoChannel);
    EXPECT_EQ(error, kForeignLine);
    auto* view = static_cast<const wchar_t*>(MapViewOfFile(buffer, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], L'\0') << "nothing was written into the foreign buffer";
    UnmapViewOfFile(view);

    EXPECT_TRUE(DestroyTrayWindow(resident));
    EXPECT_EQ(WaitForSingleObject(resident, kWaitMs), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(resident, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(resident);
    CloseHandle(buffer);
}

}  // namespace
