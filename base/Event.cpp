/*
 * Makes manual-reset events that start non-signalled, named or unnamed, held either by KvEvent or
 * in a caller's bare HANDLE slot. Create and EventCreate refuse to overwrite a handle already
 * held, and EventWait gives up after ten seconds.
 */
#include "base/Event.h"

KvEvent::~KvEvent() { Close(); }

bool KvEvent::Create(const std::wstring& name) {
    if (handle_) return false;
    handle_ = CreateEventW(nullptr, TRUE, FALSE, name.empty() ? nullptr : name.c_str());
    // GetLastError is read right after CreateEventW, so existed_ tells whether a named event was
    // opened rather than made.
    existed_ = handle_ && GetLastError() == ERROR_ALREADY_EXISTS;
    name_ = name;
    return handle_ != nullptr;
}

void KvEvent::Close() {
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool KvEvent::Set() { return handle_ && SetEvent(handle_); }

bool KvEvent::Reset() { return handle_ && ResetEvent(handle_); }

bool EventCreate(HANDLE* slot, const std::wstring& name) {
    // A slot that already holds a handle keeps it: overwriting would leak it.
    if (!slot || *slot) return false;
    *slot = CreateEventW(nullptr, TRUE, FALSE, name.empty() ? nullptr : name.c_str());
    return *slot != nullptr;
}

void EventClose(HANDLE* slot) {
    if (slot && *slot) {
        CloseHandle(*slot);
        *slot = nullptr;
    }
}

DWORD EventWait(HANDLE* slot) {
    if (!slot || !*slot) return DWORD(-1);
    return WaitForSingleObject(*slot, 10000);
}
