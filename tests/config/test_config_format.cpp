// Byte layout of the configuration file and the value rules, in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include "base/Md5.h"
#include "config/ConfigFormat.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Int(int32_t v) {
    uint32_t u = uint32_t(v);
    return {0x01, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}
Bytes Blob(const Bytes& b) { return Concat({{0x03}, Int(int32_t(b.size())), b}); }
Bytes Str(const std::wstring& s) {
    Bytes units;
    for (wchar_t c : s) {
        units.push_back(uint8_t(c));
        units.push_back(uint8_t(c >> 8));
    }
    return Concat({{0x02}, Int(int32_t(s.size())), Blob(units)});
}

ConfigSectionMap Parse(const Bytes& body, bool* ok) {
    ConfigSectionMap m;
    *ok = ParseConfigBody(body.data(), body.size(), &m);
    return m;
}

TEST(ConfigFormat, OneIntegerValueEncodesAsTheDocumentedFortyEightBytesPlusEightPadding) {
    ConfigSectionMap m;
    ASSERT_TRUE(ConfigSetInt(m, L"a", L"b", 1));
    Bytes body;
    ASSERT_TRUE(EncodeConfigBody(m, &body));
    const Bytes expected48 = {
        0x01, 0, 0, 0, 1,                                         // one section
        0x02, 0x01, 0, 0, 0, 1, 0x03, 0x01, 0, 0, 0, 2, 0x61, 0,  // "a"
        0x01, 0, 0, 0, 1,                                         // one value
        0x02, 0x01, 0, 0, 0, 1, 0x03, 0x01, 0, 0, 0, 2, 0x62, 0,  // "b"
        0x01, 0, 0, 0, 1,                                         // type 1
        0x01, 0, 0, 0, 1,                                         // the value
    };
    ASSERT_EQ(expected48.size(), 48u);
    Bytes padded = expected48;
    padded.resize(56, 0);  // already a multiple of 8: eight zero bytes, not none
    EXPECT_EQ(body, padded);

    Bytes file;
    ASSERT_TRUE(EncodeConfigFile(m, &file));
    ASSERT_EQ(file.size(), 33u + 56u);
    const uint8_t magic[8] = {'D', 'r', 'a', 'v', 'i', 'k', 0, 0};
    EXPECT_EQ(0, std::memcmp(file.data(), magic, 8));
    uint8_t digest[16];
    Md5Digest(padded.data(), padded.size(), digest);
    EXPECT_EQ(0, std::memcmp(file.data() + 8, digest, 16));
    EXPECT_EQ(file[24], 0);
    EXPECT_EQ(Bytes(file.begin() + 25, file.begin() + 29), Bytes({0, 0, 0, 1}));    // big-endian version
    EXPECT_EQ(Bytes(file.begin() + 29, file.begin() + 33), Bytes({0x38, 0, 0, 0})); // little-endian length
    EXPECT_EQ(Bytes(file.begin() + 33, file.end()), padded);
}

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
        EXPECT_EQ(padding, 8 - encoded % 8) << n;
        for (size_t i = encoded; i < body.size(); ++i) EXPECT_EQ(body[i], 0);
    }
}

TEST(ConfigFormat, HeaderChecksMagicModeAndVersion) {
    uint8_t zero[16] = {};
    uint8_t header[29];
    EncodeConfigHeader(zero, header);
    EXPECT_EQ(CheckConfigHeader(header), kConfigOk);
    struct Case { size_t offset; uint8_t value; ConfigError error; } cases[] = {
        {0, 'd', kConfigBadMagic}, {6, 1, kConfigBadMagic}, {7, 1, kConfigBadMagic},
        {24, 1, kConfigBadMode},   {28, 2, kConfigBadVersion}, {25, 1, kConfigBadVersion},
    };
    for (const Case& c : cases) {
        uint8_t h[29];
        std::memcpy(h, header, 29);
        h[c.offset] = c.value;
        EXPECT_EQ(CheckConfigHeader(h), c.error) << c.offset;
    }
}

