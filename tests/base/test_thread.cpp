#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include "base/Thread.h"
#include "TestSupport.h"

namespace {

// Everything a test routine needs; the events are unnamed and manual-reset.
struct Context {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the routine has begun
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);       // the routine may return
    HANDLE left = CreateEventW(nullptr, TRUE, FALSE, nullptr);     // the routine is returning
    volatile LONG calls = 0;
    KvThread* thread = nullptr;
    bool joinResult = true;
    ~Context() {
        CloseHandle(entered);
        CloseHandle(go);
        CloseHandle(left);
    }
};

constexpr DWORD kBound = 20000;  // no wait in these tests may hang

int32_t WaitForGo(void* p) {
    auto* c = static_cast<Context*>(p);
    InterlockedIncrement(&c->calls);
    SetEvent(c->entered);
    WaitForSingleObject(c->go, kBound);
    SetEvent(c->left);
    return 7;
}

int32_t Throws(void* p) {
    auto* c = static_cast<Context*>(p);
    InterlockedIncrement(&c->calls);
    SetEvent(c->left);
    throw std::runtime_error("escapes the routine");
}

int32_t ThrowsInt(void*) { throw 42; }

int32_t JoinsItself(void* p) {
    auto* c = static_cast<Context*>(p);
    c->joinResult = c->thread->Join();
    SetEvent(c->left);
    return 0;
}

// Records its own destruction, so tests can see when the last reference went.
struct WatchedThread : KvThread {
    WatchedThread(Context* c, Routine r, HANDLE destroyed) : KvThread(c, r), destroyed_(destroyed) {}
    ~WatchedThread() override { SetEvent(destroyed_); }
    HANDLE destroyed_;
};

// Polls until the body has finished its bookkeeping (running back to 0).
bool WaitUntilNotRunning(KvThread* t) {
    for (int i = 0; i < 2000; ++i) {
        if (!t->running()) return true;
        Sleep(10);
    }
    return false;
}

TEST(Thread, StartRunsTheRoutineWithItsContextAndJoinWaitsForIt) {
    Context c;
    KvRefPtr<KvThread> t(new KvThread(&c, &WaitForGo));
    EXPECT_FALSE(t->started());
    EXPECT_FALSE(t->outstanding());
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(t->started());
    EXPECT_TRUE(t->outstanding());  // from the start on, before the body runs
    ASSERT_EQ(WaitForSingleObject(c.entered, kBound), WAIT_OBJECT_0);
    EXPECT_TRUE(t->running());
    EXPECT_EQ(t->RefCount(), 2);  // the owner's and the body's

    SetEvent(c.go);
    EXPECT_TRUE(t->Join());
    EXPECT_EQ(c.calls, 1);
    EXPECT_FALSE(t->running());
    EXPECT_FALSE(t->outstanding());
    EXPECT_EQ(t->RefCount(), 1);
}

TEST(Thread, JoinOnANeverStartedThreadReturnsAtOnce) {
    Context c;
    KvRefPtr<KvThread> t(new KvThread(&c, &WaitForGo));
    EXPECT_TRUE(t->Join());
    EXPECT_EQ(c.calls, 0);
    EXPECT_FALSE(t->started());
}

TEST(Thread, JoinAfterTheRoutineReturnedDoesNotWaitAndKeepsTheStartedFlag) {
    Context c;
    SetEvent(c.go);
    KvRefPtr<KvThread> t(new KvThread(&c, &WaitForGo));
    ASSERT_TRUE(t->Start());
    ASSERT_EQ(WaitForSingleObject(c.left, kBound), WAIT_OBJECT_0);
    ASSERT_TRUE(WaitUntilNotRunning(t.get()));
    EXPECT_TRUE(t->Join());
    // Nothing was outstanding: the finished handle stays for the destructor.
    EXPECT_TRUE(t->started());
    EXPECT_EQ(t->RefCount(), 1);
}

TEST(Thread, ReleasingTheLastOwnerWhileTheRoutineRunsKeepsTheObjectUntilTheBodyEnds) {
    Context c;
    HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        KvRefPtr<KvThread> owner(new WatchedThread(&c, &WaitForGo, destroyed));
        ASSERT_TRUE(owner->Start());
        ASSERT_EQ(WaitForSingleObject(c.entered, kBound), WAIT_OBJECT_0);
    }  // the owner's reference is gone; the body's remains
    EXPECT_EQ(WaitForSingleObject(destroyed, 0), WAIT_TIMEOUT);
    SetEvent(c.go);
    // The body drops the last reference and the object destroys itself.
    EXPECT_EQ(WaitForSingleObject(destroyed, kBound), WAIT_OBJECT_0);
    CloseHandle(destroyed);
}

