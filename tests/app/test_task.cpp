// The listener task and the hand-off channel between real processes. The
// channel names carry a per-test suffix so that a resident program of the
// same prefix is never disturbed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Task.h"
#include "TestSupport.h"

namespace {

std::wstring Name(const std::wstring& what, const std::wstring& suffix) {
    return L"dktest-" + what + L"-" + suffix;
}

// A task that records each text it receives instead of executing it.
class RecordingTask : public DravikCDTask {
public:
    explicit RecordingTask(const std::wstring& suffix)
        : DravikCDTask(Name(L"buffer", suffix), Name(L"request", suffix), Name(L"channel", suffix)),
          handled_(CreateSemaphoreW(nullptr, 0, 1000, Name(L"handled", suffix).c_str())),
          taken_(CreateEventW(nullptr, FALSE, FALSE, Name(L"taken", suffix).c_str())),
          release_(CreateEventW(nullptr, FALSE, FALSE, Name(L"release", suffix).c_str())) {}
    ~RecordingTask() override {
        Stop();
        CloseHandle(handled_);
        CloseHandle(taken_);
        CloseHandle(release_);
    }

    void Run() override {
        while (Wait() == 0) {
            channelMutex_->Lock();
            std::wstring text = ReadRequestText();
            if (!text.empty()) {
                texts.push_back(text);
                // "hold" keeps the channel the way a long command would.
                if (text.rfind(L"hold", 0) == 0) {
                    SetEvent(taken_);
                    WaitForSingleObject(release_, 20000);
                }
            }
            channelMutex_->Unlock();
            ReleaseSemaphore(handled_, 1, nullptr);  // one count per request
        }
    }

    std::vector<std::wstring> texts;  // listener thread only, until Stop

private:
    HANDLE handled_;
    HANDLE taken_;
    HANDLE release_;
};

// Child: the resident end. Args: suffix, log path. Runs until the quit event,
// then writes every received text, one per line.
DK_CHILD(resident) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 2) return 2;
    RecordingTask task(args[0]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, Name(L"ready", args[0]).c_str());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, Name(L"quit", args[0]).c_str());
    if (task.Start(0) != 0) return 3;
    SetEvent(ready);
    WaitForSingleObject(quit, 60000);
    task.Stop();
    std::wstring log;
    for (const auto& t : task.texts) log += t + L"\n";
    dktest::WriteBytes(args[1], log.data(), log.size() * sizeof(wchar_t));
    CloseHandle(ready);
    CloseHandle(quit);
    return 0;
}

// Text of n code units that shows where it was cut: "0123456789012...".
std::wstring Digits(size_t n) {
    std::wstring s;
    for (size_t i = 0; i < n; ++i) s += wchar_t(L'0' + i % 10);
    return s;
}

// Child: a later start. Args: suffix, then "digits:N" or the text itself.
DK_CHILD(sender) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 2) return 2;
    RecordingTask task(args[0]);
    if (!task.Connect()) return 1;
    std::wstring text = args[1];
    if (text.rfind(L"digits:", 0) == 0) text = Digits(std::stoul(text.substr(7)));
    SendToRunningInstance(task, text);
    return 0;
}

