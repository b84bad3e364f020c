#pragma once

#include <cstddef>
#include <cstdint>

// Standard MD5 (RFC 1321) of a byte range, through Cryptdll's MD5 functions,
// or our own implementation wherever the system library or an export is missing.
void Md5Digest(const void* data, size_t count, uint8_t digest[16]);

// Both paths, for tests and benchmarks.
void Md5DigestBuiltin(const void* data, size_t count, uint8_t digest[16]);
bool Md5DigestSystem(const void* data, size_t count, uint8_t digest[16]);  // false when unavailable