TEST(ConfigFormat, BodyCheckWantsMultipleOfEightAndMatchingDigest) {
    Bytes body(16, 0);
    body[0] = 0x01;
    uint8_t header[29];
    uint8_t digest[16];
    Md5Digest(body.data(), body.size(), digest);
    EncodeConfigHeader(digest, header);
    EXPECT_EQ(CheckConfigBody(header, body.data(), body.size()), kConfigOk);
    EXPECT_EQ(CheckConfigBody(header, body.data(), 12), kConfigBadLength);
    body[15] = 1;
    EXPECT_EQ(CheckConfigBody(header, body.data(), body.size()), kConfigBadDigest);
    EXPECT_EQ(CheckConfigBody(header, body.data(), 0), kConfigOk);  // nothing to digest; the parse fails later
    bool ok = true;
    Parse(Bytes(), &ok);
    EXPECT_FALSE(ok);
}

TEST(ConfigFormat, ParsesStringsUpToFirstZeroUnitAndOddLastByte) {
    // Blob bytes "x\0y\0" with an embedded zero unit, an odd trailing byte, and a
    // declared unit count that is ignored.
    Bytes embedded = Concat({{0x02}, Int(99), Blob({'x', 0, 0, 0, 'y', 0})});
    Bytes odd = Concat({{0x02}, Int(0), Blob({'a', 0, 'b'})});
    Bytes body = Concat({Int(1), Str(L"s"), Int(3), Str(L"e"), Int(2), embedded, Str(L"o"), Int(2), odd, Str(L"z"),
                         Int(2), Concat({{0x02}, Int(5), Blob({})})});
    bool ok = false;
    ConfigSectionMap m = Parse(body, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ConfigGetString(m, L"s", L"e", L"-"), L"x");
    EXPECT_EQ(ConfigGetString(m, L"s", L"o", L"-"), L"ab");
    EXPECT_EQ(ConfigGetString(m, L"s", L"z", L"-"), L"");
}

TEST(ConfigFormat, ParseRulesTable) {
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
    for (const Case& c : cases) {
        bool ok = !c.ok;
        Parse(c.body, &ok);
        EXPECT_EQ(ok, c.ok) << c.what;
    }
    // The wrapping count is negative as a signed number: it gives an empty blob.
    bool ok = false;
    ConfigSectionMap m = Parse(cases[7].body, &ok);
    Bytes bytes = {1};
    EXPECT_TRUE(ConfigGetBinary(m, L"s", L"k", bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(ConfigFormat, LaterDuplicateWinsAndValuesBeforeAFaultStay) {
    Bytes body = Concat({Int(2), Str(L"s"), Int(2), Str(L"k"), Int(1), Int(1), Str(L"k"), Int(1), Int(2), Str(L"t"),
                         Int(1), Str(L"k"), Int(9)});
    bool ok = true;
    ConfigSectionMap m = Parse(body, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"k", 0), 2);
    EXPECT_FALSE(m.at(L"s").at(L"k").changed);
    EXPECT_EQ(m.count(L"t"), 0u);
}

TEST(ConfigFormat, NamesAreOrderedByCodeUnit) {
    ConfigSectionMap m;
    for (const wchar_t* name : {L"ab", L"a", L"B", L"\u00e9", L"\uffff", L"Z"}) ConfigSetInt(m, name, L"k", 1);
    std::vector<std::wstring> order;
    for (const auto& [name, keys] : m) order.emplace_back(name);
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
    EXPECT_EQ(ConfigGetInt(m, L"s", L"digits", 9), 123);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"letters", 9), 0);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"minus", 9), 0);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"space", 9), 0);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"wrap", 9), 1);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"blob", 9), 9);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"missing", 9), 9);
    EXPECT_EQ(ConfigGetInt(m, L"s", L"int", 9), -7);
    EXPECT_EQ(ConfigGetString(m, L"s", L"empty", L"default"), L"");
    EXPECT_EQ(ConfigGetString(m, L"s", L"int", L"default"), L"default");
    EXPECT_EQ(ConfigGetString(m, L"x", L"int", L"default"), L"default");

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
    EXPECT_FALSE(ConfigSetInt(m, L"", L"k", 1));
    EXPECT_FALSE(ConfigSetInt(m, L"s", L"", 1));
    EXPECT_FALSE(ConfigSetString(m, L"", L"k", L"x"));
    ConfigSetBinary(m, L"s", L"", {1});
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
    ConfigSetInt(m, L"s", L"n", 42);
    EXPECT_EQ(m[L"s"][L"n"].type, kConfigString);
    EXPECT_FALSE(m[L"s"][L"n"].changed);
    // A setter may change the type.
    ConfigSetString(m, L"s", L"min", L"now text");
    EXPECT_EQ(m[L"s"][L"min"].type, kConfigString);
    EXPECT_EQ(m[L"s"][L"min"].data, ConfigStringData(L"now text"));

    // An empty string on a missing key is stored.
    ConfigSetString(m, L"s", L"e", L"");
    EXPECT_EQ(m[L"s"][L"e"].data, ConfigBytes({0, 0}));
    EXPECT_TRUE(m[L"s"][L"e"].changed);

    ConfigSetBinary(m, L"s", L"b", {});
    EXPECT_EQ(m[L"s"][L"b"].type, kConfigBinary);
    m[L"s"][L"b"].changed = false;
    ConfigSetBinary(m, L"s", L"b", {});
    EXPECT_FALSE(m[L"s"][L"b"].changed);
    EXPECT_EQ(m[L"s"][L"min"].data.size(), 18u);
}

