/*
 * Wraps a heap-allocated Win32 critical section that its owning thread may enter again. The scoped
 * lock enters on construction and leaves on destruction, and each call skips a null section.
 */
#include "base/CriticalSection.h"

KvCriticalSection::KvCriticalSection() : cs_(new CRITICAL_SECTION) { InitializeCriticalSection(cs_); }

KvCriticalSection::~KvCriticalSection() {
    if (cs_) {
        DeleteCriticalSection(cs_);
        delete cs_;
    }
}

void KvCriticalSection::Enter() {
    if (cs_) EnterCriticalSection(cs_);
}

void KvCriticalSection::Leave() {
    if (cs_) LeaveCriticalSection(cs_);
}

KvCriticalSectionLock::KvCriticalSectionLock(KvCriticalSection* cs) : cs_(cs) {
    if (cs_) cs_->Enter();
}

KvCriticalSectionLock::~KvCriticalSectionLock() {
    if (cs_) cs_->Leave();
}
