// Byte layout of the configuration file and the value rules, in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include "base/Md5.h"
#include "config/ConfigFormat.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends each part in the order given. An empty list gives an empty vector. Every element helper
// below is built from it.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Writes the integer element: tag 0x01, then the four bytes of the two's-complement value, high
// byte first. For example, Int(1) is 01 00 00 00 01 and Int(-1) is 01 FF FF FF FF. Converting to
// uint32_t first keeps the shifts of negative values well defined.
Bytes Int(int32_t v) {
    uint32_t u = uint32_t(v);
    return {0x01, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}
// Writes the blob element: tag 0x03, a whole Int element holding the byte count, then the raw
// bytes. Blob({7, 7}) is 03 01 00 00 00 02 07 07, so a blob of n bytes takes 6 + n bytes.
Bytes Blob(const Bytes& b) { return Concat({{0x03}, Int(int32_t(b.size())), b}); }
// Writes the string element: tag 0x02, an Int with the unit count, then a blob of 16-bit units
// with the low byte first. No zero unit is appended. L"a" becomes 02, 01 00 00 00 01, 03, 01 00 00
// 00 02, 61 00, which is 14 bytes, the size used for one-letter names below.
Bytes Str(const std::wstring& s) {
    Bytes units;
    for (wchar_t c : s) {
        units.push_back(uint8_t(c));
        units.push_back(uint8_t(c >> 8));
    }
    return Concat({{0x02}, Int(int32_t(s.size())), Blob(units)});
}

// Returns the map even when parsing fails, so that tests can look at the values stored before the
// fault.
ConfigSectionMap Parse(const Bytes& body, bool* ok) {
    ConfigSectionMap m;
    *ok = ParseConfigBody(body.data(), body.size(), &m);
    return m;
}

// The body is laid out as: section count, section name, value count, key, type, value. Every count
// and number is an Int element.
TEST(ConfigFormat, OneIntegerValueEncodesAsTheDocumentedFortyEightBytesPlusEightPadding) {
    ConfigSectionMap m;
    ASSERT_TRUE(ConfigSetInt(m, L"a", L"b", 1));
    Bytes body;
    ASSERT_TRUE(EncodeConfigBody(m, &body));
    const Bytes expected48 = {
        0x01, 0,    0, 0, 1,                                      // one section
        0x02, 0x01, 0, 0, 0, 1, 0x03, 0x01, 0, 0, 0, 2, 0x61, 0,  // "a"
        0x01, 0,    0, 0, 1,                                      // one value
        0x02, 0x01, 0, 0, 0, 1, 0x03, 0x01, 0, 0, 0, 2, 0x62, 0,  // "b"
        0x01, 0,    0, 0, 1,                                      // type 1
        0x01, 0,    0, 0, 1,                                      // the value
    };
    // 48 is 5 + 14 + 5 + 14 + 5 + 5: two counts, two one-letter names, the type and the value.
    ASSERT_EQ(expected48.size(), 48u);
    Bytes padded = expected48;
    padded.resize(56, 0);  // already a multiple of 8: eight zero bytes, not none
    EXPECT_EQ(body, padded);

    Bytes file;
    ASSERT_TRUE(EncodeConfigFile(m, &file));
    // 33 header bytes: 8 of magic, 16 of MD5 digest, 1 mode byte, a 4-byte version and a 4-byte
    // body length.
    ASSERT_EQ(file.size(), 33u + 56u);
    const uint8_t magic[8] = {'D', 'r', 'a', 'v', 'i', 'k', 0, 0};
    EXPECT_EQ(0, std::memcmp(file.data(), magic, 8));
    uint8_t digest[16];
    // The digest covers the padded body, including the zero padding bytes.
    Md5Digest(padded.data(), padded.size(), digest);
    EXPECT_EQ(0, std::memcmp(file.data() + 8, digest, 16));
    // The mode byte must be zero. The header test below expects kConfigBadMode when it is 1.
    EXPECT_EQ(file[24], 0);
    EXPECT_EQ(Bytes(file.begin() + 25, file.begin() + 29), Bytes({0, 0, 0, 1}));     // big-endian version
    // 0x38 is 56, the padded body length. It is stored low byte first, unlike the version and
    // every Int element.
    EXPECT_EQ(Bytes(file.begin() + 29, file.begin() + 33), Bytes({0x38, 0, 0, 0}));  // little-endian length
    EXPECT_EQ(Bytes(file.begin() + 33, file.end()), padded);
}

// Each body is 49 + n bytes before padding. Over n = 0..23 the remainder mod 8 takes every value
// three times. For example, n = 0 gives 49 and 7 padding bytes, and n = 7 gives 56 and a full 8.
TEST(ConfigFormat, PaddingIsOneToEightBytesNeverZero) {
    // Binary values of growing size move the encoded length through every residue.
    for (size_t n = 0; n < 24; ++n) {
        ConfigSectionMap m;
        ConfigSetBinary(m, L"s", L"k", Bytes(n, 0xAB));
        Bytes body;
        ASSERT_TRUE(EncodeConfigBody(m, &body));
        size_t encoded = 5 + 14 + 5 + 14 + 5 + 5 + n + 1;  // count, "s", count, "k", type, blob
        ASSERT_EQ(body.size() % 8, 0u);
        size_t padding = body.size() - encoded;
        EXPECT_GE(padding, 1u) << n;
        EXPECT_LE(padding, 8u) << n;
        // 8 - encoded % 8 gives 8, not 0, when the encoded length is already a multiple of 8.
        EXPECT_EQ(padding, 8 - encoded % 8) << n;
        // Every padding byte must be zero.
        for (size_t i = encoded; i < body.size(); ++i) EXPECT_EQ(body[i], 0);
    }
}

// A zero digest is enough here, because CheckConfigHeader looks only at the magic, the mode and
// the version. The 29 bytes leave out the length field.
TEST(ConfigFormat, HeaderChecksMagicModeAndVersion) {
    uint8_t zero[16] = {};
    uint8_t header[29];
    EncodeConfigHeader(zero, header);
    EXPECT_EQ(CheckConfigHeader(header), kConfigOk);
    struct Case {
        size_t offset;
        uint8_t value;
        ConfigError error;
    } cases[] = {
        {0, 'd', kConfigBadMagic}, {6, 1, kConfigBadMagic},    {7, 1, kConfigBadMagic},
        {24, 1, kConfigBadMode},   {28, 2, kConfigBadVersion}, {25, 1, kConfigBadVersion},
    };
    // Each case starts from a fresh copy of the good header, so exactly one byte differs. 'd' at
    // offset 0 shows the magic is compared case-sensitively. Offsets 6 and 7 show its two zero
    // bytes are checked too. Offset 25 shows every byte of the big-endian version counts, not only
    // the low one.
    for (const Case& c : cases) {
        uint8_t h[29];
        std::memcpy(h, header, 29);
        h[c.offset] = c.value;
        EXPECT_EQ(CheckConfigHeader(h), c.error) << c.offset;
    }
}

TEST(ConfigFormat, BodyCheckWantsMultipleOfEightAndMatchingDigest) {
    // Only the first byte is set. The checks here compare lengths and digests and never parse, so
    // the body need not hold valid elements.
    Bytes body(16, 0);
    body[0] = 0x01;
    uint8_t header[29];
    uint8_t digest[16];
    Md5Digest(body.data(), body.size(), digest);
    EncodeConfigHeader(digest, header);
    EXPECT_EQ(CheckConfigBody(header, body.data(), body.size()), kConfigOk);
    // 12 is not a multiple of 8, so the length is rejected.
    EXPECT_EQ(CheckConfigBody(header, body.data(), 12), kConfigBadLength);
    // Changing one byte after the digest was taken must make the digest comparison fail.
    body[15] = 1;
    EXPECT_EQ(CheckConfigBody(header, body.data(), body.size()), kConfigBadDigest);
    EXPECT_EQ(CheckConfigBody(header, body.data(), 0), kConfigOk);  // nothing to digest; the parse fails later
    bool ok = true;
    Parse(Bytes(), &ok);
    // An empty body passes CheckConfigBody, but the parser refuses it, because even the section
    // count is missing.
    EXPECT_FALSE(ok);
}

TEST(ConfigFormat, ParsesStringsUpToFirstZeroUnitAndOddLastByte) {
    // Blob bytes "x\0y\0" with an embedded zero unit, an odd trailing byte, and a
    // declared unit count that is ignored.
    Bytes embedded = Concat({{0x02}, Int(99), Blob({'x', 0, 0, 0, 'y', 0})});
    // The three bytes 'a', 0, 'b' end on an odd byte. That lone byte still becomes a unit of its
    // own.
    Bytes odd = Concat({{0x02}, Int(0), Blob({'a', 0, 'b'})});
    // One section "s" with three string values: "e" holds the embedded zero unit, "o" the odd
    // byte, and "z" an empty blob with a declared count of 5.
    Bytes body = Concat({Int(1), Str(L"s"), Int(3), Str(L"e"), Int(2), embedded, Str(L"o"), Int(2), odd, Str(L"z"),
                         Int(2), Concat({{0x02}, Int(5), Blob({})})});
    bool ok = false;
    ConfigSectionMap m = Parse(body, &ok);
    ASSERT_TRUE(ok);
    // The blob yields the units 'x', 0, 'y', and reading stops at the first zero unit.
    EXPECT_EQ(ConfigGetString(m, L"s", L"e", L"-"), L"x");
    EXPECT_EQ(ConfigGetString(m, L"s", L"o", L"-"), L"ab");
    // An empty blob gives an empty string whatever count is declared.
    EXPECT_EQ(ConfigGetString(m, L"s", L"z", L"-"), L"");
}

TEST(ConfigFormat, ParseRulesTable) {
    // One section "s" with one key "k". Each case appends a type Int and its value.
    const Bytes head = Concat({Int(1), Str(L"s"), Int(1), Str(L"k")});
    struct Case {
        const char* what;
        Bytes body;
        bool ok;
    } cases[] = {
        {"no sections", Int(0), true},
        {"negative section count", Int(-5), true},
        {"section with no values", Concat({Int(1), Str(L"s"), Int(0)}), true},
        {"type 0 stores nothing", Concat({head, Int(0)}), true},
        {"negative blob count gives an empty blob", Concat({head, Int(3), {0x03}, Int(-1)}), true},
        {"blob count reaching exactly the end", Concat({head, Int(3), {0x03}, Int(2), {7, 7}}), true},
        {"blob count one past the end", Concat({head, Int(3), {0x03}, Int(3), {7, 7}}), false},
        // Position + count wraps as 32-bit numbers; it must not pass the bounds check.
        {"blob count that wraps 32 bits", Concat({head, Int(3), {0x03}, Int(int32_t(0xFFFFFFF0u)), {7, 7}}), true},
        {"blob count 0x7FFFFFFF", Concat({head, Int(3), {0x03}, Int(0x7FFFFFFF), {7, 7}}), false},
        {"negative blob count whose sum does not wrap", Concat({head, Int(3), {0x03}, Int(INT32_MIN), {7, 7}}), false},
        {"string tag at the very end", Concat({Int(1)}), false},
        {"string tag with nothing after", Concat({Int(1), {0x02}}), false},
        {"empty section name", Concat({Int(1), Str(L""), Int(0)}), false},
        {"empty key", Concat({Int(1), Str(L"s"), Int(1), Str(L""), Int(1), Int(1)}), false},
        {"unknown type", Concat({head, Int(4)}), false},
        {"integer with a wrong tag", Concat({head, Int(1), {0x02, 0, 0, 0, 1}}), false},
        {"integer cut short", Concat({head, Int(1), {0x01, 0, 0}}), false},
        {"missing second section", Concat({Int(2), Str(L"s"), Int(0)}), false},
    };
    // ok starts as the opposite of the expected result, so the value checked must have been
    // written by Parse.
    for (const Case& c : cases) {
        bool ok = !c.ok;
        Parse(c.body, &ok);
        EXPECT_EQ(ok, c.ok) << c.what;
    }
    // The wrapping count is negative as a signed number: it gives an empty blob.
    bool ok = false;
    // cases[7] is the wrapping count. It parses although the two bytes 7, 7 are left over, so
    // trailing bytes after the last value are accepted.
    ConfigSectionMap m = Parse(cases[7].body, &ok);
    // Preset to a non-empty value, so that the empty result shows the getter overwrote it.
    Bytes bytes = {1};
    EXPECT_TRUE(ConfigGetBinary(m, L"s", L"k", bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(ConfigFormat, LaterDuplicateWinsAndValuesBeforeAFaultStay) {
    // Two sections. "s" holds key "k" twice, first as 1 and then as 2. "t" holds "k" with type 9,
    // which is unknown, so parsing fails there.
    Bytes body = Concat({Int(2), Str(L"s"), Int(2), Str(L"k"), Int(1), Int(1), Str(L"k"), Int(1), Int(2), Str(L"t"),
                         Int(1), Str(L"k"), Int(9)});
    bool ok = true;
    ConfigSectionMap m = Parse(body, &ok);
    EXPECT_FALSE(ok);
    // The later duplicate replaced the earlier one.
    EXPECT_EQ(ConfigGetInt(m, L"s", L"k", 0), 2);
    // Values read from a body are not marked as changed.
    EXPECT_FALSE(m.at(L"s").at(L"k").changed);
    // The section whose value failed is not added, while "s", parsed before the fault, stays.
    EXPECT_EQ(m.count(L"t"), 0u);
}

TEST(ConfigFormat, NamesAreOrderedByCodeUnit) {
    ConfigSectionMap m;
    for (const wchar_t* name : {L"ab", L"a", L"B", L"\u00e9", L"\uffff", L"Z"}) ConfigSetInt(m, name, L"k", 1);
    std::vector<std::wstring> order;
    for (const auto& [name, keys] : m) order.emplace_back(name);
    // Names compare by raw code unit, with no case folding: 'B' (0x42) < 'Z' (0x5A) < 'a' (0x61) <
    // "ab" (the prefix sorts first) < U+00E9 < U+FFFF.
    EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"Z", L"a", L"ab", L"\u00e9", L"\uffff"}));
}

TEST(ConfigFormat, GetterRules) {
    ConfigSectionMap m;
    ConfigSetString(m, L"s", L"digits", L"123abc");
    ConfigSetString(m, L"s", L"letters", L"abc");
    ConfigSetString(m, L"s", L"minus", L"-5");
    ConfigSetString(m, L"s", L"space", L" 7");
    ConfigSetString(m, L"s", L"wrap", L"4294967297");  // 2^32 + 1
    ConfigSetString(m, L"s", L"empty", L"");
    ConfigSetBinary(m, L"s", L"blob", {1, 2, 3, 4});
    ConfigSetInt(m, L"s", L"int", -7);
    // A string gives the value of its leading digits and stops at the first non-digit.
    EXPECT_EQ(ConfigGetInt(m, L"s", L"digits", 9), 123);
    // A string with no leading digits gives 0, not the default.
    EXPECT_EQ(ConfigGetInt(m, L"s", L"letters", 9), 0);
    // A sign is not read, so "-5" has no leading digit.
    EXPECT_EQ(ConfigGetInt(m, L"s", L"minus", 9), 0);
    // Leading spaces are not skipped.
    EXPECT_EQ(ConfigGetInt(m, L"s", L"space", 9), 0);
    // 4294967297 is 2^32 + 1. The digits accumulate in 32 bits and wrap around to 1.
    EXPECT_EQ(ConfigGetInt(m, L"s", L"wrap", 9), 1);
    // A binary value is not converted, so the default comes back.
    EXPECT_EQ(ConfigGetInt(m, L"s", L"blob", 9), 9);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"missing", 9), 9);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"int", 9), -7);
    // A stored empty string is returned as it is, not replaced by the default.
    EXPECT_EQ(ConfigGetString(m, L"s", L"empty", L"default"), L"");
    // The string getter returns the default for a value of another type, and for a missing
    // section.
    EXPECT_EQ(ConfigGetString(m, L"s", L"int", L"default"), L"default");
    EXPECT_EQ(ConfigGetString(m, L"x", L"int", L"default"), L"default");

    // Preset, so the calls below show when the output is cleared and when it is left alone.
    Bytes bytes = {9, 9};
    EXPECT_FALSE(ConfigGetBinary(m, L"s", L"missing", bytes));
    EXPECT_EQ(bytes, Bytes({9, 9}));  // untouched
    EXPECT_FALSE(ConfigGetBinary(m, L"s", L"int", bytes));
    EXPECT_TRUE(bytes.empty());  // another type empties it
    EXPECT_TRUE(ConfigGetBinary(m, L"s", L"blob", bytes));
    EXPECT_EQ(bytes, Bytes({1, 2, 3, 4}));
}

