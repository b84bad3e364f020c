/*
 * Checks three MD5 entry points (Md5Digest, Md5DigestBuiltin and Md5DigestSystem) against the RFC
 * 1321 vectors and the million-'a' vector, and compares the built-in code with the system library
 * on seeded random data. It also feeds the KvMd5 running context in pieces and resumes it from
 * copies. Two checks run in child processes. One makes the first Md5Digest calls from eight
 * threads at once. The other runs from a renamed copy of the executable, for which Wine's
 * per-program settings disable Cryptdll. Each function writes 16 digest bytes into the caller's
 * array, and the tests compare them as lowercase hex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "base/Md5.h"
#include "TestSupport.h"

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so a byte 0xd4 gives "d4" and
// the 16 bytes give 32 characters.
std::string Hex(const uint8_t d[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// One test vector: the NUL-terminated input and its expected digest in the lowercase hex form that
// Hex produces.
struct Vector {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

using DigestFn = void (*)(const void*, size_t, uint8_t*);

// Adapts Md5DigestSystem to DigestFn. A failed ASSERT returns only from this helper, so the test
// is marked failed and the untouched 0xCC digest also fails the comparison.
void SystemOrFail(const void* data, size_t count, uint8_t* digest) {
    ASSERT_TRUE(Md5DigestSystem(data, count, digest)) << "Cryptdll's MD5 functions are missing";
}

void ExpectRfc1321Suite(DigestFn fn) {
    for (const Vector& v : kRfc1321) {
        uint8_t digest[16];
        // The 0xCC prefill means a function that writes nothing can't pass on leftover stack
        // bytes. strlen leaves the terminator out of the hashed input.
        memset(digest, 0xCC, sizeof digest);
        fn(v.input, strlen(v.input), digest);
        EXPECT_EQ(Hex(digest), v.digest) << "input \"" << v.input << "\"";
    }
}

TEST(Md5, Rfc1321SuiteThroughMd5Digest) { ExpectRfc1321Suite(&Md5Digest); }
TEST(Md5, Rfc1321SuiteThroughOwnImplementation) { ExpectRfc1321Suite(&Md5DigestBuiltin); }
TEST(Md5, Rfc1321SuiteThroughSystemLibrary) { ExpectRfc1321Suite(&SystemOrFail); }

TEST(Md5, ZeroBytesFromANullPointerGiveTheEmptyDigest) {
    uint8_t a[16], b[16], c[16];
    Md5Digest(nullptr, 0, a);
    Md5DigestBuiltin(nullptr, 0, b);
    ASSERT_TRUE(Md5DigestSystem(nullptr, 0, c));
    EXPECT_EQ(Hex(a), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex(b), Hex(a));
    EXPECT_EQ(Hex(c), Hex(a));
}

TEST(Md5, OwnAndSystemAgreeOnRandomDataOfManyLengthsAndAlignments) {
    // The fixed seed makes every run hash the same bytes. The buffer holds the largest length, 3 *
    // 65536, plus room for offsets up to 7.
    std::mt19937 rng(1321);
    std::vector<uint8_t> data(3 * 65536 + 64);
    for (auto& b : data) b = uint8_t(rng());

    // MD5 padding adds 0x80 and an 8-byte length, so 55 is the longest tail that still fits one
    // 64-byte block and 56 forces a second block; the lengths up to 300 cross several such
    // boundaries.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);  // covers 55, 56, 63, 64, 65, 119, 120, 128 ...
    for (size_t n : {511u, 512u, 513u, 1000u, 4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 3u * 65536u})
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i) lengths.push_back(rng() % (3 * 65536));

    for (size_t offset : {0u, 1u, 3u, 7u}) {  // unaligned input too
        for (size_t n : lengths) {
            uint8_t own[16], sys[16];
            Md5DigestBuiltin(data.data() + offset, n, own);
            ASSERT_TRUE(Md5DigestSystem(data.data() + offset, n, sys));
            // ASSERT stops at the first mismatch instead of reporting one for each remaining
            // length and offset pair.
            ASSERT_EQ(Hex(own), Hex(sys)) << "length " << n << " offset " << offset;
            uint8_t chosen[16];
            Md5Digest(data.data() + offset, n, chosen);
            ASSERT_EQ(Hex(chosen), Hex(sys)) << "length " << n << " offset " << offset;
        }
    }
}

// The running context fed in random pieces, and resumed from copies taken at
// random points, gives the one-call digest of the whole range.
TEST(Md5, RunningContextInPiecesAndResumedFromCopiesMatchesOneCall) {
    std::mt19937 rng(4242);
    std::vector<uint8_t> data(200000);
    for (auto& b : data) b = uint8_t(rng());
    for (int round = 0; round < 60; ++round) {
        // The first 20 rounds use lengths 0, 7, ..., 133, so empty and short inputs are covered;
        // the other rounds draw a length below the buffer's size.
        size_t n = round < 20 ? size_t(round * 7) : rng() % data.size();
        uint8_t expected[16];
        Md5Digest(data.data(), n, expected);

        KvMd5 md5;
        // Each entry pairs a byte count with a copy of the context taken right after that many
        // bytes, starting with the untouched context at 0.
        std::vector<std::pair<size_t, KvMd5>> copies{{0, md5}};
        size_t at = 0;
        while (at < n) {
            // About a third of the pieces are under 70 bytes and the rest under 20000. min keeps
            // the last piece inside n, and a piece may be 0, which gives Update an empty range.
            size_t piece = std::min<size_t>(n - at, rng() % 3 == 0 ? rng() % 70 : rng() % 20000);
            md5.Update(data.data() + at, piece);
            at += piece;
            copies.emplace_back(at, md5);
        }
        uint8_t whole[16];
        md5.Final(whole);
        ASSERT_EQ(Hex(whole), Hex(expected)) << "length " << n;
        ASSERT_EQ(md5.length(), n);
        md5.Final(whole);  // Final leaves the context as it was
        ASSERT_EQ(Hex(whole), Hex(expected));

        // Any stored copy, including the one at 0 or at n, must reach the same digest once fed the
        // remaining n - from bytes, which requires each copy to carry its own state.
        const auto& [from, copy] = copies[rng() % copies.size()];
        KvMd5 resumed = copy;
        resumed.Update(data.data() + from, n - from);
        uint8_t again[16];
        resumed.Final(again);
        ASSERT_EQ(Hex(again), Hex(expected)) << "length " << n << " resumed at " << from;
    }
}

TEST(Md5, MillionAs) {
    // The well-known long vector: one million times 'a'.
    std::vector<uint8_t> data(1000000, 'a');
    uint8_t own[16], sys[16];
    Md5DigestBuiltin(data.data(), data.size(), own);
    ASSERT_TRUE(Md5DigestSystem(data.data(), data.size(), sys));
    EXPECT_EQ(Hex(own), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(Hex(sys), "7707d6ae4e027c70eea2a935c2296f21");
}

// The presence of the wine_get_version export in ntdll tells Wine apart from Windows.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Several threads make the first call at once: the loading is shared and
// every digest is right. Returns 0 when all are.
DK_CHILD(md5_first_use_from_threads) {
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    // Each thread writes only its own slot of bad, and every thread is joined before bad is read.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &bad] {
            for (const Vector& v : kRfc1321) {
                uint8_t d[16] = {};
                Md5Digest(v.input, strlen(v.input), d);
                if (Hex(d) != v.digest) bad[t] = 1;
            }
        });
    for (auto& th : threads) th.join();
    for (int b : bad)
        if (b) return 1;
    return 0;
}

// Running in a child process makes these the first Md5Digest calls of that process.
TEST(Md5, FirstUseFromSeveralThreadsAtOnce) { EXPECT_EQ(dktest::RunChild("md5_first_use_from_threads"), 0); }

// Exit codes: 0 digests right and Cryptdll could not be loaded, 1 a digest
// was wrong or unset, 2 digests right but Cryptdll was loadable.
DK_CHILD(md5_without_system_library) {
    for (const Vector& v : kRfc1321) {
        uint8_t d[16];
        memset(d, 0xCC, sizeof d);
        Md5Digest(v.input, strlen(v.input), d);
        if (Hex(d) != v.digest) return 1;
    }
    uint8_t d[16];
    // A working Md5DigestSystem or a successful LoadLibraryW means Cryptdll was reachable, which
    // gives exit code 2.
    if (Md5DigestSystem("abc", 3, d)) return 2;
    return LoadLibraryW(L"Cryptdll.dll") ? 2 : 0;
}

TEST(Md5, StandardDigestWhenTheSystemLibraryCannotBeLoaded) {
    // A copy of this test program under its own name, for which Wine's
    // per-program DLL settings disable Cryptdll: the load then really fails.
    // Windows ignores that key; there the child only checks the digests.
    dktest::TempDir dir;
    // The process ID keeps the copy's name, and so its registry key, apart from other runs.
    // CopyFileW with TRUE fails rather than overwrite an existing file.
    const std::wstring exeName = L"dk_md5_nolib_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring exe = dir / exeName;
    ASSERT_TRUE(CopyFileW(dktest::ThisExecutable().c_str(), exe.c_str(), TRUE));
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + exeName + L"\\DllOverrides";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const wchar_t disabled[] = L"";
    // sizeof counts the terminating null too, as REG_SZ data includes it.
    RegSetValueExW(h, L"cryptdll", 0, REG_SZ, reinterpret_cast<const BYTE*>(disabled), sizeof disabled);
    RegCloseKey(h);

    int rc = dktest::RunProcess(exe, L"--dk-child md5_without_system_library");

    // The DllOverrides subkey goes first because RegDeleteKeyW can't remove a key that still has
    // subkeys.
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + exeName).c_str());
    // Under Wine the override must take effect, so only 0 passes. On Windows Cryptdll loads, so 2
    // is accepted as well.
    if (RunningUnderWine())
        EXPECT_EQ(rc, 0);
    else
        EXPECT_TRUE(rc == 0 || rc == 2) << rc;
}

}  // namespace
