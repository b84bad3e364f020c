/*
 * Checks KvSha256 against published examples and against the system's SHA-256 from bcrypt. Each
 * check runs once on the processor's SHA instructions and once on the plain code. The
 * parameterized fixture chooses the path before each test through ForcePlainCode and restores the
 * default afterwards. When the processor lacks the instructions, the run on that path is skipped.
 * Digest hashes a whole buffer with one Update, and Hex turns the 32 result bytes into lowercase
 * text, so every comparison is between strings.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>
#include "base/Sha256.h"

namespace {

// Each byte becomes two digits, high nibble first, so the byte 0x3a gives "3a".
std::string Hex(const uint8_t d[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string Digest(const void* data, size_t count) {
    KvSha256 sha;
    sha.Update(data, count);
    uint8_t d[32];
    sha.Final(d);
    return Hex(d);
}

// The system's SHA-256 through bcrypt, as the reference.
std::string SystemDigest(const std::vector<uint8_t>& data) {
    using HashFn = LONG(WINAPI*)(void*, UCHAR*, ULONG, UCHAR*, ULONG, UCHAR*, ULONG);
    using OpenFn = LONG(WINAPI*)(void**, LPCWSTR, LPCWSTR, ULONG);
    HMODULE bcrypt = LoadLibraryW(L"bcrypt.dll");
    auto open =
        reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptOpenAlgorithmProvider")));
    auto hash = reinterpret_cast<HashFn>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptHash")));
    void* alg = nullptr;
    uint8_t d[32] = {};
    // If bcrypt can't be loaded or opened, this text comes back instead of a digest. No digest can
    // match it, so the comparison fails visibly.
    if (!open || !hash || open(&alg, L"SHA256", nullptr, 0) < 0) return "bcrypt unavailable";
    uint8_t none = 0;
    // Empty input still passes a real address, a local byte, because the data pointer of an empty
    // vector may be null.
    hash(alg, nullptr, 0, data.empty() ? &none : const_cast<uint8_t*>(data.data()), ULONG(data.size()), d, 32);
    return Hex(d);
}

// Each test runs once on the processor's SHA instructions (where it has them)
// and once on the plain code.
class Sha256 : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A false parameter selects the SHA instructions, so that run is skipped where Accelerated
        // reports none. A true parameter forces the plain code, which every processor can run.
        if (!GetParam() && !KvSha256::Accelerated()) GTEST_SKIP() << "this processor has no SHA instructions";
        KvSha256::ForcePlainCode(GetParam());
    }
    // Restores the default path so that later tests and suites are not left on forced plain code.
    void TearDown() override { KvSha256::ForcePlainCode(false); }
};

TEST_P(Sha256, Fips180Examples) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Digest(c.input.data(), c.input.size()), c.digest) << c.input.size() << " bytes";
}

// Every length around the block and padding boundaries, given whole and in
// uneven pieces, against the system's digest of the same bytes.
TEST_P(Sha256, MatchesTheSystemDigestWholeAndInPieces) {
    // A fixed seed makes the data and the piece sizes the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> data(300);
    for (auto& b : data) b = uint8_t(random());
    // Lengths 0 to 300 cross the 64-byte block boundary several times. They also cross the point
    // at length 56 mod 64, where the padding no longer fits and spills into an extra block.
    for (size_t length = 0; length <= data.size(); ++length) {
        std::vector<uint8_t> part(data.begin(), data.begin() + length);
        const std::string expected = SystemDigest(part);
        ASSERT_EQ(Digest(part.data(), part.size()), expected) << length << " bytes whole";
        KvSha256 pieces;
        for (size_t at = 0; at < length;) {
            // Piece sizes run from 0 to 69, so zero-length Updates and pieces that straddle block
            // boundaries both occur. The last piece is clipped to the bytes that remain.
            size_t n = std::min<size_t>(random() % 70, length - at);
            pieces.Update(part.data() + at, n);
            at += n;
        }
        uint8_t d[32];
        pieces.Final(d);
        ASSERT_EQ(Hex(d), expected) << length << " bytes in pieces";
    }
}

TEST_P(Sha256, FinalLeavesTheContextToGoOn) {
    KvSha256 sha;
    sha.Update("ab", 2);
    uint8_t d[32];
    sha.Final(d);
    // Final must leave the running state intact. Hashing "ab", then adding "c", must give the
    // digest of "abc".
    sha.Update("c", 1);
    sha.Final(d);
    EXPECT_EQ(Hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The test names follow the same mapping as the parameter: false means ShaInstructions and true
// means PlainCode.
INSTANTIATE_TEST_SUITE_P(Paths, Sha256, testing::Values(false, true), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "PlainCode" : "ShaInstructions";
});

}  // namespace
