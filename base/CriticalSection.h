#pragma once

#include <windows.h>
#include "base/NonCopyable.h"

// Recursive in-process lock on a heap-allocated CRITICAL_SECTION.
class KvCriticalSection : private KvNonCopyable {
public:
    KvCriticalSection();
    ~KvCriticalSection();
    void Enter();
    void Leave();

private:
    CRITICAL_SECTION* cs_ = nullptr;
};

// Enters on construction, leaves on destruction; null-tolerant.
class KvCriticalSectionLock : private KvNonCopyable {
public:
    explicit KvCriticalSectionLock(KvCriticalSection* cs);
    ~KvCriticalSectionLock();

private:
    KvCriticalSection* cs_;
};
