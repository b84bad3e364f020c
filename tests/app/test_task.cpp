// The listener task and the hand-off channel between real processes. The
// channel names carry a per-test suffix so that a resident program of the
// same prefix is never disturbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/Task.h"
#include "HostileChannel.h"
#include "TestSupport.h"

namespace {

std::wstring Name(const std::wstring& what, const std::wstring& suffix) { return L"dktest-" + what + L"-" + suffix; }

constexpr DWORD kSenderPatienceMs = 2000;  // the sender child's bound

// A task that records each text it receives instead of executing it.
class RecordingTask : public DravikCDTask {
public:
    explicit RecordingTask(const std::wstring& suffix)
        : DravikCDTask(Name(L"buffer", suffix), Name(L"request", suffix), Name(L"channel", suffix),
                       Name(L"instance", suffix)),
          handled_(CreateSemaphoreW(nullptr, 0, 1000, Name(L"handled", suffix).c_str())),
          taken_(CreateEventW(nullptr, FALSE, FALSE, Name(L"taken", suffix).c_str())),
          release_(CreateEventW(nullptr, FALSE, FALSE, Name(L"release", suffix).c_str())) {}
    ~RecordingTask() override {
        Stop();
        CloseHandle(handled_);
        CloseHandle(taken_);
        CloseHandle(release_);
    }

    void RunRequest(const std::wstring& text) override {
        texts.push_back(text);
        // "hold" keeps the listener the way a command in a dialog would.
        if (text.rfind(L"hold", 0) == 0) {
            SetEvent(taken_);
            WaitForSingleObject(release_, 20000);
        }
        ReleaseSemaphore(handled_, 1, nullptr);  // one count per text run
    }
    // "final" ends the resident, as "QUIT" does the program.
    bool FinalRequest(const std::wstring& text) override { return text == L"final"; }

    std::vector<std::wstring> texts;  // listener thread only, until Stop

private:
    HANDLE handled_;
    HANDLE taken_;
    HANDLE release_;
};

// Child: the resident end. Args: suffix, log path, and optionally how long
// stopping waits for the channel mutex. Runs until the quit event, then writes
// every received text, one per line.
DK_CHILD(resident) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 2) return 2;
    if (args.size() > 2) DravikCDTask::stopTakingWaitMs = std::stoul(args[2]);
    RecordingTask task(args[0]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, Name(L"ready", args[0]).c_str());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, Name(L"quit", args[0]).c_str());
    task.AdoptInstanceMutex(CreateMutexW(nullptr, FALSE, Name(L"instance", args[0]).c_str()));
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
// Exit code: what the send gave (SendResult), so the test can tell.
DK_CHILD(sender) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 2) return 20;
    DravikCDTask::sendPatienceMs = kSenderPatienceMs;
    RecordingTask task(args[0]);
    if (!task.Connect()) return 21;
    std::wstring text = args[1];
    if (text.rfind(L"digits:", 0) == 0) text = Digits(std::stoul(text.substr(7)));
    return static_cast<int>(task.SendToRunningInstance(text));
}

constexpr int kNotSent = static_cast<int>(DravikCDTask::SendResult::kNotSent);
constexpr int kHandedOver = static_cast<int>(DravikCDTask::SendResult::kHandedOver);
constexpr int kNoResident = static_cast<int>(DravikCDTask::SendResult::kNoResident);
constexpr int kChannelBlocked = static_cast<int>(DravikCDTask::SendResult::kChannelBlocked);

