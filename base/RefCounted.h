#pragma once

#include "base/NonCopyable.h"

// Intrusively reference-counted object. The count changes only by atomic add;
// whoever brings it from 1 to 0 calls DestroySelf.
class KvRefCounted : private KvNonCopyable {
public:
    KvRefCounted() = default;
    virtual ~KvRefCounted() = default;
    virtual void DestroySelf() { delete this; }

    long AddRef();
    long Release();  // calls DestroySelf when the count reaches 0
    long RefCount() const;

private:
    volatile long refs_ = 0;
};

// Holder for a KvRefCounted object. Assigning adds a reference to the new
// object before releasing the old one, so self-assignment is harmless.
template <class T>
class KvRefPtr {
public:
    KvRefPtr() = default;
    explicit KvRefPtr(T* p) { Assign(p); }
    KvRefPtr(const KvRefPtr& o) { Assign(o.p_); }
    KvRefPtr& operator=(const KvRefPtr& o) {
        Assign(o.p_);
        return *this;
    }
    KvRefPtr& operator=(T* p) {
        Assign(p);
        return *this;
    }
    ~KvRefPtr() { Assign(nullptr); }

    void Assign(T* p) {
        if (p == p_) return;
        if (p) p->AddRef();
        T* old = p_;
        p_ = p;
        if (old) old->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
