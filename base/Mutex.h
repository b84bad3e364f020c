#pragma once

#include <string>
#include <windows.h>
#include "base/NonCopyable.h"

// Owner of a (usually named) mutex. State: 1 none, 0 created by this call,
// 2 the name already existed and was opened.
class KvMutex : private KvNonCopyable {
public:
    enum State { kCreated = 0, kNone = 1, kOpened = 2 };

    explicit KvMutex(const std::wstring& name);
    ~KvMutex();

    bool Create(const std::wstring& name);
    void Lock();    // waits without limit; abandoned counts as acquired
    void Unlock();  // releases only when owned
    bool Close();   // closes without releasing; false when there was no handle

    int state() const { return state_; }
    HANDLE handle() const { return handle_; }
    bool owned() const { return owned_; }

private:
    friend class KvMutexLock;
    int state_ = kNone;
    HANDLE handle_ = nullptr;
    bool owned_ = false;
};

// Locks on construction; on destruction releases the mutex if it was locked.
class KvMutexLock : private KvNonCopyable {
public:
    explicit KvMutexLock(KvMutex* m);
    ~KvMutexLock();

private:
    KvMutex* m_;
    bool locked_ = false;
};
