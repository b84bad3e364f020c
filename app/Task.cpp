#include "app/Task.h"

#include <cstring>

const wchar_t kHandOffBufferName[] = L"{6528755F-78BD-48d9-A737-080B2B1B46E2}";
const wchar_t kHandOffEventName[] = L"{7515DF24-AA3E-4764-A7E5-3EA673ACD8B3}";
const wchar_t kHandOffMutexName[] = L"{257E54AA-1F9E-4833-AF6E-5A2088B20131}";

DWORD DravikCDTask::sendPatienceMs = 5000;

namespace {
// Read, write and query: the rights both ends need on the shared buffer.
constexpr DWORD kBufferAccess = 7;
// How often a sender looks again at a buffer that is not free or not taken.
constexpr DWORD kSendPollMs = 1;
// How long a sender first watches for its text to go before it sleeps: a
// taker that is not kept from running needs well under this.
constexpr double kSendSpinMs = 2.0;
// The taker's stack: it only waits, reads and queues.
constexpr SIZE_T kTakerStackBytes = 64 * 1024;
// Whether the buffer seems to hold the text still, read without the mutex: a
// hint only (its first characters), confirmed under the mutex.
bool StillOurs(const void* view, const std::wstring& text) {
    const volatile wchar_t* buffer = static_cast<const volatile wchar_t*>(view);
    const size_t n = text.size() < 16 ? text.size() : 16;
    for (size_t i = 0; i < n; ++i)
        if (buffer[i] != text[i]) return false;
    return true;
}

// Watches the buffer for a moment without any system call: a sleep costs a
// whole tick, far more than a taker that runs at once takes.
bool TakenSoon(const void* view, const std::wstring& text) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const LONGLONG limit = static_cast<LONGLONG>(double(frequency.QuadPart) * kSendSpinMs / 1000.0);
    for (unsigned spins = 1;; ++spins) {
        if (!StillOurs(view, text)) return true;
        // Now and then let another thread of this core run: on a busy machine
        // that may be the taker.
        if (spins % 64 == 0)
            SwitchToThread();
        else
            YieldProcessor();
        QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart >= limit) break;
    }
    return false;
}

}  // namespace

DravikCDTask::DravikCDTask(const std::wstring& bufferName, const std::wstring& eventName, const std::wstring& mutexName,
                           const std::wstring& instanceName)
    : bufferName_(bufferName), eventName_(eventName), mutexName_(mutexName), instanceName_(instanceName) {}

DravikCDTask::~DravikCDTask() {
    Stop();
    // A task that connected but never started (a second instance) still holds
    // the channel; release it here.
    CloseChannel();
    if (instanceMutex_) CloseHandle(instanceMutex_);
}

bool DravikCDTask::Connect() {
    // A task holds one channel; a second connect would leak the first.
    if (requestEvent_.handle()) return false;

    HANDLE created =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHandOffBufferBytes, bufferName_.c_str());
    if (!created) return false;
    if (!requestEvent_.Create(eventName_)) {
        CloseHandle(created);
        return false;
    }
    if (!channelMutex_) {
        channelMutex_ = new KvMutex(mutexName_);
        if (!channelMutex_->handle()) {
            CloseHandle(created);
            return false;
        }
    }
    // Open the mapping by name as well and keep that handle; the created one
    // only made sure the object exists with our size.
    mapping_ = OpenFileMappingW(kBufferAccess, FALSE, bufferName_.c_str());
    CloseHandle(created);
    if (!mapping_) return false;
    view_ = MapViewOfFile(mapping_, kBufferAccess, 0, 0, 0);
    return view_ != nullptr;
}

// ---- Sending ----

bool DravikCDTask::LockChannel(DWORD timeoutMs) {
    // Raw handle, not KvMutex::Lock: the taker, the listener and the main
    // thread share this object, and KvMutex keeps one owned flag for all.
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
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, instanceName_.c_str());
    if (h) CloseHandle(h);
    // A name that exists but cannot be opened is someone's all the same.
    return h != nullptr || GetLastError() == ERROR_ACCESS_DENIED;
}

