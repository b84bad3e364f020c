/*
 * Computes MD5 two ways: KvMd5 buffers input into 64-byte blocks and runs them through Md5Blocks,
 * while Md5DigestSystem feeds the system's MD5 functions. Md5Digest tries the system path first
 * and falls back to the built-in one, so both must give the same digest for the same bytes.
 */
#include "base/Md5.h"

#include <cstring>
#include "base/SystemFunctions.h"

namespace {

// ---- Our own MD5 (RFC 1321). Windows runs little-endian only, so message
// words are read from the input as they lie in memory.

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Message word i of the block at p; memcpy reads the four bytes at any alignment.
inline uint32_t Word(const uint8_t* p, int i) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    return w;
}

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step adds the round function, message word i and constant t to a, rotates left by r and adds
// b; the caller rotates the roles of a, b, c and d between steps.
#define MD5_STEP(f, a, b, c, d, i, t, r)        \
    a += f(b, c, d) + Word(p, i) + uint32_t(t); \
    a = Rotl(a, r) + b;
// G as two disjoint terms added separately: (~d & c) doesn't wait for b.
#define MD5_GSTEP(a, b, c, d, i, t, r)            \
    a += (~(d) & (c)) + Word(p, i) + uint32_t(t); \
    a += (d) & (b);                               \
    a = Rotl(a, r) + b;

// Processes count whole 64-byte blocks straight from p.
void Md5Blocks(uint32_t state[4], const uint8_t* p, size_t count) {
    // Working copies stay in locals across all blocks and are written back once at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count; --count, p += 64) {
        // Saved so each block's result can be added to the state it started from.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Four rounds of sixteen steps follow; each round has its own function, word order and
        // shift amounts, with the table's constants in step order.
        MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22)

        MD5_GSTEP(a, b, c, d, 1, 0xf61e2562, 5)
        MD5_GSTEP(d, a, b, c, 6, 0xc040b340, 9)
        MD5_GSTEP(c, d, a, b, 11, 0x265e5a51, 14)
        MD5_GSTEP(b, c, d, a, 0, 0xe9b6c7aa, 20)
        MD5_GSTEP(a, b, c, d, 5, 0xd62f105d, 5)
        MD5_GSTEP(d, a, b, c, 10, 0x02441453, 9)
        MD5_GSTEP(c, d, a, b, 15, 0xd8a1e681, 14)
        MD5_GSTEP(b, c, d, a, 4, 0xe7d3fbc8, 20)
        MD5_GSTEP(a, b, c, d, 9, 0x21e1cde6, 5)
        MD5_GSTEP(d, a, b, c, 14, 0xc33707d6, 9)
        MD5_GSTEP(c, d, a, b, 3, 0xf4d50d87, 14)
        MD5_GSTEP(b, c, d, a, 8, 0x455a14ed, 20)
        MD5_GSTEP(a, b, c, d, 13, 0xa9e3e905, 5)
        MD5_GSTEP(d, a, b, c, 2, 0xfcefa3f8, 9)
        MD5_GSTEP(c, d, a, b, 7, 0x676f02d9, 14)
        MD5_GSTEP(b, c, d, a, 12, 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    // Written back only after the last block, so a count of 0 leaves the state untouched.
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_GSTEP
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

}  // namespace

// One-shot digest through a fresh context.
void Md5DigestBuiltin(const void* data, size_t count, uint8_t digest[16]) {
    KvMd5 md5;
    md5.Update(data, count);
    md5.Final(digest);
}

// The standard MD5 starting state.
KvMd5::KvMd5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void KvMd5::Update(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Bytes already waiting in pending_, read before length_ grows; with 60 held and count 10, 4
    // bytes finish that block and the other 6 become the new tail.
    size_t held = size_t(length_ % 64);
    length_ += count;
    if (held) {
        size_t take = 64 - held < count ? 64 - held : count;
        std::memcpy(pending_ + held, p, take);
        p += take;
        count -= take;
        // Input too short to finish the block; all of it now sits in pending_.
        if (held + take < 64) return;
        Md5Blocks(state_, pending_, 1);
    }
    const size_t whole = count / 64;
    Md5Blocks(state_, p, whole);
    // The tail lands at pending_[0], matching the new length_ % 64.
    if (count % 64) std::memcpy(pending_, p + whole * 64, count % 64);
}

void KvMd5::Final(uint8_t digest[16]) const {
    // The tail, the 0x80 marker, zero padding and the bit length fill one or
    // two final blocks.
    uint32_t state[4] = {state_[0], state_[1], state_[2], state_[3]};
    // Zero-initialized, so everything between the marker and the length bytes is already padding.
    uint8_t last[128] = {};
    const size_t rest = size_t(length_ % 64);
    if (rest) std::memcpy(last, pending_, rest);
    last[rest] = 0x80;
    // With 55 tail bytes the marker takes byte 55 and the length bytes 56 to 63 fit in one block;
    // with 56 or more there is no room, so 128 bytes are hashed.
    const size_t lastSize = rest < 56 ? 64 : 128;
    const uint64_t bits = length_ * 8;
    // The message length in bits, stored least significant byte first in the last eight bytes.
    for (int i = 0; i < 8; ++i) last[lastSize - 8 + i] = uint8_t(bits >> (8 * i));
    Md5Blocks(state, last, lastSize / 64);
    std::memcpy(digest, state, 16);
}

bool Md5DigestSystem(const void* data, size_t count, uint8_t digest[16]) {
    const sysfn::Md5Functions& md5 = sysfn::Md5();
    // Availability is judged by the init function alone.
    if (!md5.init) return false;
    sysfn::Md5Context context;
    md5.init(&context);
    // MD5Update takes a 32-bit count: feed larger ranges in whole-block pieces.
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // 2^30 bytes is a multiple of 64, so each piece ends on a block boundary; after the loop at
    // most 2^30 bytes remain, which fits the 32-bit count.
    constexpr size_t kPiece = size_t(1) << 30;
    while (count > kPiece) {
        md5.update(&context, p, unsigned(kPiece));
        p += kPiece;
        count -= kPiece;
    }
    // Runs even when count is 0 or the loop consumed everything.
    md5.update(&context, p, unsigned(count));
    md5.final(&context);
    std::memcpy(digest, context.digest, 16);
    return true;
}

void Md5Digest(const void* data, size_t count, uint8_t digest[16]) {
    // The digest is always standard MD5: our own code stands in wherever the
    // system library or one of its exports is missing.
    if (!Md5DigestSystem(data, count, digest)) Md5DigestBuiltin(data, count, digest);
}
