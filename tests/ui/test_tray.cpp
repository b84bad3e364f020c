// The tray window with a real window under Xvfb and the real shell behind the
// notification-icon seam; the seam records what the shell was asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include "ui/MessageLoop.h"
#include "ui/NotifyIcon.h"
#include "ui/Tray.h"
#include "FakeTrayHost.h"
#include "NotifyRecorder.h"
#include "ui/TrayMenus.h"

namespace {

using ShellCall = dktest::NotifyCall;

// The fixture's recorder; the listener-thread test calls it from a second thread.
dktest::NotifyRecorder* g_recorder = nullptr;

std::vector<ShellCall> TakeCalls() { return g_recorder->Take(); }

// The menus the tray showed (answered with "dismissed" in place of a user):
// the id of each one's first item and the window it was shown for.
struct ShownMenu {
    UINT firstItem;
    HWND window;
};
std::vector<ShownMenu> g_shownMenus;

int RecordShownMenu(HMENU menu, HWND window) {
    g_shownMenus.push_back({GetMenuItemID(menu, 0), window});
    return 0;
}

void DrainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Dispatches this thread's messages until done() holds or timeoutMs pass.
template <typename Done>
bool PumpUntil(Done done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

void CALLBACK QuitAfterTimeout(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); }

class TrayTest : public testing::Test {
protected:
    void SetUp() override {
        g_recorder = &recorder_;
        DrainMessages();
    }
    void TearDown() override {
        DrainMessages();  // a destroyed tray posts WM_QUIT
        g_recorder = nullptr;
    }

    dktest::NotifyRecorder recorder_;
};

// The bus check's repair offer is a balloon on the icon: the icon must exist
// by then, or the shell has nothing to show it on.
TEST_F(TrayTest, BusCheckBalloonComesAfterTheIconIsAdded) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    host.offerRepairOn = &tray;
    ASSERT_TRUE(tray.AddTrayIcon());
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(calls[1].info, L"repair");
}

TEST_F(TrayTest, AddTrayIconCreatesTheHiddenWindowAndAddsTheStateIcon) {
    struct Case {
        bool refreshOk;
        size_t drives;
        UINT icon;
    } cases[] = {
        {true, 2, 109},   // drives listed
        {true, 0, 102},   // no drives
        {false, 3, 102},  // the list cannot be read
    };
    for (const Case& c : cases) {
        TakeCalls();
        FakeTrayHost host;
        host.refreshOk = c.refreshOk;
        host.SetDriveCount(c.drives);
        DravikCDTray tray(&host);
        EXPECT_EQ(tray.window(), nullptr);
        ASSERT_TRUE(tray.AddTrayIcon());
        HWND window = tray.window();
        ASSERT_TRUE(IsWindow(window));
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & (WS_POPUP | WS_CHILD), WS_POPUP);
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(GetWindowTextLengthW(window), 0);
        EXPECT_EQ(GetParent(window), nullptr);
        EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
        EXPECT_EQ(host.busChecks, 1);
        EXPECT_EQ(host.refreshes, 1);

        auto calls = TakeCalls();
        ASSERT_EQ(calls.size(), 1u);
        const ShellCall& add = calls[0];
        EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
        EXPECT_EQ(add.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON)) << "no tooltip with the icon";
        EXPECT_EQ(add.cbSize, kNotifyIconRecordSize);
        EXPECT_EQ(add.window, window);
        EXPECT_EQ(add.id, 0u);
        EXPECT_EQ(add.callback, 0x8000u);
        EXPECT_EQ(add.iconId, c.icon);
        // The test executable carries no icons: the tray goes on without one.
        EXPECT_EQ(add.icon, nullptr);
    }
}

TEST_F(TrayTest, AddTrayIconAgainReusesTheWindow) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    HWND window = tray.window();
    // The shell refuses to add an icon it already shows; once the icon is gone a
    // second call adds it again, in the same window.
    EXPECT_FALSE(tray.AddTrayIcon());
    EXPECT_TRUE(tray.RemoveTrayIcon());
    EXPECT_TRUE(tray.AddTrayIcon());
    EXPECT_EQ(tray.window(), window);
}

TEST_F(TrayTest, AddTrayIconReportsTheShellsRefusal) {
    recorder_.SetForwarding(false, FALSE);
    FakeTrayHost host;
    DravikCDTray tray(&host);
    EXPECT_FALSE(tray.AddTrayIcon());
    EXPECT_NE(tray.window(), nullptr) << "the window stays for a later re-add";
}