// Drives one resident child; makes sure it ends with the test.
class Resident {
public:
    // stopTakingWaitMs: the resident's, when given.
    explicit Resident(DWORD stopTakingWaitMs = 0)
        : suffix_(std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount())) {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, Name(L"ready", suffix_).c_str());
        quit_ = CreateEventW(nullptr, TRUE, FALSE, Name(L"quit", suffix_).c_str());
        handled_ = CreateSemaphoreW(nullptr, 0, 1000, Name(L"handled", suffix_).c_str());
        taken_ = CreateEventW(nullptr, FALSE, FALSE, Name(L"taken", suffix_).c_str());
        release_ = CreateEventW(nullptr, FALSE, FALSE, Name(L"release", suffix_).c_str());
        process_ =
            dktest::StartChild("resident", suffix_ + L" " + dir_.path() + L"log.txt" +
                                               (stopTakingWaitMs ? L" " + std::to_wstring(stopTakingWaitMs) : L""));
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

    const std::wstring& suffix() const { return suffix_; }

    // Tells the resident to stop, and goes on.
    void Quit() { SetEvent(quit_); }
    // Ends the resident (within boundMs) and returns what it received.
    std::vector<std::wstring> Finish(DWORD boundMs = 20000) {
        SetEvent(quit_);
        DWORD waited = WaitForSingleObject(process_, boundMs);
        if (waited != WAIT_OBJECT_0) TerminateProcess(process_, 98);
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
        void RunRequest(const std::wstring&) override {}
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
    ASSERT_EQ(resident.Send(L"first"), kHandedOver);
    ASSERT_EQ(resident.Send(L"digits:512"), kHandedOver);  // fills the buffer, no terminator
    ASSERT_EQ(resident.Send(L"digits:513"), kNotSent);
    ASSERT_EQ(resident.Send(L"last"), kHandedOver);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(resident.WaitHandled());
    EXPECT_EQ(resident.Finish(), (std::vector<std::wstring>{L"first", Digits(512), L"last"}));
}

TEST(HandOff, StartsWhileACommandRunsEndAtOnceAndRunAfterItInOrder) {
    // The listener runs the first text and does not return: later senders are
    // taken all the same and end; their texts run, in order, once it returns.
    Resident resident;
    ASSERT_TRUE(resident.WaitReady());
    ASSERT_EQ(resident.Send(L"hold-first"), kHandedOver);
    ASSERT_TRUE(resident.WaitTaken());
    std::vector<std::wstring> expected{L"hold-first"};
    for (int i = 0; i < 10; ++i) {
        expected.push_back(L"queued-" + std::to_wstring(i));
        ASSERT_EQ(resident.Send(expected.back()), kHandedOver);  // ends while the first still runs
    }
    resident.Release();
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(resident.WaitHandled());
    EXPECT_EQ(resident.Finish(), expected);
}

TEST(HandOff, ManySendersAtOnceAreEachTakenOnce) {
    Resident resident;
    ASSERT_TRUE(resident.WaitReady());
    std::vector<HANDLE> senders;
    std::vector<std::wstring> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(L"burst-" + std::to_wstring(i));
        senders.push_back(resident.StartSend(expected.back()));
    }
    for (HANDLE h : senders) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(code, static_cast<DWORD>(kHandedOver));
        CloseHandle(h);
    }
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(resident.WaitHandled());
    std::vector<std::wstring> got = resident.Finish();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST(HandOff, SenderWithoutResidentWritesNothing) {
    // Nobody runs: the sender says so, and the buffer stays free for the
    // resident the caller then becomes.
    const std::wstring suffix = L"alone-" + std::to_wstring(GetCurrentProcessId());
    RecordingTask channel(suffix);
    ASSERT_TRUE(channel.Connect());
    EXPECT_EQ(dktest::RunChild("sender", suffix + L" hello"), kNoResident);
    HANDLE buffer = OpenFileMappingW(FILE_MAP_READ, FALSE, Name(L"buffer", suffix).c_str());
    ASSERT_NE(buffer, nullptr);
    auto* view = static_cast<const wchar_t*>(MapViewOfFile(buffer, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], L'\0');
    UnmapViewOfFile(view);
    CloseHandle(buffer);
}

