/*
 * Atomic intrusive counting: Release calls DestroySelf when its own decrement brings the count to
 * zero.
 */
#include "base/RefCounted.h"

#include <windows.h>

long KvRefCounted::AddRef() { return InterlockedIncrement(&refs_); }

long KvRefCounted::Release() {
    long n = InterlockedDecrement(&refs_);
    if (n == 0) DestroySelf();
    return n;
}

long KvRefCounted::RefCount() const { return refs_; }