// The parser must never touch a byte past the body: the body is placed so that
// it ends exactly where an inaccessible page begins, and crafted or random bodies
// are parsed there. A stray read faults the test process.
class GuardedBuffer {
public:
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
    const uint8_t* Place(const Bytes& b) {
        uint8_t* at = base_ + size_ - b.size();
        if (!b.empty()) std::memcpy(at, b.data(), b.size());
        return at;
    }
    size_t capacity() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    size_t page_ = 0, size_ = 0;
};

TEST(ConfigFormat, ParserStaysInsideTheBodyForEveryPrefixAndRandomDamage) {
    GuardedBuffer guard;
    ConfigSectionMap m;
    for (int s = 0; s < 4; ++s) {
        std::wstring section = L"section" + std::to_wstring(s);
        ConfigSetInt(m, section, L"int", s * 1000 - 1);
        ConfigSetString(m, section, L"text", L"value of " + section);
        ConfigSetString(m, section, L"empty", L"");
        ConfigSetBinary(m, section, L"blob", Bytes(size_t(40 + s * 3), uint8_t(s)));
    }
    Bytes body;
    ASSERT_TRUE(EncodeConfigBody(m, &body));
    // Load's index and Save's splice read bodies under the same rules; one
    // change in an existing section and one in a new section make the splice
    // walk values and copy sections alike.
    ConfigSectionMap mine;
    ConfigSetInt(mine, L"section1", L"int", 5);
    ConfigSetString(mine, L"section9", L"new", L"text");
    std::vector<ConfigChange> changes;
    for (const auto& [section, keys] : mine)
        for (const auto& [key, value] : keys) changes.push_back({section, key, &value});
    auto readAll = [&](const Bytes& b) {
        const uint8_t* at = guard.Place(b);
        ConfigSectionMap out;
        bool parsed = ParseConfigBody(at, b.size(), &out);
        std::vector<ConfigSectionSpan> spans;
        bool own = false;
        EXPECT_EQ(IndexConfigBody(at, b.size(), &spans, &own), parsed);
        if (parsed)  // a body that parses can be taken section by section
            for (const ConfigSectionSpan& span : spans) ParseConfigSection(at, b.size(), span, &out);
        ConfigImageBytes spliced;
        SpliceConfigBody(at, b.size(), changes, &spliced, 0);
        if (own) SpliceConfigBody(at, b.size(), changes, &spliced, 0, &spans);
        return parsed;
    };
    // Every prefix: parsing stops at the end without reading beyond it.
    for (size_t n = 0; n <= body.size(); ++n) readAll(Bytes(body.begin(), body.begin() + n));
    // Unit counts whose double wraps around to the blob's count, and counts near the limits.
    for (uint32_t units : {0x80000001u, 0x80000000u, 0x7fffffffu, 0xffffffffu}) {
        for (uint32_t count : {2u, 0u, units * 2, 0xfffffffeu}) {
            Bytes name = Concat({{0x02}, Int(int32_t(units)), {0x03}, Int(int32_t(count)), {'a', 0}});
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
        int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) damaged[random() % damaged.size()] = uint8_t(random());
        parsed += readAll(damaged) ? 1 : 0;
    }
    RecordProperty("parsedAfterDamage", parsed);
}