TEST_F(TrayTest, TooltipIsCutTo127Characters) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    struct Case {
        std::wstring text;
        std::wstring shown;
    } cases[] = {
        {L"DravikCD", L"DravikCD"},
        {L"", L""},
        {std::wstring(127, L'a'), std::wstring(127, L'a')},
        {std::wstring(128, L'b'), std::wstring(127, L'b')},
        {std::wstring(100, L'c') + std::wstring(100, L'd'), std::wstring(100, L'c') + std::wstring(27, L'd')},
    };
    for (const Case& c : cases) {
        TakeCalls();
        EXPECT_TRUE(tray.SetTrayTip(c.text));
        auto calls = TakeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
        EXPECT_EQ(calls[0].flags, static_cast<UINT>(NIF_TIP));
        EXPECT_EQ(calls[0].tip, c.shown);
        EXPECT_EQ(calls[0].cbSize, kNotifyIconRecordSize);
    }
}

TEST_F(TrayTest, BalloonStartsTheTimerAndTheTimerTakesTheBalloonAway) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    HWND window = tray.window();
    TakeCalls();

    EXPECT_TRUE(tray.ShowBalloon(L"Mounted", L"d:\\images\\disc.iso", 4000));
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(calls[0].flags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(calls[0].infoTitle, L"Mounted");
    EXPECT_EQ(calls[0].info, L"d:\\images\\disc.iso");
    EXPECT_EQ(calls[0].timeout, 4000u);
    EXPECT_EQ(calls[0].infoFlags, static_cast<DWORD>(NIIF_INFO));
    EXPECT_TRUE(KillTimer(window, DravikCDTray::BalloonTimer)) << "the balloon timer was running";

    // Without a timeout no timer is started.
    EXPECT_TRUE(tray.ShowBalloon(L"t", L"x", 0));
    EXPECT_FALSE(KillTimer(window, DravikCDTray::BalloonTimer));

    // The timer message stops the timer and sends an empty balloon.
    tray.ShowBalloon(L"t", L"x", 4000);
    TakeCalls();
    EXPECT_EQ(SendMessageW(window, WM_TIMER, DravikCDTray::BalloonTimer, 0), 0);
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].flags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(calls[0].info, L"");
    EXPECT_EQ(calls[0].infoTitle, L"");
    EXPECT_EQ(calls[0].timeout, 0u);
    EXPECT_FALSE(KillTimer(window, DravikCDTray::BalloonTimer)) << "the timer is gone";

    // Other timers are none of the tray's business.
    EXPECT_EQ(SendMessageW(window, WM_TIMER, 2, 0), 0);
    EXPECT_TRUE(TakeCalls().empty());
}

// The shell's balloon notices (classic form: lParam is the notice). Shown, a
// balloon gets its full period from then on; timed out or clicked away, it is
// gone and the removal timer stops; hidden, nothing changes. None of them asks
// the shell for anything or opens a menu.
TEST_F(TrayTest, BalloonNoticesRunTheRemovalTimer) {
    struct Case {
        const char* name;
        UINT timeoutMs;  // of the balloon asked for; 0: none to take away
        bool timerBefore;
        UINT notice;
        bool timerAfter;
    } cases[] = {
        {"shown, after it was clicked away", 4000, false, NIN_BALLOONSHOW, true},
        {"shown, timer running", 4000, true, NIN_BALLOONSHOW, true},
        {"shown, a balloon that stays", 0, false, NIN_BALLOONSHOW, false},
        {"clicked away", 4000, true, NIN_BALLOONUSERCLICK, false},
        {"timed out", 4000, true, NIN_BALLOONTIMEOUT, false},
        {"hidden", 4000, true, NIN_BALLOONHIDE, true},
    };
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    HWND window = tray.window();
    g_shownMenus.clear();
    ShowTrayMenuFunction previousShow = SetShowTrayMenuFunction(&RecordShownMenu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tray.ShowBalloon(L"Unmounted", L"d:\\disc.iso", c.timeoutMs);
        if (!c.timerBefore) KillTimer(window, DravikCDTray::BalloonTimer);
        TakeCalls();
        int refreshes = host.refreshes;
        EXPECT_EQ(SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, c.notice), 0);
        EXPECT_EQ(KillTimer(window, DravikCDTray::BalloonTimer) != FALSE, c.timerAfter);
        EXPECT_TRUE(TakeCalls().empty());
        EXPECT_TRUE(g_shownMenus.empty());
        EXPECT_EQ(host.refreshes, refreshes);
    }
    SetShowTrayMenuFunction(previousShow);
}