TEST(ConfigFormat, SetterRules) {
    ConfigSectionMap m;
    // An empty section name or key is refused, and nothing is stored.
    EXPECT_FALSE(ConfigSetInt(m, L"", L"k", 1));
    EXPECT_FALSE(ConfigSetInt(m, L"s", L"", 1));
    EXPECT_FALSE(ConfigSetString(m, L"", L"k", L"x"));
    ConfigSetBinary(m, L"s", L"", {1});
    // The binary setter's result is not checked, but the map stays empty, so it stored nothing.
    EXPECT_TRUE(m.empty());

    // The smallest integer: value - 1 wraps, the missing value still counts as different.
    EXPECT_TRUE(ConfigSetInt(m, L"s", L"min", INT32_MIN));
    EXPECT_EQ(ConfigGetInt(m, L"s", L"min", 0), INT32_MIN);
    EXPECT_TRUE(m[L"s"][L"min"].changed);

    // An equal value sets no flag.
    m[L"s"][L"min"].changed = false;
    EXPECT_TRUE(ConfigSetInt(m, L"s", L"min", INT32_MIN));
    EXPECT_FALSE(m[L"s"][L"min"].changed);

    // A string whose digits give the same number stays a string.
    ConfigSetString(m, L"s", L"n", L"42x");
    m[L"s"][L"n"].changed = false;
    // The stored string "42x" reads as 42, which equals the new integer, so nothing is written.
    // The type stays string.
    ConfigSetInt(m, L"s", L"n", 42);
    EXPECT_EQ(m[L"s"][L"n"].type, kConfigString);
    EXPECT_FALSE(m[L"s"][L"n"].changed);
    // A setter may change the type.
    ConfigSetString(m, L"s", L"min", L"now text");
    EXPECT_EQ(m[L"s"][L"min"].type, kConfigString);
    EXPECT_EQ(m[L"s"][L"min"].data, ConfigStringData(L"now text"));

    // An empty string on a missing key is stored.
    ConfigSetString(m, L"s", L"e", L"");
    // An empty string is stored as a single zero unit, which is two zero bytes.
    EXPECT_EQ(m[L"s"][L"e"].data, ConfigBytes({0, 0}));
    // A key that did not exist counts as changed even for an empty value.
    EXPECT_TRUE(m[L"s"][L"e"].changed);

    // An empty blob on a missing key is still stored, with the binary type.
    ConfigSetBinary(m, L"s", L"b", {});
    EXPECT_EQ(m[L"s"][L"b"].type, kConfigBinary);
    m[L"s"][L"b"].changed = false;
    ConfigSetBinary(m, L"s", L"b", {});
    // Setting an equal, empty blob again does not mark the value as changed.
    EXPECT_FALSE(m[L"s"][L"b"].changed);
    // "now text" is 8 units, so 16 bytes plus the 2 bytes of the closing zero unit gives 18.
    EXPECT_EQ(m[L"s"][L"min"].data.size(), 18u);
}

