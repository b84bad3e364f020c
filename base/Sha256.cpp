/*
 * SHA-256 context. Update keeps an incomplete block in pending_ and passes whole 64-byte blocks to
 * Blocks, which picks the SHA-instruction compressor or the portable one. The choice is made from
 * a CPU check done once plus a switch read on every call. Final pads a copy of the context, so
 * hashing can continue after it.
 */
#include "base/Sha256.h"

#include <algorithm>
#include <bit>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>

namespace {

// The 64 SHA-256 round constants, one per round; the SHA-instruction path reads them four at a
// time.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// SHA-256 reads the message as big-endian 32-bit words, whatever the host byte order.
inline uint32_t LoadBigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Compresses blocks consecutive 64-byte blocks into state; data must hold blocks * 64 bytes, and
// zero blocks leaves state untouched.
void PlainBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks; --blocks, data += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(data + 4 * t);
        // Expands the 16 loaded words into the 64-word schedule, each new word built from four
        // earlier ones.
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            uint32_t t1 = h + s1 + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Feed-forward: the block's result is added to the incoming state, not stored over it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// The SHA extensions keep the state as two vectors, ABEF and CDGH, and do two
// rounds per instruction; the message schedule takes two more instructions per
// four words.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaExtensionBlocks(uint32_t state[8], const uint8_t* data,
                                                                    size_t blocks) {
    // A byte-shuffle mask that turns the big-endian message words into native 32-bit lane values.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // State is stored as A..D and E..H; the shuffles below rearrange it into the ABEF and CDGH
    // vectors the instructions use.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks; --blocks, data += 64) {
        // Kept for the feed-forward addition after the sixteen groups.
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        __m128i m[4];  // the last sixteen message words, four to a vector
        // Sixteen groups of four rounds each. m is a ring of four vectors: m[g & 3] holds the
        // oldest four words, which the new group's words replace.
        for (int g = 0; g < 16; ++g) {
            __m128i words;
            if (g < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], for four t at once.
                __m128i partial = _mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]);
                // Adds the W[t-7] terms. At g = 4, m[2] holds W8..W11 and m[3] holds W12..W15, so
                // the alignr yields W9..W12, the t-7 words for t = 16..19.
                partial = _mm_add_epi32(partial, _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
                words = _mm_sha256msg2_epu32(partial, m[(g + 3) & 3]);
            }
            m[g & 3] = words;
            // wk holds message word plus round constant for this group's four rounds.
            __m128i wk = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);  // now the new ABEF; the old ABEF is the new CDGH
            // Shuffle 0x0E moves the upper two lanes of wk down, feeding the second pair of
            // rounds.
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            // Two rounds leave the vectors swapped; two more swap them back.
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // Undoes the initial rearrangement so state is stored back as A..D and E..H.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// All three features are checked because ShaExtensionBlocks is compiled for SHA, SSE4.1 and SSSE3.
// __get_cpuid_count fails when leaf 7 is not supported.
bool CpuHasShaExtensions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_SHA) != 0;
}

// Set by ForcePlainCode and read on every Blocks call.
bool g_forcePlain = false;

bool UseShaExtensions() {
    // The CPU check runs once, at the first call; the switch is not cached, so a change applies to
    // the next Blocks call.
    static const bool has = CpuHasShaExtensions();
    return has && !g_forcePlain;
}

void Blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
    if (UseShaExtensions())
        ShaExtensionBlocks(state, data, blocks);
    else
        PlainBlocks(state, data, blocks);
}

}  // namespace

// The standard SHA-256 initial hash values.
KvSha256::KvSha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void KvSha256::Update(const void* data, size_t count) {
    if (count == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    // used is the number of bytes already waiting in pending_, taken before length_ grows.
    size_t used = length_ % 64;
    length_ += count;
    // Fills pending_ first. For example, with used = 60 and count = 10, four bytes complete the
    // block, which is compressed; the remaining six then go back into pending_.
    if (used) {
        size_t take = std::min(count, 64 - used);
        memcpy(pending_ + used, p, take);
        p += take;
        count -= take;
        if (used + take < 64) return;
        Blocks(state_, pending_, 1);
    }
    // The count / 64 whole blocks are hashed straight from the caller's buffer, and the remainder
    // is kept in pending_.
    Blocks(state_, p, count / 64);
    memcpy(pending_, p + count / 64 * 64, count % 64);
}

void KvSha256::Final(uint8_t digest[32]) const {
    // Works on a copy so the context stays as it was.
    KvSha256 tail = *this;
    const uint64_t bits = length_ * 8;
    uint8_t padding[72] = {0x80};
    // Padding is 0x80, then zeros, then the 64-bit bit length, ending on a 64-byte boundary. At
    // length % 64 = 55, padLength is 1 (9 bytes in all). At 56, it is 64 (72 bytes), the largest
    // case, hence the array size.
    size_t padLength = (length_ % 64 < 56 ? 56 : 120) - length_ % 64;
    // The bit count is written big-endian right after the zero padding.
    for (int i = 0; i < 8; ++i) padding[padLength + i] = uint8_t(bits >> (56 - 8 * i));
    tail.Update(padding, padLength + 8);
    // Each state word is written out big-endian.
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = uint8_t(tail.state_[i] >> 24);
        digest[4 * i + 1] = uint8_t(tail.state_[i] >> 16);
        digest[4 * i + 2] = uint8_t(tail.state_[i] >> 8);
        digest[4 * i + 3] = uint8_t(tail.state_[i]);
    }
}

bool KvSha256::Accelerated() { return UseShaExtensions(); }

// Takes effect on the next Update, since the switch is read on every call.
void KvSha256::ForcePlainCode(bool plain) { g_forcePlain = plain; }
