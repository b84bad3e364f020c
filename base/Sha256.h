#pragma once

#include <cstddef>
#include <cstdint>

// Standard SHA-256 (FIPS 180-4) as a running context. It uses the processor's
// SHA instructions where it has them and plain code elsewhere; both give the
// same digest. Our own, because the system's hashing library costs a start
// more to load than hashing a library file takes.
class KvSha256 {
public:
    KvSha256();
    void Update(const void* data, size_t count);
    // The digest of everything given so far; the context itself stays as it was.
    void Final(uint8_t digest[32]) const;

    // Whether Update uses the processor's SHA instructions, and a switch that
    // makes it use the plain code: for tests and benchmarks.
    static bool Accelerated();
    static void ForcePlainCode(bool plain);

private:
    uint32_t state_[8];
    uint64_t length_ = 0;  // bytes given so far
    uint8_t pending_[64];  // the last length_ % 64 bytes, not yet a whole block
};
