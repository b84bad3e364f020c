#pragma once

#include <cstddef>
#include <cstdint>

// Standard MD5 (RFC 1321) of a byte range, through Cryptdll's MD5 functions,
// or our own implementation wherever the system library or an export is missing.
void Md5Digest(const void* data, size_t count, uint8_t digest[16]);

// Both paths, for tests and benchmarks.
void Md5DigestBuiltin(const void* data, size_t count, uint8_t digest[16]);
bool Md5DigestSystem(const void* data, size_t count, uint8_t digest[16]);  // false when unavailable

// Our own MD5 as a running context, for digests taken in pieces. A copy holds
// the whole state: keep one taken part-way through a range and resume from it
// later to digest a range that starts with the same bytes.
class KvMd5 {
public:
    KvMd5();
    void Update(const void* data, size_t count);
    // The digest of everything given so far; the context itself stays as it was.
    void Final(uint8_t digest[16]) const;
    uint64_t length() const { return length_; }

private:
    uint32_t state_[4];
    uint64_t length_ = 0;  // bytes given so far
    uint8_t pending_[64];  // the last length_ % 64 bytes, not yet a whole block
};
