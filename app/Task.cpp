#include "app/Task.h"

#include <cstring>
#include "base/ObjectOwner.h"

const wchar_t kHandOffBufferName[] = L"{6528755F-78BD-48d9-A737-080B2B1B46E2}";
const wchar_t kHandOffEventName[] = L"{7515DF24-AA3E-4764-A7E5-3EA673ACD8B3}";
const wchar_t kHandOffMutexName[] = L"{257E54AA-1F9E-4833-AF6E-5A2088B20131}";

DWORD DravikCDTask::sendPatienceMs = 5000;
DWORD DravikCDTask::stopTakingWaitMs = 2000;

namespace {
// Read, write and query: the rights both ends need on the shared buffer.
constexpr DWORD kBufferAccess = 7;
// How often a sender looks again at a buffer that another text still holds.
constexpr DWORD kSendPollMs = 1;
// The taker's stack: it only waits, reads and queues.
constexpr size_t kTakerStackBytes = 64 * 1024;

// Whether an object that was there before this connect was made by someone we
// trust; one made just now is ours.
bool Trusted(HANDLE object, bool existed) { return !existed || KernelObjectOwnerIsTrusted(object); }

}  // namespace

DravikCDTask::DravikCDTask(const std::wstring& bufferName, const std::wstring& eventName, const std::wstring& mutexName,
                           const std::wstring& instanceName)
    : bufferName_(bufferName), eventName_(eventName), mutexName_(mutexName), instanceName_(instanceName) {}

DravikCDTask::~DravikCDTask() {
    Stop();
    // A task that connected but never started (a second instance) still holds
    // the channel; release it here.
    CloseChannel();
    CloseInstanceMutex();
}

bool DravikCDTask::Connect() {
    // A task holds one channel; a second connect would leak the first.
    if (requestEvent_.handle()) return false;
    channelForeign_ = false;

    // Each object either is new (ours), or was there before: then its owner
    // decides whether we use it. One we may not even open is someone else's.
    KvHandle created(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHandOffBufferBytes, bufferName_.c_str()));
    const DWORD mappingError = GetLastError();
    bool usable = created.valid() && requestEvent_.Create(eventName_);
    const DWORD eventError = GetLastError();
    if (usable) {
        channelMutex_ = std::make_unique<KvMutex>(mutexName_);
        usable = channelMutex_->handle() != nullptr;
    }
    const DWORD mutexError = GetLastError();
    if (!usable) {
        channelForeign_ = mappingError == ERROR_ACCESS_DENIED || eventError == ERROR_ACCESS_DENIED ||
                          mutexError == ERROR_ACCESS_DENIED;
        CloseChannel();
        return false;
    }
    if (!Trusted(created.get(), mappingError == ERROR_ALREADY_EXISTS) ||
        !Trusted(requestEvent_.handle(), requestEvent_.existed()) ||
        !Trusted(channelMutex_->handle(), channelMutex_->state() == KvMutex::kOpened)) {
        channelForeign_ = true;
        CloseChannel();
        return false;
    }
    // Open the mapping by name as well and keep that handle; the created one
    // only made sure the object exists with our size.
    mapping_.Reset(OpenFileMappingW(kBufferAccess, FALSE, bufferName_.c_str()));
    if (mapping_.valid()) view_ = MapViewOfFile(mapping_.get(), kBufferAccess, 0, 0, 0);
    return view_ != nullptr;
}

// ---- Sending ----