DravikCDTask::SendResult DravikCDTask::SendToRunningInstance(const std::wstring& parameterText) {
    if (parameterText.empty() || parameterText.size() > kHandOffMaxChars) return SendResult::kNotSent;
    if (!channelMutex_ || !view_) return SendResult::kNoChannel;
    const DWORD start = GetTickCount();
    auto patient = [start] { return GetTickCount() - start < sendPatienceMs; };

    // Write into a free buffer. While another text still waits, let go of the
    // channel so the taker can take it, and look again. Past the bound the
    // text is written all the same, as the channel always allowed.
    for (;;) {
        if (!LockChannel(sendPatienceMs)) return SendResult::kTaken;  // nobody lets go: nothing to be done
        const bool free = static_cast<const wchar_t*>(view_)[0] == L'\0';
        if (free || !patient()) break;
        const bool resident = ResidentRuns();
        UnlockChannel();
        // A waiting text and no resident: nobody will take it soon; the caller
        // becomes the resident and takes it.
        if (!resident) return SendResult::kNoResident;
        Sleep(kSendPollMs);
    }
    memset(view_, 0, kHandOffBufferBytes);
    memcpy(view_, parameterText.data(), parameterText.size() * sizeof(wchar_t));
    requestEvent_.Set();
    UnlockChannel();

    // Wait until it is taken. A resident that ends stops taking and closes
    // the instance mutex under the channel mutex; whoever sees the mutex gone
    // and its text still there withdraws it, and nobody else can take it.
    for (int round = 0;; ++round) {
        // The taker usually empties the buffer within a fraction of a
        // millisecond: watch it without the mutex for that long first (a
        // sleep costs a whole tick), then confirm under the mutex.
        // Gone from the buffer is taken: the only writers after the taker are
        // senders that found it free, or an old-style writer that overwrote it.
        if (round == 0 && TakenSoon(view_, parameterText)) return SendResult::kTaken;
        Sleep(kSendPollMs);
        if (!LockChannel(sendPatienceMs)) return SendResult::kTaken;
        if (ReadBuffer() != parameterText) {
            UnlockChannel();
            return SendResult::kTaken;
        }
        if (!ResidentRuns()) {
            memset(view_, 0, kHandOffBufferBytes);
            requestEvent_.Reset();
            UnlockChannel();
            return SendResult::kNoResident;
        }
        UnlockChannel();
        // A resident runs but does not take (it is starting, or has no taker):
        // the text stays for it.
        if (!patient()) return SendResult::kTaken;
    }
}

// ---- Taking ----

void DravikCDTask::AdoptInstanceMutex(HANDLE instanceMutex) {
    if (instanceMutex_ && instanceMutex_ != instanceMutex) CloseHandle(instanceMutex_);
    instanceMutex_ = instanceMutex;
}

void DravikCDTask::StopTakingLocked() {
    taking_ = false;
    if (instanceMutex_) {
        CloseHandle(instanceMutex_);
        instanceMutex_ = nullptr;
    }
    stopTakingEvent_.Set();
}

void DravikCDTask::StopTaking() {
    if (!channelMutex_) {
        StopTakingLocked();
        return;
    }
    const bool locked = LockChannel(INFINITE);
    StopTakingLocked();
    if (locked) UnlockChannel();
}

DWORD WINAPI DravikCDTask::TakerRoutine(void* context) {
    DravikCDTask* task = static_cast<DravikCDTask*>(context);
    HANDLE wake[2] = {task->requestEvent_.handle(), task->stopTakingEvent_.handle()};
    while (WaitForMultipleObjects(2, wake, FALSE, INFINITE) == WAIT_OBJECT_0) task->Take();
    return 0;
}

void DravikCDTask::Take() {
    HANDLE wait[2] = {channelMutex_->handle(), stopTakingEvent_.handle()};
    DWORD r = WaitForMultipleObjects(2, wait, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0) return;
    if (taking_) {
        // Writers signal only while they hold the mutex: what the buffer holds
        // now is all the event stands for.
        requestEvent_.Reset();
        std::wstring text = ReadBuffer();
        if (!text.empty()) {
            memset(view_, 0, kHandOffBufferBytes);
            const bool final = FinalRequest(text);
            {
                KvCriticalSectionLock lock(&queueLock_);
                queue_.push_back(std::move(text));
            }
            ReleaseSemaphore(queued_, 1, nullptr);
            if (final) StopTakingLocked();
        }
    }
    UnlockChannel();
}

// ---- The listener ----

int DravikCDTask::Start(int) {
    if (bufferName_.empty()) return -1;
    // A start that tried to hand over first is connected already.
    if (!view_ && !Connect()) return -1;
    queued_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (queued_ && stopEvent_.Create(L"") && stopTakingEvent_.Create(L"")) {
        taking_ = true;
        listener_ = new KvThread(this, &DravikCDTask::ListenerRoutine);
        if (listener_->Start()) {
            // A plain thread with a small stack: a resident should cost little
            // more than a window and a message loop.
            taker_ = CreateThread(nullptr, kTakerStackBytes, &DravikCDTask::TakerRoutine, this,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (taker_) return 0;
            return Stop(), -1;
        }
        listener_ = nullptr;
    }
    taking_ = false;
    stopEvent_.Close();
    stopTakingEvent_.Close();
    if (queued_) CloseHandle(queued_);
    queued_ = nullptr;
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
    HANDLE handles[2] = {queued_, stopEvent_.handle()};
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
        if (instanceMutex_) CloseHandle(instanceMutex_);
        instanceMutex_ = nullptr;
        return 0;
    }
    StopTaking();
    if (taker_) {
        // It never waits for this thread: a plain join.
        WaitForSingleObject(taker_, INFINITE);
        CloseHandle(taker_);
        taker_ = nullptr;
    }
    if (stopEvent_.handle()) stopEvent_.Set();
    JoinAnswering(listener_.get());
    listener_ = nullptr;

    CloseChannel();
    stopEvent_.Close();
    stopTakingEvent_.Close();
    if (queued_) CloseHandle(queued_);
    queued_ = nullptr;
    return 0;
}

void DravikCDTask::CloseChannel() {
    // Not while a writer in another process is in the middle of a text.
    const bool locked = channelMutex_ && LockChannel(INFINITE);
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
    requestEvent_.Close();
    if (channelMutex_) {
        if (locked) UnlockChannel();
        delete channelMutex_;
        channelMutex_ = nullptr;
    }
}