// Once the timer has taken the balloon away, a late notice that a balloon is
// shown starts nothing: there is none left to take away.
TEST_F(TrayTest, NoticeAfterTheBalloonWasTakenAwayStartsNoTimer) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    HWND window = tray.window();
    tray.ShowBalloon(L"Unmounted", L"d:\\disc.iso", 4000);
    SendMessageW(window, WM_TIMER, DravikCDTray::BalloonTimer, 0);
    SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, NIN_BALLOONSHOW);
    EXPECT_FALSE(KillTimer(window, DravikCDTray::BalloonTimer));
}

TEST_F(TrayTest, BalloonTextsAreCutToTheirFields) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    TakeCalls();
    tray.ShowBalloon(std::wstring(100, L't'), std::wstring(300, L'x'), 0);
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].infoTitle, std::wstring(63, L't'));
    EXPECT_EQ(calls[0].info, std::wstring(255, L'x'));
}

TEST_F(TrayTest, RunningTimerRemovesTheBalloon) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    TakeCalls();
    // A short period so the real timer fires within the test; 4000 ms in the program.
    tray.ShowBalloon(L"t", L"x", 30);
    bool removed = PumpUntil(
        [] {
            for (const ShellCall& c : g_recorder->Calls())
                if ((c.flags & NIF_INFO) && c.info.empty() && c.timeout == 0) return true;
            return false;
        },
        10000);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(KillTimer(tray.window(), DravikCDTray::BalloonTimer));
}

TEST_F(TrayTest, BalloonFromAnotherThreadStillGetsItsTimer) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    TakeCalls();
    std::atomic<bool> done{false};
    bool results[2] = {};
    std::thread listener([&] {
        results[0] = tray.ShowBalloon(L"Mounted", L"e:\\disc.iso", 4000);
        results[1] = tray.ShowBalloon(L"Mounted", L"f:\\disc.iso", 4000);
        done = true;
    });
    // In short steps: a pump waits for input, and the last step of the listener
    // sends nothing.
    for (int step = 0; step < 400 && !done; ++step) PumpUntil([&] { return done.load(); }, 50);
    listener.join();
    EXPECT_TRUE(results[0] && results[1]);
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].info, L"e:\\disc.iso");
    EXPECT_EQ(calls[1].info, L"f:\\disc.iso");
    for (const ShellCall& c : calls) EXPECT_EQ(c.thread, GetCurrentThreadId()) << "asked by the listener itself";
    EXPECT_TRUE(KillTimer(tray.window(), DravikCDTray::BalloonTimer));
}

TEST_F(TrayTest, TaskbarRestartAddsTheIconAgainWithItsTooltip) {
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());

    // A restarted taskbar has lost our icon; here the icon is taken away by hand.
    // No tooltip yet: only the icon comes back.
    tray.RemoveTrayIcon();
    TakeCalls();
    EXPECT_EQ(SendMessageW(tray.window(), taskbarCreated, 0, 0), 0);
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[0].iconId, 102u);

    // With a tooltip, and the drive state of this moment.
    tray.SetTrayTip(std::wstring(130, L'T'));
    host.SetDriveCount(1);
    tray.RemoveTrayIcon();
    TakeCalls();
    SendMessageW(tray.window(), taskbarCreated, 0, 0);
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[0].flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
    EXPECT_EQ(calls[0].iconId, 109u);
    EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(calls[1].flags, static_cast<UINT>(NIF_TIP));
    EXPECT_EQ(calls[1].tip, std::wstring(127, L'T'));
    EXPECT_EQ(host.busChecks, 3) << "every add checks the bus";
}