bool DravikCDTask::LockChannel(DWORD timeoutMs) {
    // Raw handle, not KvMutex::Lock: the taker, the listener and the main
    // thread share this object, and KvMutex keeps one owned flag for all.
    if (!channelMutex_) return false;
    DWORD r = WaitForSingleObject(channelMutex_->handle(), timeoutMs);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void DravikCDTask::UnlockChannel() { ReleaseMutex(channelMutex_->handle()); }

std::wstring DravikCDTask::ReadBuffer() const {
    // One more code unit than the buffer holds, so a full buffer still ends
    // with a zero.
    wchar_t text[kHandOffMaxChars + 1] = {};
    if (view_) memcpy(text, view_, kHandOffBufferBytes);
    return std::wstring(text);
}

bool DravikCDTask::ResidentRuns() const {
    // Without the name nobody can tell; assume the resident is there.
    if (instanceName_.empty()) return true;
    KvHandle instance(OpenMutexW(SYNCHRONIZE, FALSE, instanceName_.c_str()));
    // A name that exists but cannot be opened is someone's all the same.
    return instance.valid() || GetLastError() == ERROR_ACCESS_DENIED;
}

DravikCDTask::SendResult DravikCDTask::SendToRunningInstance(const std::wstring& parameterText) {
    if (parameterText.empty() || parameterText.size() > kHandOffMaxChars) return SendResult::kNotSent;
    if (!channelMutex_ || !view_) return SendResult::kNoChannel;
    const DWORD start = GetTickCount();
    auto left = [start]() -> DWORD {
        const DWORD spent = GetTickCount() - start;
        return spent < sendPatienceMs ? sendPatienceMs - spent : 0;
    };

    // Under the channel mutex the resident cannot stop taking: while its
    // instance mutex is there, it takes what we write, if need be as it stops.
    for (;;) {
        if (!LockChannel(left())) return SendResult::kChannelBlocked;
        if (!ResidentRuns()) {
            // A text that still waits is taken by the resident the caller
            // becomes.
            UnlockChannel();
            return SendResult::kNoResident;
        }
        if (static_cast<const wchar_t*>(view_)[0] == L'\0') break;
        // Another text waits: let go of the channel so the taker can take it,
        // and look again. It is never overwritten: its sender was told it was
        // handed over.
        UnlockChannel();
        if (!left()) return SendResult::kChannelBlocked;
        Sleep(kSendPollMs);
    }
    memset(view_, 0, kHandOffBufferBytes);
    memcpy(view_, parameterText.data(), parameterText.size() * sizeof(wchar_t));
    requestEvent_.Set();
    UnlockChannel();
    return SendResult::kHandedOver;
}

// ---- Taking ----

void DravikCDTask::AdoptInstanceMutex(HANDLE instanceMutex) {
    KvHandle previous(instanceMutex_.exchange(instanceMutex));
    if (previous.get() == instanceMutex) previous.Release();  // the same one again: keep it open
}

void DravikCDTask::CloseInstanceMutex() { KvHandle(instanceMutex_.exchange(nullptr)).Close(); }

void DravikCDTask::StopTakingLocked() {
    taking_ = false;
    CloseInstanceMutex();
    stopTakingEvent_.Set();
}

void DravikCDTask::StopTaking() {
    // The first call stops; a later one finds nothing left to do (a task that
    // never started may still hold the instance mutex).
    if (!taking_.exchange(false)) {
        CloseInstanceMutex();
        return;
    }
    // What a sender wrote while we took texts is taken now, and no sender
    // writes after the instance mutex is gone. Whoever keeps the channel
    // mutex longer than the bound gets no say: we stop taking without it, and
    // a text in the buffer stays there for the next resident.
    const bool locked = LockChannel(stopTakingWaitMs);
    if (locked) TakeLocked();
    StopTakingLocked();
    if (locked) UnlockChannel();
}

int32_t DravikCDTask::TakerRoutine(void* context) {
    DravikCDTask* task = static_cast<DravikCDTask*>(context);
    HANDLE wake[2] = {task->requestEvent_.handle(), task->stopTakingEvent_.handle()};
    while (WaitForMultipleObjects(2, wake, FALSE, INFINITE) == WAIT_OBJECT_0) task->Take();
    return 0;
}

void DravikCDTask::Take() {
    // However long another process keeps the channel mutex, stopping ends
    // this wait.
    HANDLE wait[2] = {channelMutex_->handle(), stopTakingEvent_.handle()};
    DWORD r = WaitForMultipleObjects(2, wait, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0) return;
    if (taking_) TakeLocked();
    UnlockChannel();
}

void DravikCDTask::TakeLocked() {
    // Writers signal only while they hold the mutex: what the buffer holds now
    // is all the event stands for.
    requestEvent_.Reset();
    std::wstring text = ReadBuffer();
    if (text.empty()) return;
    memset(view_, 0, kHandOffBufferBytes);
    const bool final = FinalRequest(text);
    {
        KvCriticalSectionLock lock(&queueLock_);
        queue_.push_back(std::move(text));
    }
    ReleaseSemaphore(queued_.get(), 1, nullptr);
    if (final) StopTakingLocked();
}

// ---- The listener ----

int DravikCDTask::Start(int) {
    if (bufferName_.empty()) return -1;
    // A start that tried to hand over first is connected already.
    if (!view_ && !Connect()) return -1;
    queued_.Reset(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr));
    if (queued_.valid() && stopEvent_.Create(L"") && stopTakingEvent_.Create(L"")) {
        taking_ = true;
        listener_ = new KvThread(this, &DravikCDTask::ListenerRoutine);
        if (listener_->Start()) {
            // A small stack: a resident should cost little more than a window
            // and a message loop.
            taker_ = new KvThread(this, &DravikCDTask::TakerRoutine, kTakerStackBytes);
            if (taker_->Start()) return 0;
            return Stop(), -1;
        }
        listener_ = nullptr;
    }
    taking_ = false;
    stopEvent_.Close();
    stopTakingEvent_.Close();
    queued_.Close();
    CloseChannel();
    return -1;
}