// Save merges into a flat table instead of a section map; for any file and any
// set of changes both must give the same bytes. Bodies are written out of order
// and with repeated keys too, as another writer might.
TEST(ConfigFormat, FlatTableMergesExactlyLikeTheSectionMap) {
    std::mt19937 random(4242);
    const std::wstring names[] = {L"a", L"ab", L"B", L"set_section", L"\u00e9", L"z"};
    const std::wstring texts[] = {L"", L"42x", L"7", L"abc", std::wstring(L"x\0y", 3), L"4294967297"};
    auto name = [&] { return names[random() % 6]; };
    auto value = [&](Bytes& out) {
        switch (random() % 4) {
        case 0: out = Concat({Int(1), Int(int32_t(random() % 3) + 41)}); break;
        case 1: out = Concat({Int(2), Str(texts[random() % 6])}); break;
        case 2: out = Concat({Int(3), Blob(Bytes(random() % 3, uint8_t(random() % 2)))}); break;
        default: out = Int(0); break;
        }
    };
    for (int round = 0; round < 2000; ++round) {
        // A body of random sections in random order, keys possibly repeated.
        int sections = int(random() % 4);
        Bytes body = Int(sections);
        for (int s = 0; s < sections; ++s) {
            int keys = int(random() % 4);
            body = Concat({body, Str(name()), Int(keys)});
            for (int k = 0; k < keys; ++k) {
                Bytes v;
                value(v);
                body = Concat({body, Str(name()), v});
            }
        }
        body.resize(body.size() + 8 - body.size() % 8, 0);

        std::pmr::monotonic_buffer_resource arena;
        ConfigSectionMap map(&arena);
        ASSERT_TRUE(ParseConfigBody(body.data(), body.size(), &map));
        ConfigFlatTable table;
        ASSERT_TRUE(table.Parse(body.data(), body.size()));

        // Changes to distinct keys, as Save's merge makes them.
        std::set<std::pair<std::wstring, std::wstring>> used;
        std::vector<Bytes> keep;  // binary bytes must outlive the table's Encode
        for (int c = int(random() % 5); c > 0; --c) {
            std::wstring s = name(), k = name();
            if (!used.insert({s, k}).second) continue;
            switch (random() % 3) {
            case 0: {
                int32_t n = int32_t(random() % 3) + 41;
                ConfigSetInt(map, s, k, n);
                table.SetInt(s, k, n);
                break;
            }
            case 1: {
                std::wstring t = ConfigDataText(ConfigStringData(texts[random() % 6]));
                ConfigSetString(map, s, k, t);
                table.SetString(s, k, t);
                break;
            }
            default:
                keep.push_back(Bytes(random() % 3, uint8_t(random() % 2)));
                ConfigSetBinary(map, s, k, keep.back());
                table.SetBinary(s, k, keep.back().data(), keep.back().size());
                break;
            }
        }
        Bytes fromMap, fromTable;
        ASSERT_TRUE(EncodeConfigBody(map, &fromMap));
        ASSERT_TRUE(table.Encode(&fromTable));
        ASSERT_EQ(fromMap, fromTable) << "round " << round;
    }
}