// Drives one resident child; makes sure it ends with the test.
class Resident {
public:
    Resident() : suffix_(std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount())) {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, Name(L"ready", suffix_).c_str());
        quit_ = CreateEventW(nullptr, TRUE, FALSE, Name(L"quit", suffix_).c_str());
        handled_ = CreateSemaphoreW(nullptr, 0, 1000, Name(L"handled", suffix_).c_str());
        taken_ = CreateEventW(nullptr, FALSE, FALSE, Name(L"taken", suffix_).c_str());
        release_ = CreateEventW(nullptr, FALSE, FALSE, Name(L"release", suffix_).c_str());
        process_ = dktest::StartChild("resident", suffix_ + L" " + dir_.path() + L"log.txt");
    }
    ~Resident() {
        if (process_) {
            SetEvent(quit_);
            if (WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
        for (HANDLE h : {ready_, quit_, handled_, taken_, release_}) CloseHandle(h);
    }
    bool WaitReady() { return process_ && WaitForSingleObject(ready_, 30000) == WAIT_OBJECT_0; }
    bool WaitHandled() { return WaitForSingleObject(handled_, 20000) == WAIT_OBJECT_0; }
    bool WaitTaken() { return WaitForSingleObject(taken_, 20000) == WAIT_OBJECT_0; }
    void Release() { SetEvent(release_); }
    int Send(const std::wstring& what) { return dktest::RunChild("sender", suffix_ + L" " + what, 30000); }
    HANDLE StartSend(const std::wstring& what) { return dktest::StartChild("sender", suffix_ + L" " + what); }

    // Ends the resident and returns what it received.
    std::vector<std::wstring> Finish() {
        SetEvent(quit_);
        DWORD waited = WaitForSingleObject(process_, 20000);
        DWORD code = 1;
        GetExitCodeProcess(process_, &code);
        EXPECT_EQ(waited, WAIT_OBJECT_0);
        EXPECT_EQ(code, 0u);
        CloseHandle(process_);
        process_ = nullptr;
        auto bytes = dktest::ReadBytes(dir_.path() + L"log.txt");
        std::wstring all(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        std::vector<std::wstring> lines;
        size_t start = 0;
        for (size_t nl; (nl = all.find(L'\n', start)) != std::wstring::npos; start = nl + 1)
            lines.push_back(all.substr(start, nl - start));
        return lines;
    }

private:
    dktest::TempDir dir_;
    std::wstring suffix_;
    HANDLE ready_, quit_, handled_, taken_, release_;
    HANDLE process_ = nullptr;
};

TEST(Task, StopWithoutStartReturnsZeroAndStopTwiceIsHarmless) {
    RecordingTask never(L"never-" + std::to_wstring(GetCurrentProcessId()));
    EXPECT_EQ(never.Stop(), 0);

    RecordingTask task(L"twice-" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_EQ(task.Start(0), 0);
    EXPECT_EQ(task.Stop(), 0);  // the listener was waiting: it ends without a request
    EXPECT_TRUE(task.texts.empty());
    EXPECT_EQ(task.Stop(), 0);
}

TEST(Task, StartFailsWithoutBufferName) {
    struct Unnamed : DravikCDTask {
        Unnamed() : DravikCDTask(L"", L"", L"") {}
        void Run() override {}
    } task;
    EXPECT_EQ(task.Start(0), -1);
    EXPECT_EQ(task.Stop(), 0);
}

TEST(Task, ConnectTwiceFailsTheSecondTime) {
    RecordingTask task(L"connect-" + std::to_wstring(GetCurrentProcessId()));
    EXPECT_TRUE(task.Connect());
    EXPECT_FALSE(task.Connect());
}

TEST(HandOff, TextsArriveWholeInOrderAndTooLongIsNotSent) {
    Resident resident;
    ASSERT_TRUE(resident.WaitReady());
    ASSERT_EQ(resident.Send(L"first"), 0);
    ASSERT_TRUE(resident.WaitHandled());
    ASSERT_EQ(resident.Send(L"digits:512"), 0);  // fills the buffer, no terminator
    ASSERT_TRUE(resident.WaitHandled());
    ASSERT_EQ(resident.Send(L"digits:513"), 0);  // not sent; the start still ends with 0
    ASSERT_EQ(resident.Send(L"last"), 0);
    ASSERT_TRUE(resident.WaitHandled());
    EXPECT_EQ(resident.Finish(), (std::vector<std::wstring>{L"first", Digits(512), L"last"}));
}

TEST(HandOff, SecondStartWaitsWhileTheFirstCommandRuns) {
    // The listener has taken the first text and still executes it when the
    // second start arrives: the second writer blocks on the channel mutex
    // and writes only when the first command is done, so neither is lost.
    Resident resident;
    ASSERT_TRUE(resident.WaitReady());
    ASSERT_EQ(resident.Send(L"hold-first"), 0);
    ASSERT_TRUE(resident.WaitTaken());
    HANDLE second = resident.StartSend(L"second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(WaitForSingleObject(second, 300), static_cast<DWORD>(WAIT_TIMEOUT));  // blocked on the channel
    resident.Release();
    EXPECT_EQ(WaitForSingleObject(second, 30000), WAIT_OBJECT_0);
    CloseHandle(second);
    ASSERT_TRUE(resident.WaitHandled());  // the first
    ASSERT_TRUE(resident.WaitHandled());  // the second
    EXPECT_EQ(resident.Finish(), (std::vector<std::wstring>{L"hold-first", L"second"}));
}

TEST(HandOff, SenderWithoutResidentConnectsAndNobodyReads) {
    // Connect creates the channel when nobody else holds it; the text stays
    // in the buffer unread.
    const std::wstring suffix = L"alone-" + std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(dktest::RunChild("sender", suffix + L" hello"), 0);
}

TEST(HandOff, TwoRequestsBeforeTheListenerWakesAreOneRequest) {
    // The request event is manual reset: two signals before the listener
    // runs leave one wake-up, and the buffer holds only the latest text.
    const std::wstring suffix = L"overlap-" + std::to_wstring(GetCurrentProcessId());
    RecordingTask sender(suffix);
    ASSERT_TRUE(sender.Connect());
    SendToRunningInstance(sender, L"one");
    SendToRunningInstance(sender, L"two");
    RecordingTask resident(suffix);
    HANDLE handled = CreateSemaphoreW(nullptr, 0, 1000, Name(L"handled", suffix).c_str());
    ASSERT_EQ(resident.Start(0), 0);
    EXPECT_EQ(WaitForSingleObject(handled, 20000), WAIT_OBJECT_0);
    SendToRunningInstance(sender, L"three");  // proves the listener still runs
    EXPECT_EQ(WaitForSingleObject(handled, 20000), WAIT_OBJECT_0);
    resident.Stop();
    CloseHandle(handled);
    EXPECT_EQ(resident.texts, (std::vector<std::wstring>{L"two", L"three"}));
}

}  // namespace
