#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// Owned byte buffer: capacity, data, used size.
template <class T>
class KvBuffer {
public:
    KvBuffer() = default;
    KvBuffer(const KvBuffer&) = delete;
    KvBuffer& operator=(const KvBuffer&) = delete;
    virtual ~KvBuffer() { std::free(data_); }

    // Reallocates to exactly n elements, keeping what fits.
    bool Resize(uint32_t n) {
        if (n == capacity_) return true;
        T* block = nullptr;
        if (n) {
            block = static_cast<T*>(std::malloc(size_t(n) * sizeof(T)));
            if (!block) return false;
            uint32_t keep = n < capacity_ ? n : capacity_;
            if (keep) std::memcpy(block, data_, size_t(keep) * sizeof(T));
        }
        std::free(data_);
        data_ = block;
        capacity_ = n;
        if (int64_t(used_) > int64_t(n)) used_ = int32_t(n);
        return true;
    }
    void Free() {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        used_ = 0;
    }

    uint32_t capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    int32_t used() const { return used_; }
    void set_used(int32_t n) { used_ = n; }

protected:
    uint32_t capacity_ = 0;
    T* data_ = nullptr;
    int32_t used_ = 0;
};

// Buffer that grows in steps: 4 up to 8, 16 up to 64, a quarter beyond.
template <class T>
class KvDynamicBuffer : public KvBuffer<T> {
public:
    bool Ensure(uint32_t n) {
        if (this->capacity_ >= n) return true;
        return Grow(n - this->capacity_);
    }
    bool Grow(uint32_t k) {
        uint32_t c = this->capacity_;
        uint32_t step = c <= 8 ? 4 : (c <= 64 ? 16 : c / 4);
        uint32_t add = step > k ? step : k;
        uint32_t next = c + add;
        if (next < c) next = c + k;  // overflow: only what was asked for
        if (next < c) return false;  // even that overflows: a wrapped size would lose data
        return this->Resize(next);
    }
};