// Load checks a body with IndexConfigBody and parses its sections one by one
// later; for any body, intact or damaged, that must accept exactly what
// ParseConfigBody accepts and store exactly the same values, whatever order
// the sections are taken in. Bodies repeat sections and keys and hold empty
// sections and type-0 values, as another writer's might.
TEST(ConfigFormat, SectionsParsedOneByOneGiveWhatTheWholeParseGives) {
    std::mt19937 random(777);
    const std::wstring names[] = {L"a", L"ab", L"B", L"\u00e9", L"z"};
    auto name = [&] { return names[random() % 5]; };
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        int sections = int(random() % 5);
        Bytes body = Int(sections);
        for (int s = 0; s < sections; ++s) {
            int keys = int(random() % 4);
            body = Concat({body, Str(name()), Int(keys)});
            for (int k = 0; k < keys; ++k) {
                Bytes v;
                switch (random() % 4) {
                case 0: v = Concat({Int(1), Int(int32_t(random() % 3))}); break;
                case 1: v = Concat({Int(2), Str(name())}); break;
                case 2: v = Concat({Int(3), Blob(Bytes(random() % 3, uint8_t(random())))}); break;
                default: v = Int(0); break;
                }
                body = Concat({body, Str(name()), v});
            }
        }
        body.resize(body.size() + 8 - body.size() % 8, 0);
        if (round % 3 == 2) body[random() % body.size()] = uint8_t(random());  // damage some

        ConfigSectionMap whole;
        bool parsed = ParseConfigBody(body.data(), body.size(), &whole);
        std::vector<ConfigSectionSpan> spans;
        ASSERT_EQ(IndexConfigBody(body.data(), body.size(), &spans), parsed) << "round " << round;
        if (!parsed) continue;
        ++accepted;
        // Sections of different names in a random order, one name's spans in list order.
        std::vector<std::wstring> order;
        for (const ConfigSectionSpan& span : spans)
            if (order.empty() || order.back() != span.name) order.push_back(span.name);
        std::shuffle(order.begin(), order.end(), random);
        ConfigSectionMap pieces;
        for (const std::wstring& n : order)
            for (const ConfigSectionSpan& span : spans)
                if (span.name == n) ParseConfigSection(body.data(), body.size(), span, &pieces);
        Bytes fromWhole, fromPieces;
        ASSERT_TRUE(EncodeConfigBody(whole, &fromWhole));
        ASSERT_TRUE(EncodeConfigBody(pieces, &fromPieces));
        ASSERT_EQ(fromPieces, fromWhole) << "round " << round;
        ASSERT_EQ(pieces.size(), whole.size());
    }
    RecordProperty("accepted", accepted);
}

// The digest of a body that shares a prefix with the last one resumes from the
// kept states: it must still be the MD5 of the whole new body.
TEST(ConfigFormat, ResumedBodyDigestIsTheWholeBodyDigest) {
    std::mt19937 random(99);
    const size_t stride = ConfigBodyDigest::kStride;
    Bytes last(5 * stride + 123);
    for (auto& b : last) b = uint8_t(random());
    ConfigBodyDigest digest;
    digest.Compute(last.data(), last.size());
    for (int round = 0; round < 40; ++round) {
        Bytes next = last;
        switch (round % 4) {
        case 0: next[random() % next.size()] ^= 1; break;                            // one byte changed
        case 1: next.insert(next.begin() + ptrdiff_t(random() % next.size()), 7); break;  // longer
        case 2: next.resize(random() % next.size()); break;                         // shorter
        default: next.resize(next.size() + random() % (2 * stride), uint8_t(random())); break;
        }
        ConfigBodyDigest resumed;
        resumed.Compute(next.data(), next.size(), &digest, last.data(), last.size());
        uint8_t expected[16];
        Md5Digest(next.data(), next.size(), expected);
        ASSERT_EQ(0, std::memcmp(resumed.digest(), expected, 16)) << "round " << round;
        // The states carry on: the next body resumes from these.
        digest = resumed;
        last = next;
    }
}