TEST(HandOff, OldStyleWriterIsTakenAndAWaitingTextRunsAtStart) {
    // A program that writes the buffer and signals, without waiting for the
    // buffer to be free, as the suite's other programs do; and a text written
    // before the resident starts is run when it does.
    const std::wstring suffix = L"old-" + std::to_wstring(GetCurrentProcessId());
    HANDLE buffer = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHandOffBufferBytes,
                                       Name(L"buffer", suffix).c_str());
    HANDLE request = CreateEventW(nullptr, TRUE, FALSE, Name(L"request", suffix).c_str());
    HANDLE channel = CreateMutexW(nullptr, FALSE, Name(L"channel", suffix).c_str());
    ASSERT_TRUE(buffer && request && channel);
    auto* view = static_cast<wchar_t*>(MapViewOfFile(buffer, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    auto writeOldStyle = [&](const wchar_t* text) {
        WaitForSingleObject(channel, INFINITE);
        memset(view, 0, kHandOffBufferBytes);
        memcpy(view, text, wcslen(text) * sizeof(wchar_t));
        SetEvent(request);
        ReleaseMutex(channel);
    };
    writeOldStyle(L"before");
    HANDLE handled = CreateSemaphoreW(nullptr, 0, 1000, Name(L"handled", suffix).c_str());
    {
        RecordingTask resident(suffix);
        ASSERT_EQ(resident.Start(0), 0);
        EXPECT_EQ(WaitForSingleObject(handled, 20000), WAIT_OBJECT_0);
        writeOldStyle(L"after");
        EXPECT_EQ(WaitForSingleObject(handled, 20000), WAIT_OBJECT_0);
        resident.Stop();
        EXPECT_EQ(resident.texts, (std::vector<std::wstring>{L"before", L"after"}));
    }
    UnmapViewOfFile(view);
    for (HANDLE h : {buffer, request, channel, handled}) CloseHandle(h);
}

TEST(HandOff, AFinalTextEndsTheTakingAndLaterSendersAreToldNoResidentRuns) {
    // "final" is taken and run; the instance mutex is gone with it, and a
    // sender after it is never taken by the resident that is ending.
    Resident resident;
    ASSERT_TRUE(resident.WaitReady());
    ASSERT_EQ(resident.Send(L"hold-final"), kHandedOver);  // keeps the listener busy meanwhile
    ASSERT_TRUE(resident.WaitTaken());
    ASSERT_EQ(resident.Send(L"final"), kHandedOver);
    EXPECT_EQ(resident.Send(L"too-late"), kNoResident);
    resident.Release();
    ASSERT_TRUE(resident.WaitHandled());
    ASSERT_TRUE(resident.WaitHandled());
    EXPECT_EQ(resident.Finish(), (std::vector<std::wstring>{L"hold-final", L"final"}));
}

TEST(HandOff, AMutexHeldElsewhereDelaysASenderByNoMoreThanItsPatience) {
    // Another process takes the channel mutex and keeps it: a sender gives up
    // after its bound and writes nothing; once the mutex is free again, the
    // channel works as before.
    Resident resident;
    ASSERT_TRUE(resident.WaitReady());
    dktest::MutexHeldElsewhere holder(Name(L"channel", resident.suffix()));
    ASSERT_TRUE(holder.holding());
    const double start = dktest::NowMs();
    EXPECT_EQ(resident.Send(L"blocked"), kChannelBlocked);
    const double waited = dktest::NowMs() - start;
    EXPECT_GE(waited, kSenderPatienceMs - 50.0) << "it waited for the mutex as long as its bound";
    // Generous: the sender is a process of its own, started and ended under
    // Wine on a shared machine; without the bound it would never end.
    EXPECT_LT(waited, kSenderPatienceMs + 8000.0);

    holder.LetGo();
    EXPECT_EQ(resident.Send(L"after"), kHandedOver);
    ASSERT_TRUE(resident.WaitHandled());
    EXPECT_EQ(resident.Finish(), (std::vector<std::wstring>{L"after"}));
}

TEST(HandOff, StopEndsWithinItsBoundWhileAnotherProcessHoldsTheMutex) {
    Resident resident;
    ASSERT_TRUE(resident.WaitReady());
    ASSERT_EQ(resident.Send(L"first"), kHandedOver);
    ASSERT_TRUE(resident.WaitHandled());
    dktest::MutexHeldElsewhere holder(Name(L"channel", resident.suffix()));
    ASSERT_TRUE(holder.holding());
    // Stop waits for the mutex at most stopTakingWaitMs, and the whole of it
    // must stay within 5 s; the margin is for ending a process under Wine.
    const double start = dktest::NowMs();
    const std::vector<std::wstring> texts = resident.Finish(5000 + 10000);
    EXPECT_LT(dktest::NowMs() - start, 5000.0 + 10000.0);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"first"}));
}