TEST_F(TrayTest, ClicksOpenMenusAndRefreshTheIconUnlessBusy) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    HWND window = tray.window();
    g_shownMenus.clear();
    ShowTrayMenuFunction previousShow = SetShowTrayMenuFunction(&RecordShownMenu);

    // Busy: both clicks are inert.
    host.busy = true;
    int refreshes = host.refreshes;
    TakeCalls();
    EXPECT_EQ(SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_RBUTTONUP), 0);
    EXPECT_EQ(SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_LBUTTONUP), 0);
    EXPECT_TRUE(g_shownMenus.empty());
    EXPECT_EQ(host.refreshes, refreshes);
    EXPECT_TRUE(TakeCalls().empty());

    // Not busy: the menu, then the icon follows the drive state. The main menu
    // starts with the mount command (2), the quick menu with unmount all (9).
    host.busy = false;
    host.SetDriveCount(1);
    SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_RBUTTONUP);
    ASSERT_EQ(g_shownMenus.size(), 1u);
    EXPECT_EQ(g_shownMenus[0].firstItem, 2u);
    EXPECT_EQ(g_shownMenus[0].window, window);
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(calls[0].flags, static_cast<UINT>(NIF_ICON));
    EXPECT_EQ(calls[0].iconId, 109u);

    SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_LBUTTONUP);
    ASSERT_EQ(g_shownMenus.size(), 2u);
    EXPECT_EQ(g_shownMenus[1].firstItem, 9u);
    host.SetDriveCount(0);
    TakeCalls();
    SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_LBUTTONUP);
    ASSERT_EQ(g_shownMenus.size(), 3u);
    EXPECT_EQ(g_shownMenus[2].firstItem, 102u) << "the empty list's placeholder";
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].iconId, 102u);

    // A drive list that can't be read: no quick menu, but the icon still follows.
    host.refreshOk = false;
    SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_LBUTTONUP);
    EXPECT_EQ(g_shownMenus.size(), 3u);
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].iconId, 102u);

    // Every other notification is ignored.
    refreshes = host.refreshes;
    const UINT others[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN,       WM_RBUTTONDOWN,    WM_LBUTTONDBLCLK,
                           WM_MBUTTONUP, NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT};
    for (UINT other : others) SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, other);
    EXPECT_EQ(g_shownMenus.size(), 3u);
    EXPECT_EQ(host.refreshes, refreshes);
    EXPECT_TRUE(TakeCalls().empty());
    SetShowTrayMenuFunction(previousShow);
}

TEST_F(TrayTest, IconOperationsSendTheRightIcon) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    struct Case {
        bool refreshOk;
        size_t drives;
        UINT icon;
    } cases[] = {{true, 0, 102}, {true, 3, 109}, {false, 3, 102}};
    for (const Case& c : cases) {
        host.refreshOk = c.refreshOk;
        host.SetDriveCount(c.drives);
        TakeCalls();
        tray.UpdateTrayIcon();
        auto calls = TakeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
        EXPECT_EQ(calls[0].flags, static_cast<UINT>(NIF_ICON));
        EXPECT_EQ(calls[0].iconId, c.icon);
    }

    TakeCalls();
    EXPECT_TRUE(tray.SetTrayIcon(105));
    EXPECT_TRUE(tray.RemoveTrayIcon());
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].iconId, 105u);
    EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(calls[1].id, 0u);
    EXPECT_EQ(calls[1].window, tray.window());
}

TEST_F(TrayTest, DestroyingTheWindowRemovesTheIconAndEndsTheMessageLoop) {
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    HWND window = tray.window();
    TakeCalls();

    PostMessageW(window, WM_CLOSE, 0, 0);  // closing destroys the window
    UINT_PTR guard = SetTimer(nullptr, 0, 10000, QuitAfterTimeout);
    KvMessageLoop loop;
    EXPECT_EQ(loop.Run(), 0);
    KillTimer(nullptr, guard);

    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(tray.window(), nullptr);
    auto calls = TakeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(calls.back().window, window);
}

TEST_F(TrayTest, DestroyMessageSentFromTheListenerEndsTheMessageLoop) {
    // The application may end the tray by sending WM_DESTROY from its listener thread;
    // the window's own thread handles it and its message loop ends.
    FakeTrayHost host;
    DravikCDTray tray(&host);
    ASSERT_TRUE(tray.AddTrayIcon());
    HWND window = tray.window();
    TakeCalls();
    std::thread listener([window] { SendMessageW(window, WM_DESTROY, 0, 0); });
    UINT_PTR guard = SetTimer(nullptr, 0, 10000, QuitAfterTimeout);
    KvMessageLoop loop;
    EXPECT_EQ(loop.Run(), 0);
    KillTimer(nullptr, guard);
    listener.join();

    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_DELETE));
}

TEST_F(TrayTest, DestroyingTheTrayDestroysItsWindow) {
    FakeTrayHost host;
    HWND window = nullptr;
    {
        DravikCDTray tray(&host);
        ASSERT_TRUE(tray.AddTrayIcon());
        window = tray.window();
        TakeCalls();
    }
    EXPECT_FALSE(IsWindow(window));
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_DELETE));
}

}  // namespace