// Save splices changes into a body in the encoder's form instead of merging
// into a flat table; both must give the same bytes, and the splice must take
// every body the encoder writes. Bodies in other forms (out of order, repeated
// keys, type-0 values, odd elements) may be refused, never spliced wrongly.
TEST(ConfigFormat, SpliceGivesWhatTheFlatTableMergeGives) {
    std::mt19937 random(8080);
    // Units with a zero low or high byte, and names that differ only in a later unit.
    const std::wstring names[] = {L"a", L"ab", L"B", L"set", L"\u00ff", L"\u0100", L"zz\u0100x", L"zz\u00ffx"};
    const std::wstring texts[] = {L"", L"42x", L"7", L"abc", std::wstring(L"x\0y", 3), L"4294967338"};
    auto name = [&] { return names[random() % 8]; };
    int spliced = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes body;
        bool encoderForm = round % 4 != 3;
        if (encoderForm) {
            ConfigSectionMap m;
            for (int n = int(random() % 12); n > 0; --n) {
                switch (random() % 3) {
                case 0: ConfigSetInt(m, name(), name(), int32_t(random() % 3) + 41); break;
                case 1: ConfigSetString(m, name(), name(), texts[random() % 6]); break;
                default: ConfigSetBinary(m, name(), name(), Bytes(random() % 3, uint8_t(random() % 2))); break;
                }
            }
            ASSERT_TRUE(EncodeConfigBody(m, &body));
        } else {
            int sections = int(random() % 4);
            body = Int(sections);
            for (int s = 0; s < sections; ++s) {
                int keys = int(random() % 4);
                body = Concat({body, Str(name()), Int(keys)});
                for (int k = 0; k < keys; ++k) {
                    Bytes v;
                    switch (random() % 5) {
                    case 0: v = Concat({Int(1), Int(42)}); break;
                    case 1: v = Concat({Int(2), Str(texts[random() % 6])}); break;
                    case 2: v = Concat({Int(3), Blob(Bytes(random() % 3, 1))}); break;
                    case 3: v = Concat({Int(3), {0x03}, Int(-1)}); break;  // a negative count: an empty blob
                    default: v = Int(0); break;
                    }
                    body = Concat({body, Str(name()), v});
                }
            }
            body.resize(body.size() + 8 - body.size() % 8, 0);
        }

        std::pmr::monotonic_buffer_resource arena;
        ConfigSectionMap mine(&arena);  // holds the changed values, as the store does
        for (int c = int(random() % 5); c >= 0; --c) {
            switch (random() % 3) {
            case 0: ConfigSetInt(mine, name(), name(), int32_t(random() % 3) + 41); break;
            case 1: ConfigSetString(mine, name(), name(), texts[random() % 6]); break;
            default: ConfigSetBinary(mine, name(), name(), Bytes(random() % 3, uint8_t(random() % 2))); break;
            }
        }
        std::vector<ConfigChange> changes;
        for (const auto& [section, keys] : mine)
            for (const auto& [key, value] : keys) changes.push_back({section, key, &value});

        ConfigFlatTable table;
        if (!table.Parse(body.data(), body.size())) continue;
        for (const ConfigChange& c : changes) {
            if (c.value->type == kConfigInt) table.SetInt(c.section, c.key, ConfigGetInt(mine, c.section, c.key, 0));
            else if (c.value->type == kConfigString) table.SetString(c.section, c.key, ConfigDataText(c.value->data));
            else table.SetBinary(c.section, c.key, c.value->data.data(), c.value->data.size());
        }
        Bytes merged;
        ConfigImageBytes out;
        ASSERT_TRUE(table.Encode(&merged, 5));
        std::vector<ConfigSectionSpan> outLayout;
        bool ok = SpliceConfigBody(body.data(), body.size(), changes, &out, 5, nullptr, &outLayout);
        if (encoderForm && body[4] != 0) {  // sections to splice into
            ASSERT_TRUE(ok) << "round " << round;
        }
        if (!ok) continue;
        ++spliced;
        ASSERT_EQ(Bytes(out.begin() + 5, out.end()), Bytes(merged.begin() + 5, merged.end())) << "round " << round;

        // With the sections known from the index, only changed ones are walked: the same bytes.
        std::vector<ConfigSectionSpan> layout;
        bool own = false;
        ASSERT_TRUE(IndexConfigBody(body.data(), body.size(), &layout, &own));
        ASSERT_TRUE(own);
        ConfigImageBytes again;
        ASSERT_TRUE(SpliceConfigBody(body.data(), body.size(), changes, &again, 0, &layout, nullptr));
        ASSERT_EQ(Bytes(again.begin(), again.end()), Bytes(out.begin() + 5, out.end())) << "round " << round;
        // The sections the splice reports for its result are the result's own.
        std::vector<ConfigSectionSpan> indexed;
        ASSERT_TRUE(IndexConfigBody(again.data(), again.size(), &indexed, &own));
        ASSERT_TRUE(own);
        ASSERT_EQ(indexed.size(), outLayout.size());
        for (size_t i = 0; i < indexed.size(); ++i) {
            EXPECT_EQ(indexed[i].name, outLayout[i].name);
            EXPECT_EQ(indexed[i].start, outLayout[i].start);
            EXPECT_EQ(indexed[i].offset, outLayout[i].offset);
            EXPECT_EQ(indexed[i].valueCount, outLayout[i].valueCount);
            EXPECT_EQ(indexed[i].end, outLayout[i].end);
        }
    }
    RecordProperty("spliced", spliced);
}

}  // namespace
