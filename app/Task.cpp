#include "app/Task.h"

const wchar_t kHandOffBufferName[] = L"{6528755F-78BD-48d9-A737-080B2B1B46E2}";
const wchar_t kHandOffEventName[] = L"{7515DF24-AA3E-4764-A7E5-3EA673ACD8B3}";
const wchar_t kHandOffMutexName[] = L"{257E54AA-1F9E-4833-AF6E-5A2088B20131}";

namespace {
// Read, write and query: the rights both ends need on the shared buffer.
constexpr DWORD kBufferAccess = 7;
}

DravikCDTask::DravikCDTask(const std::wstring& bufferName, const std::wstring& eventName,
                           const std::wstring& mutexName)
    : bufferName_(bufferName), eventName_(eventName), mutexName_(mutexName) {}

DravikCDTask::~DravikCDTask() {
    Stop();
    // A task that connected but never started (a second instance) still holds
    // the channel; release it here.
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
    delete channelMutex_;
    channelMutex_ = nullptr;
}

bool DravikCDTask::Connect() {
    // A task holds one channel; a second connect would leak the first.
    if (requestEvent_.handle()) return false;

    HANDLE created = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHandOffBufferBytes,
                                        bufferName_.c_str());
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

int DravikCDTask::Start(int) {
    if (bufferName_.empty() || !Connect()) return -1;
    // Without its stop event the listener could never be stopped, and
    // without the thread nothing listens: either way the channel goes.
    if (stopEvent_.Create(L"")) {
        listener_ = new KvThread(this, &DravikCDTask::ListenerRoutine);
        if (listener_->Start()) return 0;
        listener_ = nullptr;
    }
    stopEvent_.Close();
    CloseChannel();
    return -1;
}

int32_t DravikCDTask::ListenerRoutine(void* context) {
    DravikCDTask* task = static_cast<DravikCDTask*>(context);
    task->Run();
    task->CloseStopEvent();
    return 0;
}

int DravikCDTask::Wait() {
    HANDLE handles[2] = {requestEvent_.handle(), stopEvent_.handle()};
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) {
        requestEvent_.Reset();
        return 0;
    }
    return -1;
}

int DravikCDTask::CloseStopEvent() {
    if (stopEvent_.handle()) stopEvent_.Close();
    return 0;
}

int DravikCDTask::Stop() {
    if (!stopEvent_.handle()) return 0;
    stopEvent_.Set();
    if (listener_ && listener_->started()) {
        // A handed-over command may be sending a message to a window of this
        // thread (a second "QUIT" does): answer such messages until the
        // listener has returned, or the join would wait for it while it waits
        // for this thread. That holds also before the listener has begun: a
        // request already waiting wins over the stop event when it does.
        while (listener_->outstanding()) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        listener_->Join();
    }

    CloseChannel();
    stopEvent_.Close();
    return 0;
}

void DravikCDTask::CloseChannel() {
    // Not while a writer in another process is in the middle of a text.
    if (channelMutex_) channelMutex_->Lock();
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
    requestEvent_.Close();
    if (channelMutex_) {
        channelMutex_->Unlock();
        channelMutex_->Close();
        delete channelMutex_;
        channelMutex_ = nullptr;
    }
}