int32_t DravikCDTask::ListenerRoutine(void* context) {
    DravikCDTask* task = static_cast<DravikCDTask*>(context);
    task->Run();
    task->CloseStopEvent();
    return 0;
}

void DravikCDTask::Run() {
    while (Wait() == 0) {
        std::wstring text;
        {
            KvCriticalSectionLock lock(&queueLock_);
            if (queue_.empty()) continue;
            text = std::move(queue_.front());
            queue_.pop_front();
        }
        RunRequest(text);
    }
}

int DravikCDTask::Wait() {
    // The queue first: with both signalled the lower index wins, so texts
    // taken before the stop still run.
    HANDLE handles[2] = {queued_.get(), stopEvent_.handle()};
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    return r == WAIT_OBJECT_0 ? 0 : -1;
}

int DravikCDTask::CloseStopEvent() {
    if (stopEvent_.handle()) stopEvent_.Close();
    return 0;
}

namespace {

// Joins a thread while answering messages sent to this thread's windows: a
// handed-over command may be sending one (a second "QUIT" does), and a plain
// join would wait for it while it waits for us. That holds also before the
// thread has begun.
void JoinAnswering(KvThread* thread) {
    if (!thread || !thread->started()) return;
    while (thread->outstanding()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    thread->Join();
}

}  // namespace

int DravikCDTask::Stop() {
    if (!stopTakingEvent_.handle()) {
        // Never started; a listener-less task may still hold the mutex.
        CloseInstanceMutex();
        return 0;
    }
    StopTaking();
    if (taker_) {
        // It ends at the stop signal, which the first StopTaking gives within
        // its bound, on whichever thread it runs.
        taker_->Join();
        taker_ = nullptr;
    }
    if (stopEvent_.handle()) stopEvent_.Set();
    JoinAnswering(listener_.get());
    listener_ = nullptr;

    CloseChannel();
    stopEvent_.Close();
    stopTakingEvent_.Close();
    queued_.Close();
    return 0;
}

void DravikCDTask::CloseChannel() {
    // No thread of this task touches the buffer any more, and a writer in
    // another process has a view and handles of its own: closing ours takes
    // nothing from it, so there is no channel mutex to wait for here.
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    mapping_.Close();
    requestEvent_.Close();
    channelMutex_.reset();
}
