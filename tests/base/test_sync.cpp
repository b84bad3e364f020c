/*
 * Tests KvMutex, KvEvent, the functions that keep an event handle in a caller's slot, and
 * KvCriticalSection. Some tests use a second process started through the harness. Child functions
 * registered with DK_CHILD take object names as arguments and report success as 0, or a numbered
 * failure, through their exit code. MutexHolder creates the named ready and done events, starts
 * the child, and waits until the child has signalled ready or exited. Finish then signals done and
 * collects the exit code. Names carry the process id and a counter, so runs in parallel do not
 * collide.
 */
#include <gtest/gtest.h>

#include <string>
#include "base/CriticalSection.h"
#include "base/Event.h"
#include "base/Mutex.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kBound = 20000;  // no wait in these tests may hang

// Kernel object names unique to this test process.
std::wstring UniqueName(const wchar_t* what) {
    // The counter is incremented with an interlocked call, so names stay distinct even when
    // several threads call this.
    static LONG counter = 0;
    return std::wstring(L"DkTest-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&counter));
}

// Tries to take a mutex from another thread of this process without waiting.
// Mutexes belong to threads, so this tells whether anyone else holds it.
bool FreeForOtherThreads(HANDLE mutex) {
    struct Probe {
        HANDLE mutex;
        DWORD result;
    } probe{mutex, 0};
    // probe lives on this stack. The bounded wait for the thread below keeps it alive while the
    // thread writes result.
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* pr = static_cast<Probe*>(p);
            pr->result = WaitForSingleObject(pr->mutex, 0);
            // A successful probe releases the mutex at once, so the check leaves ownership as it
            // found it.
            if (pr->result == WAIT_OBJECT_0 || pr->result == WAIT_ABANDONED) ReleaseMutex(pr->mutex);
            return 0;
        },
        &probe, 0, nullptr);
    WaitForSingleObject(t, kBound);
    CloseHandle(t);
    // An abandoned wait also counts as free, because the probe thread did gain ownership.
    return probe.result == WAIT_OBJECT_0 || probe.result == WAIT_ABANDONED;
}

// ---- A second process holding named objects.

// Args: mutex name, ready event name, done event name, mode.
// Mode "create": creates the mutex. "lock": also locks it until done.
// "abandon": locks it and ends without releasing.
DK_CHILD(hold_mutex) {
    const auto& a = dktest::ChildArgs();
    // Each setup step that fails returns its own code, 90 to 92, which can't be confused with 0
    // for success.
    if (a.size() != 4) return 90;
    auto* m = new KvMutex(a[0]);  // deliberately never deleted: "abandon" must not release
    // kCreated proves the child was the first to make this name, which the parent's kOpened checks
    // rely on.
    if (m->state() != KvMutex::kCreated) return 91;
    if (a[3] != L"create") m->Lock();
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, a[1].c_str());
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, a[2].c_str());
    if (!ready || !done) return 92;
    SetEvent(ready);
    // Returning while holding the lock ends the process with the mutex still owned, which leaves
    // it abandoned.
    if (a[3] == L"abandon") return 0;
    WaitForSingleObject(done, kBound);
    m->Unlock();
    delete m;
    return 0;
}

// Starts hold_mutex and waits until it has done its part.
struct MutexHolder {
    std::wstring mutexName = UniqueName(L"mutex");
    std::wstring readyName = UniqueName(L"ready");
    std::wstring doneName = UniqueName(L"done");
    // Members are initialized in declaration order, so the names above exist before the events are
    // created under them.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, doneName.c_str());
    HANDLE process = nullptr;

    bool Start(const wchar_t* mode) {
        process = dktest::StartChild("hold_mutex", mutexName + L" " + readyName + L" " + doneName + L" " + mode);
        if (!process) return false;
        HANDLE both[2] = {ready, process};
        // The wait also covers the process handle, so a child that fails early ends the wait
        // instead of running out the bound. Only ready counts as success.
        return WaitForMultipleObjects(2, both, FALSE, kBound) == WAIT_OBJECT_0;
    }
    int Finish() {
        SetEvent(done);
        // The code stays 1000 when the child did not end within the bound and was terminated.
        DWORD code = 1000;
        if (WaitForSingleObject(process, kBound) == WAIT_OBJECT_0)
            GetExitCodeProcess(process, &code);
        else
            TerminateProcess(process, 1);
        return int(code);
    }
    // Covers tests that fail before Finish is reached: the child is told to end and is killed if
    // it overstays.
    ~MutexHolder() {
        if (process) {
            SetEvent(done);
            if (WaitForSingleObject(process, kBound) != WAIT_OBJECT_0) TerminateProcess(process, 1);
            CloseHandle(process);
        }
        CloseHandle(ready);
        CloseHandle(done);
    }
};

