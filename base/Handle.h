#pragma once

#include <utility>
#include <windows.h>
#include "base/NonCopyable.h"

// Owner of one kernel handle closed with CloseHandle (a process, a thread, a
// token, ...). Both null and INVALID_HANDLE_VALUE mean "none", because the
// system's functions return either, depending on the function.
class KvHandle : private KvNonCopyable {
public:
    KvHandle() = default;
    explicit KvHandle(HANDLE handle) : handle_(handle) {}
    ~KvHandle() { Close(); }

    KvHandle(KvHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    KvHandle& operator=(KvHandle&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.handle_, nullptr));
        return *this;
    }

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // For functions that hand a new handle out through a pointer; closes the old one first.
    HANDLE* Receive() {
        Close();
        return &handle_;
    }
    void Reset(HANDLE handle = nullptr) {
        Close();
        handle_ = handle;
    }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(handle_, nullptr); }
    void Close() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};
