#pragma once

#include <string>
#include <windows.h>
#include "base/NonCopyable.h"

// Owner of a manual-reset event, named or unnamed.
class KvEvent : private KvNonCopyable {
public:
    KvEvent() = default;
    ~KvEvent();

    // Fails when a handle is already held. Empty name: unnamed event.
    bool Create(const std::wstring& name);
    void Close();
    bool Set();
    bool Reset();

    HANDLE handle() const { return handle_; }
    bool existed() const { return existed_; }
    const std::wstring& name() const { return name_; }

private:
    HANDLE handle_ = nullptr;
    bool existed_ = false;
    std::wstring name_;
};

// Bare-handle helpers for code that keeps a HANDLE slot.
bool EventCreate(HANDLE* slot, const std::wstring& name);  // manual reset, non-signalled
void EventClose(HANDLE* slot);                             // no-op for null
DWORD EventWait(HANDLE* slot);                             // at most 10000 ms; (DWORD)-1 for an empty slot
