#pragma once

// Base for owners of operating-system handles: copying would double-close.
class KvNonCopyable {
protected:
    KvNonCopyable() = default;
    ~KvNonCopyable() = default;

public:
    KvNonCopyable(const KvNonCopyable&) = delete;
    KvNonCopyable& operator=(const KvNonCopyable&) = delete;
};
