#include "base/Thread.h"

#include <process.h>
#include "base/CriticalSection.h"

struct KvThread::State {
    void* context = nullptr;
    Routine routine = nullptr;
    int32_t running = 0;
    uint32_t threadId = 0;
    HANDLE current = INVALID_HANDLE_VALUE;   // the outstanding thread, if any
    HANDLE finished = INVALID_HANDLE_VALUE;  // a thread whose routine has returned
    int32_t started = 0;
    size_t stackReserve = 0;            // 0: the program's default
    KvCriticalSection* lock = nullptr;  // guards the fields above and startedEvent
    KvEvent startedEvent;
};

namespace {
void CloseValid(HANDLE* h) {
    if (*h != INVALID_HANDLE_VALUE) {
        CloseHandle(*h);
        *h = INVALID_HANDLE_VALUE;
    }
}
}  // namespace

KvThread::KvThread(void* context, Routine routine, size_t stackReserveBytes) : state_(new State) {
    state_->context = context;
    state_->routine = routine;
    state_->stackReserve = stackReserveBytes;
    state_->lock = new KvCriticalSection;
    state_->startedEvent.Create(L"");
}

KvThread::~KvThread() {
    if (!state_) return;
    CloseValid(&state_->current);
    CloseValid(&state_->finished);
    state_->running = 0;
    state_->threadId = 0;
    state_->startedEvent.Close();
    delete state_->lock;
    delete state_;
    state_ = nullptr;
}

// Back to idle; the caller holds the lock.
void KvThread::ResetLocked() {
    CloseValid(&state_->current);
    CloseValid(&state_->finished);
    state_->threadId = 0;
    state_->started = 0;
}

bool KvThread::Start() {
    if (!state_) return false;
    bool ok = false;
    {
        KvCriticalSectionLock hold(state_->lock);
        // One outstanding thread at a time: starting again would lose the
        // handle of the running one.
        if (!state_->routine || state_->current != INVALID_HANDLE_VALUE) return false;
        CloseValid(&state_->finished);  // a previous run's handle, already joined or not
        AddRef();                       // the reference the new thread owns
        unsigned id = 0;
        // A reservation, not a commit: the stack still grows page by page.
        const size_t stack = state_->stackReserve;
        const unsigned flags = CREATE_SUSPENDED | (stack ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0);
        HANDLE h =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, unsigned(stack), &KvThread::Body, this, flags, &id));
        state_->threadId = id;
        if (h) {
            state_->current = h;
            state_->started = 1;
            state_->startedEvent.Reset();
            if (ResumeThread(h) != DWORD(-1)) {
                ok = true;
            } else {
                // It never ran and never will: don't leave it suspended forever.
                TerminateThread(h, 0);
            }
        }
        if (!ok) ResetLocked();
    }
    // Dropped only after the lock is left: if this was the last reference the
    // object, lock included, is gone.
    if (!ok) Release();
    return ok;
}

unsigned __stdcall KvThread::Body(void* param) {
    KvThread* self = static_cast<KvThread*>(param);
    self->AddRef();   // the body's own reference ...
    self->Release();  // ... replaces the one Start took for it
    State* s = self->state_;
    {
        KvCriticalSectionLock hold(s->lock);
        s->startedEvent.Set();
        s->running = 1;
    }
    try {
        s->routine(s->context);
    } catch (...) {
        // Nothing may leave the thread body.
    }
    {
        KvCriticalSectionLock hold(s->lock);
        s->finished = s->current;
        s->current = INVALID_HANDLE_VALUE;
        s->running = 0;
    }
    self->Release();  // may destroy the object when its owners are gone
    return 0;
}

bool KvThread::Join(DWORD timeoutMs) {
    if (!state_) return true;
    HANDLE h;
    {
        KvCriticalSectionLock hold(state_->lock);
        h = state_->current;
        // Waiting for ourselves would never end.
        if (h != INVALID_HANDLE_VALUE && state_->threadId == GetCurrentThreadId()) return false;
    }
    if (h == INVALID_HANDLE_VALUE) return true;
    if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0) return true;
    KvCriticalSectionLock hold(state_->lock);
    ResetLocked();
    return true;
}

bool KvThread::started() const {
    if (!state_) return false;
    KvCriticalSectionLock hold(state_->lock);
    return state_->started != 0;
}

bool KvThread::running() const {
    if (!state_) return false;
    KvCriticalSectionLock hold(state_->lock);
    return state_->running != 0;
}

bool KvThread::outstanding() const {
    if (!state_) return false;
    KvCriticalSectionLock hold(state_->lock);
    return state_->current != INVALID_HANDLE_VALUE;
}