TEST(HandOff, ATextWrittenAsTheResidentStopsIsRunOnce) {
    // A sender that saw the resident taking writes its text and lets go of
    // the channel just as the resident begins to stop: whether the taker or
    // the stopping takes it, it runs, once. (The resident waits for the
    // channel as long as it takes this test to let go, however slow.)
    Resident resident(60000);
    ASSERT_TRUE(resident.WaitReady());
    HANDLE buffer = OpenFileMappingW(FILE_MAP_WRITE, FALSE, Name(L"buffer", resident.suffix()).c_str());
    HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, Name(L"request", resident.suffix()).c_str());
    HANDLE channel = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, Name(L"channel", resident.suffix()).c_str());
    ASSERT_TRUE(buffer && request && channel);
    auto* view = static_cast<wchar_t*>(MapViewOfFile(buffer, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);

    ASSERT_EQ(WaitForSingleObject(channel, 20000), WAIT_OBJECT_0);
    memcpy(view, L"last-words", 11 * sizeof(wchar_t));
    SetEvent(request);
    resident.Quit();
    Sleep(200);  // most often the resident is stopping by now; either way is right
    ReleaseMutex(channel);

    EXPECT_EQ(resident.Finish(), (std::vector<std::wstring>{L"last-words"}));
    UnmapViewOfFile(view);
    for (HANDLE h : {buffer, request, channel}) CloseHandle(h);
}

TEST(Task, ChannelObjectsAnotherAccountMadeAreNotUsed) {
    // Each of the three objects in turn made first under another account's
    // name: neither end connects, and the task says why. Objects made by this
    // user are used as ever.
    enum Object { kBuffer, kRequest, kChannel, kNone };
    for (Object foreign : {kBuffer, kRequest, kChannel, kNone}) {
        SCOPED_TRACE(int(foreign));
        const std::wstring suffix =
            L"foreign-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(foreign);
        dktest::ForeignOwnerDescriptor other;
        SECURITY_ATTRIBUTES* attributes = foreign == kNone ? nullptr : other.attributes();
        HANDLE made = nullptr;
        if (foreign == kBuffer || foreign == kNone)
            made = CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, kHandOffBufferBytes,
                                      Name(L"buffer", suffix).c_str());
        else if (foreign == kRequest)
            made = CreateEventW(attributes, TRUE, FALSE, Name(L"request", suffix).c_str());
        else
            made = CreateMutexW(attributes, FALSE, Name(L"channel", suffix).c_str());
        if (!made && GetLastError() == ERROR_INVALID_OWNER)
            GTEST_SKIP() << "this system lets no process name another owner without the restore privilege";
        ASSERT_NE(made, nullptr);

        RecordingTask sender(suffix);
        EXPECT_EQ(sender.Connect(), foreign == kNone);
        EXPECT_EQ(sender.ChannelForeign(), foreign != kNone);
        RecordingTask resident(suffix);
        EXPECT_EQ(resident.Start(0), foreign == kNone ? 0 : -1);
        EXPECT_EQ(resident.ChannelForeign(), foreign != kNone);
        if (foreign != kNone) {
            // Nothing of the refused channel is kept open.
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, Name(L"channel", suffix).c_str());
            EXPECT_EQ(mutex != nullptr, foreign == kChannel);
            if (mutex) CloseHandle(mutex);
        }
        resident.Stop();
        CloseHandle(made);
    }
}

}  // namespace