TEST(Thread, ExceptionsEscapingTheRoutineAreSwallowed) {
    for (KvThread::Routine routine : {&Throws, &ThrowsInt}) {
        Context c;
        KvRefPtr<KvThread> t(new KvThread(&c, routine));
        ASSERT_TRUE(t->Start());
        EXPECT_TRUE(t->Join());
        EXPECT_FALSE(t->running());
        EXPECT_EQ(t->RefCount(), 1);  // the body still dropped its reference
    }
}

TEST(Thread, StartWithoutARoutineFails) {
    KvRefPtr<KvThread> t(new KvThread(nullptr, nullptr));
    EXPECT_FALSE(t->Start());
    EXPECT_FALSE(t->started());
    EXPECT_EQ(t->RefCount(), 1);
    EXPECT_TRUE(t->Join());
}

TEST(Thread, SecondStartWhileOutstandingFailsAndARestartAfterJoinWorks) {
    Context c;
    KvRefPtr<KvThread> t(new KvThread(&c, &WaitForGo));
    ASSERT_TRUE(t->Start());
    ASSERT_EQ(WaitForSingleObject(c.entered, kBound), WAIT_OBJECT_0);
    EXPECT_FALSE(t->Start());  // the running thread's handle is kept, not lost
    EXPECT_EQ(t->RefCount(), 2);
    SetEvent(c.go);
    ASSERT_TRUE(t->Join());

    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(t->Join());
    EXPECT_EQ(c.calls, 2);
    EXPECT_EQ(t->RefCount(), 1);
}

TEST(Thread, JoinFromTheThreadItselfFailsInsteadOfWaitingForever) {
    Context c;
    KvRefPtr<KvThread> t(new KvThread(&c, &JoinsItself));
    c.thread = t.get();
    ASSERT_TRUE(t->Start());
    ASSERT_EQ(WaitForSingleObject(c.left, kBound), WAIT_OBJECT_0);
    EXPECT_FALSE(c.joinResult);
    EXPECT_TRUE(t->Join());
}

TEST(Thread, AnUnownedThreadDestroysItselfWhenTheRoutineEnds) {
    Context c;
    SetEvent(c.go);
    HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* t = new WatchedThread(&c, &WaitForGo, destroyed);
    ASSERT_TRUE(t->Start());
    EXPECT_EQ(WaitForSingleObject(destroyed, kBound), WAIT_OBJECT_0);
    CloseHandle(destroyed);
}

// The address space the running thread's stack reserves.
int32_t RecordStackReserve(void* p) {
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(&region, &region, sizeof(region));
    const auto top = reinterpret_cast<uintptr_t>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase);
    *static_cast<size_t*>(p) = top - reinterpret_cast<uintptr_t>(region.AllocationBase);
    return 0;
}

TEST(Thread, AStackReservationAskedForIsTheOneTheThreadGets) {
    // The program's default, from its image header, and a small one.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(dos) + dos->e_lfanew);
    const size_t programDefault = nt->OptionalHeader.SizeOfStackReserve;
    ASSERT_GT(programDefault, size_t(256 * 1024));
    // Wine reserves at least 1 MB for any thread whatever it is asked (Windows
    // takes the size asked, in steps of 64 KB): there the small ones still
    // differ from the default, and the large one shows the option works.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const size_t least = wine ? 1024 * 1024 : 0;
    const struct {
        size_t asked, expected;
    } cases[] = {{0, programDefault},
                 {64 * 1024, std::max<size_t>(64 * 1024, least)},
                 {192 * 1024, std::max<size_t>(192 * 1024, least)},
                 {2 * programDefault, 2 * programDefault}};
    for (const auto& c : cases) {
        size_t reserve = 0;
        KvRefPtr<KvThread> t(new KvThread(&reserve, &RecordStackReserve, c.asked));
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(t->Join());
        EXPECT_EQ(reserve, c.expected) << "asked " << c.asked;
    }
}

TEST(Thread, AJoinWithABoundReturnsWhenItPassesAndLeavesTheThreadOutstanding) {
    Context c;
    KvRefPtr<KvThread> t(new KvThread(&c, &WaitForGo));
    ASSERT_TRUE(t->Start());
    ASSERT_EQ(WaitForSingleObject(c.entered, kBound), WAIT_OBJECT_0);
    EXPECT_TRUE(t->Join(10));
    EXPECT_TRUE(t->outstanding()) << "the routine still runs";
    EXPECT_TRUE(t->started());
    SetEvent(c.go);
    EXPECT_TRUE(t->Join(kBound));
    EXPECT_FALSE(t->outstanding());
    EXPECT_EQ(t->RefCount(), 1);
}

}  // namespace