// The parser must never touch a byte past the body: the body is placed so that
// it ends exactly where an inaccessible page begins, and crafted or random bodies
// are parsed there. A stray read faults the test process.
class GuardedBuffer {
public:
    // Commits 17 pages and makes the last one inaccessible, so the first byte past 16 pages faults
    // on any read. The results of these calls are not checked.
    GuardedBuffer() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        size_ = 16 * page_;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + size_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
    // Copies b so that its last byte sits just before the guard page, and returns where it starts.
    // For an empty vector the returned address is the guard page itself. b must fit into the 16
    // pages.
    const uint8_t* Place(const Bytes& b) {
        uint8_t* at = base_ + size_ - b.size();
        if (!b.empty()) std::memcpy(at, b.data(), b.size());
        return at;
    }
    size_t capacity() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    // page_ is the system page size. size_ is the accessible part, 16 pages.
    size_t page_ = 0, size_ = 0;
};

TEST(ConfigFormat, ParserStaysInsideTheBodyForEveryPrefixAndRandomDamage) {
    GuardedBuffer guard;
    ConfigSectionMap m;
    // Four sections, each with an integer, a text string, an empty string and a blob of 40 to 49
    // bytes, so every element kind appears in the body.
    for (int s = 0; s < 4; ++s) {
        std::wstring section = L"section" + std::to_wstring(s);
        ConfigSetInt(m, section, L"int", s * 1000 - 1);
        ConfigSetString(m, section, L"text", L"value of " + section);
        ConfigSetString(m, section, L"empty", L"");
        ConfigSetBinary(m, section, L"blob", Bytes(size_t(40 + s * 3), uint8_t(s)));
    }
    Bytes body;
    ASSERT_TRUE(EncodeConfigBody(m, &body));
    // Places each body against the guard page and parses it into a throwaway map. Only whether a
    // stray read faults, and the returned success, matter.
    auto readAll = [&](const Bytes& b) {
        ConfigSectionMap out;
        return ParseConfigBody(guard.Place(b), b.size(), &out);
    };
    // Every prefix: parsing stops at the end without reading beyond it.
    for (size_t n = 0; n <= body.size(); ++n) readAll(Bytes(body.begin(), body.begin() + n));
    // Unit counts whose double wraps around to the blob's count, and counts near the limits.
    for (uint32_t units : {0x80000001u, 0x80000000u, 0x7fffffffu, 0xffffffffu}) {
        // Doubling the unit count wraps in 32 bits: 0x80000001 gives 2 (the blob's real size),
        // 0x80000000 gives 0, and both 0x7fffffff and 0xffffffff give 0xfffffffe. Each is paired
        // with these counts and with fixed ones.
        for (uint32_t count : {2u, 0u, units * 2, 0xfffffffeu}) {
            // A string element whose blob always holds just the two bytes 'a', 0, whatever the
            // unit count and the blob count say.
            Bytes name = Concat({{0x02}, Int(int32_t(units)), {0x03}, Int(int32_t(count)), {'a', 0}});
            // The same damaged name is tried as a section name, as a key and as a string value.
            // The trailing zero bytes give the parser more input after the name in the first two.
            readAll(Concat({Int(1), name, Int(1), Str(L"k"), Int(1), Int(1), Bytes(8, 0)}));
            readAll(Concat({Int(1), Str(L"s"), Int(1), name, Int(1), Int(1), Bytes(8, 0)}));
            readAll(Concat({Int(1), Str(L"s"), Int(1), Str(L"k"), Int(2), name}));
        }
    }
    // Random bytes over random positions, and random counts in element headers.
    std::mt19937 random(20261212);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes damaged = body;
        // Between one and four edits, each overwriting one byte at a random position.
        int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) damaged[random() % damaged.size()] = uint8_t(random());
        parsed += readAll(damaged) ? 1 : 0;
    }
    // How many damaged bodies still parse is only recorded, not checked. The test passes as long
    // as no read faults.
    RecordProperty("parsedAfterDamage", parsed);
}

}  // namespace
