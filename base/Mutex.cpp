/*
 * Wraps a mutex handle with an ownership flag that Lock sets and that Unlock, Close and
 * KvMutexLock clear, so a release happens only after a wait that succeeded.
 */
#include "base/Mutex.h"

KvMutex::KvMutex(const std::wstring& name) { Create(name); }

KvMutex::~KvMutex() {
    Unlock();
    Close();
}

bool KvMutex::Create(const std::wstring& name) {
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
        owned_ = false;
    }
    handle_ = CreateMutexW(nullptr, FALSE, name.empty() ? nullptr : name.c_str());
    if (handle_) {
        // Read right after the create, the error code tells a name made now from one that already
        // existed.
        state_ = GetLastError() == ERROR_ALREADY_EXISTS ? kOpened : kCreated;
        return true;
    }
    state_ = kNone;
    return false;
}

void KvMutex::Lock() {
    if (!handle_) return;
    DWORD r = WaitForSingleObject(handle_, INFINITE);
    // An abandoned mutex is ours now just the same.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) owned_ = true;
}

void KvMutex::Unlock() {
    if (owned_) {
        ReleaseMutex(handle_);
        owned_ = false;
    }
}

bool KvMutex::Close() {
    if (!handle_) return false;
    CloseHandle(handle_);
    handle_ = nullptr;
    owned_ = false;
    return true;
}

KvMutexLock::KvMutexLock(KvMutex* m) : m_(m) {
    if (m_) {
        m_->Lock();
        // Copied so that the destructor releases only what this lock took.
        locked_ = m_->owned_;
    }
}

KvMutexLock::~KvMutexLock() {
    if (m_ && locked_) {
        ReleaseMutex(m_->handle_);
        // Cleared so that a later Unlock or the mutex destructor does not release a second time.
        m_->owned_ = false;
        m_ = nullptr;
    }
}