TEST(Mutex, CreateReportsWhetherTheNameIsNewOrAlreadyExisted) {
    // An empty name makes an unnamed mutex, which reports kCreated.
    KvMutex unnamed(L"");
    EXPECT_EQ(unnamed.state(), KvMutex::kCreated);
    EXPECT_NE(unnamed.handle(), nullptr);

    const std::wstring name = UniqueName(L"mutex");
    KvMutex first(name);
    EXPECT_EQ(first.state(), KvMutex::kCreated);
    KvMutex second(name);
    EXPECT_EQ(second.state(), KvMutex::kOpened);
    // Constructing creates or opens the mutex without locking it.
    EXPECT_FALSE(first.owned());
}

TEST(Mutex, NameCreatedByAnotherProcessGivesStateOpened) {
    MutexHolder holder;
    ASSERT_TRUE(holder.Start(L"create"));
    KvMutex m(L"");
    // Create on an already built object replaces its handle with one for the new name.
    EXPECT_TRUE(m.Create(holder.mutexName));
    EXPECT_EQ(m.state(), KvMutex::kOpened);
    EXPECT_EQ(holder.Finish(), 0);
}

TEST(Mutex, HeldByAnotherProcessUntilItReleases) {
    MutexHolder holder;
    ASSERT_TRUE(holder.Start(L"lock"));
    KvMutex m(holder.mutexName);
    ASSERT_EQ(m.state(), KvMutex::kOpened);
    // A zero-timeout wait shows that the child holds the mutex, without blocking this thread.
    EXPECT_EQ(WaitForSingleObject(m.handle(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(holder.Finish(), 0);  // the child released and ended
    m.Lock();
    EXPECT_TRUE(m.owned());
    m.Unlock();
    EXPECT_FALSE(m.owned());
}

TEST(Mutex, LockTakesAMutexAbandonedByAProcessThatEnded) {
    MutexHolder holder;
    ASSERT_TRUE(holder.Start(L"abandon"));
    KvMutex m(holder.mutexName);
    ASSERT_EQ(holder.Finish(), 0);
    m.Lock();  // ends abandoned, which counts as acquired
    EXPECT_TRUE(m.owned());
    // While m owns the mutex, it is not free to other threads; after Unlock it is.
    EXPECT_FALSE(FreeForOtherThreads(m.handle()));
    m.Unlock();
    EXPECT_TRUE(FreeForOtherThreads(m.handle()));
}

TEST(Mutex, CreateFailsOnANameTakenByAnotherKindOfObject) {
    const std::wstring name = UniqueName(L"taken");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    KvMutex m(name);
    // A name already taken by an event can't become a mutex. The object then has no handle, and
    // Close reports nothing to close.
    EXPECT_EQ(m.state(), KvMutex::kNone);
    EXPECT_EQ(m.handle(), nullptr);
    EXPECT_FALSE(m.Close());
    m.Lock();  // without a handle nothing happens
    EXPECT_FALSE(m.owned());
    CloseHandle(event);
}

TEST(Mutex, RecreateClosesTheOldHandleAndForgetsOwnership) {
    KvMutex m(UniqueName(L"mutex"));
    m.Lock();
    ASSERT_TRUE(m.owned());
    // Recreating while locked drops the old handle without an Unlock, and owned is cleared.
    ASSERT_TRUE(m.Create(UniqueName(L"mutex")));
    EXPECT_EQ(m.state(), KvMutex::kCreated);
    EXPECT_FALSE(m.owned());
}

TEST(Mutex, CloseDropsTheHandleWithoutReleasing) {
    KvMutex m(UniqueName(L"mutex"));
    EXPECT_TRUE(m.Close());
    EXPECT_EQ(m.handle(), nullptr);
    EXPECT_FALSE(m.owned());
    // A second Close returns false because the handle is already gone.
    EXPECT_FALSE(m.Close());
}

TEST(Mutex, ScopedHolderReleasesOnDestruction) {
    KvMutex m(UniqueName(L"mutex"));
    {
        KvMutexLock hold(&m);
        EXPECT_TRUE(m.owned());
        EXPECT_FALSE(FreeForOtherThreads(m.handle()));
    }
    EXPECT_FALSE(m.owned());
    EXPECT_TRUE(FreeForOtherThreads(m.handle()));
    KvMutexLock none(nullptr);  // null-tolerant
}

TEST(Mutex, DestructorReleasesAHeldMutexForOthers) {
    const std::wstring name = UniqueName(L"mutex");
    KvMutex other(name);
    {
        KvMutex m(name);
        m.Lock();
        // other refers to the same named mutex, so its probe sees m's hold.
        EXPECT_FALSE(FreeForOtherThreads(other.handle()));
    }
    // m's destructor released the lock it held.
    EXPECT_TRUE(FreeForOtherThreads(other.handle()));
}

// ---- Events

DK_CHILD(signal_named_event) {
    const auto& a = dktest::ChildArgs();
    if (a.size() != 1) return 90;
    KvEvent e;
    if (!e.Create(a[0])) return 91;
    // In the child the parent has already created the name, so existed must be true and the name
    // must be kept as given.
    if (!e.existed() || e.name() != a[0]) return 92;
    return e.Set() ? 0 : 93;
}

TEST(Event, CreateTwiceOnOneObjectFailsAndKeepsTheFirstHandle) {
    KvEvent e;
    ASSERT_TRUE(e.Create(L""));
    HANDLE first = e.handle();
    EXPECT_FALSE(e.existed());
    EXPECT_TRUE(e.name().empty());
    // A second Create fails and keeps the first handle and its empty name.
    EXPECT_FALSE(e.Create(UniqueName(L"event")));
    EXPECT_EQ(e.handle(), first);
    EXPECT_TRUE(e.name().empty());
}

TEST(Event, ManualResetAndInitiallyNotSignalled) {
    KvEvent e;
    ASSERT_TRUE(e.Create(UniqueName(L"event")));
    // A new event starts unsignalled.
    EXPECT_EQ(WaitForSingleObject(e.handle(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(e.Set());
    EXPECT_EQ(WaitForSingleObject(e.handle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.handle(), 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(e.Reset());
    EXPECT_EQ(WaitForSingleObject(e.handle(), 0), WAIT_TIMEOUT);
    e.Close();
    EXPECT_EQ(e.handle(), nullptr);
    // Set on a closed event fails.
    EXPECT_FALSE(e.Set());
}

TEST(Event, NamedEventIsSharedWithAnotherProcess) {
    const std::wstring name = UniqueName(L"event");
    KvEvent e;
    ASSERT_TRUE(e.Create(name));
    EXPECT_FALSE(e.existed());
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(dktest::RunChild("signal_named_event", name), 0);
    EXPECT_EQ(WaitForSingleObject(e.handle(), 0), WAIT_OBJECT_0);
}

TEST(Event, HandleSlotFunctions) {
    HANDLE slot = nullptr;
    EXPECT_EQ(EventWait(&slot), DWORD(-1));  // an empty slot answers at once
    EXPECT_EQ(EventWait(nullptr), DWORD(-1));

    ASSERT_TRUE(EventCreate(&slot, L""));
    ASSERT_NE(slot, nullptr);
    HANDLE first = slot;
    EXPECT_FALSE(EventCreate(&slot, L""));  // the held handle is neither lost nor replaced
    EXPECT_EQ(slot, first);

    SetEvent(slot);
    EXPECT_EQ(EventWait(&slot), WAIT_OBJECT_0);
    EXPECT_EQ(EventWait(&slot), WAIT_OBJECT_0);  // manual reset

    EventClose(&slot);
    EXPECT_EQ(slot, nullptr);
    EventClose(&slot);  // no-op
    EventClose(nullptr);

    const std::wstring name = UniqueName(L"event");
    ASSERT_TRUE(EventCreate(&slot, name));
    // Opening by name proves that EventCreate passed the name to the system.
    HANDLE same = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(same, nullptr);
    CloseHandle(same);
    EventClose(&slot);
}

// ---- Critical section

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    KvCriticalSection cs;
    struct Shared {
        KvCriticalSection* cs;
        long value;
    } shared{&cs, 0};
    // value is read and written in two steps, which loses increments unless the section excludes
    // the other thread. A total of 200000 from two threads of 100000 shows both recursion and
    // exclusion.
    auto work = [](void* p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        for (int i = 0; i < 100000; ++i) {
            KvCriticalSectionLock outer(s->cs);
            KvCriticalSectionLock inner(s->cs);  // the same thread may enter again
            long v = s->value;
            s->value = v + 1;
        }
        return 0;
    };
    HANDLE threads[2];
    for (auto& t : threads) t = CreateThread(nullptr, 0, work, &shared, 0, nullptr);
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (auto& t : threads) CloseHandle(t);
    EXPECT_EQ(shared.value, 200000);
    KvCriticalSectionLock none(nullptr);  // null-tolerant
}

}  // namespace
