// The store on real files: loading, saving, round trips and damaged files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include "base/Md5.h"
#include "config/ConfigFile.h"
#include "config/ConfigFormat.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes HeaderOnly() {
    return {'D', 'r', 'a', 'v', 'i', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

// A complete file around a body, with a correct digest and length.
Bytes FileWithBody(const Bytes& body) {
    uint8_t digest[16] = {};
    if (!body.empty()) Md5Digest(body.data(), body.size(), digest);
    Bytes file(kConfigBodyOffset);
    EncodeConfigHeader(digest, file.data());
    uint32_t n = uint32_t(body.size());
    for (int i = 0; i < 4; ++i) file[29 + i] = uint8_t(n >> (8 * i));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes Int(int32_t v) {
    uint32_t u = uint32_t(v);
    return {0x01, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}
Bytes Str(const std::wstring& s) {
    Bytes b = {0x02};
    Bytes n = Int(int32_t(s.size()));
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0x03);
    n = Int(int32_t(s.size() * 2));
    b.insert(b.end(), n.begin(), n.end());
    for (wchar_t c : s) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    return b;
}
Bytes Padded(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    out.resize(out.size() + 8 - out.size() % 8, 0);
    return out;
}

// The identity of the file now at path: a replaced file gets a new one.
uint64_t FileIdentity(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

TEST(ConfigStore, LoadOfAMissingFileCreatesTheHeaderOnlyFile) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    EXPECT_EQ(dktest::ReadBytes(path), HeaderOnly());
    EXPECT_TRUE(store.Snapshot().empty());
    EXPECT_TRUE(store.loaded());
    EXPECT_EQ(store.path(), path);
}

// Load binds the path even when it cannot create or open the file; Save then
// tries that file and says whether the change reached it, instead of calling
// an unbound store's "nothing to write" a success.
TEST(ConfigStore, LoadThatCannotCreateTheFileStillBindsAndSaveReportsTheFailure) {
    dktest::TempDir dir;
    std::wstring folder = dir / L"later";
    std::wstring path = folder + L"\\DravikCD.dkc";
    KvConfigFile store;
    ConfigError error = kConfigOk;
    EXPECT_FALSE(store.Load(path, &error));  // nothing can be created in a folder that does not exist
    EXPECT_EQ(error, kConfigCannotCreate);
    EXPECT_EQ(store.path(), path);
    EXPECT_FALSE(store.loaded());
    store.SetInt(L"set_section", L"persistent", 1);
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(store.Snapshot()[L"set_section"][L"persistent"].changed);

    // Once the folder exists, the kept change reaches the file.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_TRUE(store.Save());
    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    EXPECT_EQ(reader.GetInt(L"set_section", L"persistent", 0), 1);
}

TEST(ConfigStore, HeaderAndLengthCasesFromRealFiles) {
    Bytes version2 = HeaderOnly();
    version2[28] = 2;
    Bytes mode1 = HeaderOnly();
    mode1[24] = 1;
    Bytes empty33 = HeaderOnly();
    empty33.resize(33, 0);  // body length 0: the digest check passes, the parse fails
    Bytes lengthBeyond = FileWithBody(Padded({Int(0)}));
    lengthBeyond[29] = 16;
    Bytes notMultiple = FileWithBody(Padded({Int(0)}));
    notMultiple[29] = 7;
    Bytes wrongDigest = FileWithBody(Padded({Int(0)}));
    wrongDigest[8] ^= 1;
    Bytes trailing = FileWithBody(Padded({Int(0)}));
    trailing.insert(trailing.end(), {1, 2, 3});  // bytes after the body are ignored
    // No sections, then zeros up to a body of the given size, correctly signed.
    auto bodyOf = [](size_t size) {
        Bytes body = Padded({Int(0)});
        body.resize(size, 0);
        return FileWithBody(body);
    };
    struct Case {
        const char* what;
        Bytes file;
        ConfigError error;
    } cases[] = {
        {"header only", HeaderOnly(), kConfigOk},
        {"empty file", {}, kConfigTooShort},
        {"28 bytes",
         [] {
             Bytes b = HeaderOnly();
             b.pop_back();
             return b;
         }(),
         kConfigTooShort},
        {"30 bytes",
         [] {
             Bytes b = HeaderOnly();
             b.push_back(8);
             return b;
         }(),
         kConfigTooShort},
        {"version 2", version2, kConfigBadVersion},
        {"mode 1", mode1, kConfigBadMode},
        {"33 bytes, length 0", empty33, kConfigBadBody},
        {"length beyond the file", lengthBeyond, kConfigBadLength},
        {"length not a multiple of 8", notMultiple, kConfigBadLength},
        {"digest mismatch", wrongDigest, kConfigBadDigest},
        {"no sections", FileWithBody(Padded({Int(0)})), kConfigOk},
        {"trailing bytes", trailing, kConfigOk},
        {"body of 1 MiB", bodyOf(kConfigMaxBodyBytes), kConfigOk},
        {"body over 1 MiB", bodyOf(kConfigMaxBodyBytes + 8), kConfigBadLength},
        {"3 MiB file", bodyOf(3 * kConfigMaxBodyBytes), kConfigBadLength},
    };
    dktest::TempDir dir;
    for (const Case& c : cases) {
        std::wstring path = dir / L"case.dkc";
        ASSERT_TRUE(dktest::WriteBytes(path, c.file));
        KvConfigFile store;
        ConfigError error = kConfigCannotRead;
        EXPECT_EQ(store.Load(path, &error), c.error == kConfigOk) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(store.path(), path) << c.what;
        ConfigSectionMap read;
        EXPECT_EQ(ReadConfigFile(path, &read), c.error) << c.what;
        EXPECT_EQ(dktest::ReadBytes(path), c.file) << c.what;  // loading never writes
    }
}

TEST(ConfigStore, EveryValueTypeSurvivesSaveAndLoad) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    std::mt19937 random(7);
    // As large as a value can be: the body, with the other values, just under
    // the 1 MiB any file's body is limited to.
    Bytes large(kConfigMaxBodyBytes - 4096 + 5);
    for (uint8_t& b : large) b = uint8_t(random());
    const std::wstring withZero(L"ab\0cd", 5);
    const std::wstring unicode = L"\u4e2d\u6587 \u00e9\U0001F600 C:\\path\\a b.iso";
    {
        KvConfigFile store;
        ASSERT_TRUE(store.Load(path));
        EXPECT_TRUE(store.SetInt(L"set_section", L"persistent", 1));
        EXPECT_TRUE(store.SetInt(L"numbers", L"min", INT_MIN));
        EXPECT_TRUE(store.SetInt(L"numbers", L"max", INT_MAX));
        EXPECT_TRUE(store.SetInt(L"numbers", L"minus one", -1));
        EXPECT_TRUE(store.SetInt(L"numbers", L"zero", 0));
        EXPECT_TRUE(store.SetString(L"texts", L"empty", L""));
        EXPECT_TRUE(store.SetString(L"texts", L"unicode", unicode));
        EXPECT_TRUE(store.SetString(L"texts", L"with zero", withZero));
        EXPECT_TRUE(store.SetString(L"history_section", L"file_list", L"\"C:\\a.iso\" \"D:\\My\\b.iso\""));
        store.SetBinary(L"blobs", L"empty", {});
        store.SetBinary(L"blobs", L"one", {0});
        store.SetBinary(L"blobs", L"large", large);
        ASSERT_TRUE(store.Save());
    }
    KvConfigFile store;
    ConfigError error = kConfigBadBody;
    ASSERT_TRUE(store.Load(path, &error)) << ConfigErrorText(error);
    EXPECT_EQ(store.GetInt(L"set_section", L"persistent", 0), 1);
    EXPECT_EQ(store.GetInt(L"numbers", L"min", 0), INT_MIN);
    EXPECT_EQ(store.GetInt(L"numbers", L"max", 0), INT_MAX);
    EXPECT_EQ(store.GetInt(L"numbers", L"minus one", 0), -1);
    EXPECT_EQ(store.GetInt(L"numbers", L"zero", 5), 0);
    EXPECT_EQ(store.GetString(L"texts", L"empty", L"default"), L"");
    EXPECT_EQ(store.GetString(L"texts", L"unicode", L""), unicode);
    // A string ends at its first zero unit, in memory and in the file alike.
    EXPECT_EQ(store.GetString(L"texts", L"with zero", L""), L"ab");
    EXPECT_EQ(store.GetString(L"history_section", L"file_list", L""), L"\"C:\\a.iso\" \"D:\\My\\b.iso\"");
    Bytes bytes = {1};
    EXPECT_TRUE(store.GetBinary(L"blobs", L"empty", bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(store.GetBinary(L"blobs", L"one", bytes));
    EXPECT_EQ(bytes, Bytes({0}));
    EXPECT_TRUE(store.GetBinary(L"blobs", L"large", bytes));
    EXPECT_TRUE(bytes == large);

    // What is on disk is exactly the encoding of what was loaded.
    Bytes expected;
    ASSERT_TRUE(EncodeConfigFile(store.Snapshot(), &expected));
    EXPECT_TRUE(dktest::ReadBytes(path) == expected);

    // One value more and the body would pass the limit: the save fails and
    // the file stays as it was, readable.
    store.SetBinary(L"blobs", L"more", Bytes(8192, 1));
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(dktest::ReadBytes(path) == expected);
}

TEST(ConfigStore, SaveWithoutRealChangesLeavesTheFileAlone) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    {
        KvConfigFile store;
        ASSERT_TRUE(store.Load(path));
        store.SetInt(L"s", L"k", 5);
        store.SetString(L"s", L"t", L"x");
        ASSERT_TRUE(store.Save());
    }
    Bytes before = dktest::ReadBytes(path);
    uint64_t identity = FileIdentity(path);
    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    EXPECT_TRUE(store.SetInt(L"s", L"k", 5));
    EXPECT_TRUE(store.SetString(L"s", L"t", L"x"));
    store.SetBinary(L"", L"k", {1});
    EXPECT_FALSE(store.SetInt(L"s", L"", 1));
    EXPECT_TRUE(store.Save());
    EXPECT_EQ(FileIdentity(path), identity);
    EXPECT_EQ(dktest::ReadBytes(path), before);

    // A real change replaces the file.
    store.SetInt(L"s", L"k", 6);
    EXPECT_TRUE(store.Save());
    EXPECT_NE(dktest::ReadBytes(path), before);

    // Never loaded: nothing to write, and the flags are cleared.
    KvConfigFile unbound;
    unbound.SetInt(L"s", L"k", 1);
    EXPECT_TRUE(unbound.Save());
    EXPECT_FALSE(unbound.Snapshot()[L"s"][L"k"].changed);
}

TEST(ConfigStore, SavedOrderIsByCodeUnitAndEmptyThingsDisappear) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    // A type 0 value and a section without values, as another writer might leave them.
    ASSERT_TRUE(dktest::WriteBytes(path, FileWithBody(Padded({Int(2), Str(L"empty"), Int(0), Str(L"s"), Int(2),
                                                              Str(L"k"), Int(1), Int(3), Str(L"z"), Int(0)}))));
    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    EXPECT_EQ(store.Snapshot().size(), 1u);
    EXPECT_EQ(store.GetInt(L"s", L"z", -4), -4);
    for (const wchar_t* name : {L"ab", L"a", L"B"}) store.SetInt(name, name, 1);
    ASSERT_TRUE(store.Save());
    Bytes expected = FileWithBody(Padded({Int(4),     Str(L"B"), Int(1),     Str(L"B"), Int(1), Int(1),  //
                                          Str(L"a"),  Int(1),    Str(L"a"),  Int(1),    Int(1),          //
                                          Str(L"ab"), Int(1),    Str(L"ab"), Int(1),    Int(1),          //
                                          Str(L"s"),  Int(1),    Str(L"k"),  Int(1),    Int(3)}));
    EXPECT_EQ(dktest::ReadBytes(path), expected);
}

TEST(ConfigStore, DamagedFileIsNeverOverwrittenAndKeepsWhatParsed) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    // A correct digest over a body that breaks after its first value.
    Bytes damaged = FileWithBody(Padded({Int(1), Str(L"s"), Int(2), Str(L"k"), Int(1), Int(42), Str(L"t"), Int(9)}));
    ASSERT_TRUE(dktest::WriteBytes(path, damaged));
    KvConfigFile store;
    ConfigError error = kConfigOk;
    EXPECT_FALSE(store.Load(path, &error));
    EXPECT_EQ(error, kConfigBadBody);
    EXPECT_EQ(store.GetInt(L"s", L"k", 0), 42);
    store.SetInt(L"s", L"mine", 7);
    EXPECT_FALSE(store.Save());
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(dktest::ReadBytes(path), damaged);
    EXPECT_TRUE(store.Snapshot()[L"s"][L"mine"].changed);

    // Once the damaged file is gone, the kept change reaches a fresh file.
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_TRUE(store.Save());
    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    EXPECT_EQ(reader.GetInt(L"s", L"mine", 0), 7);
    EXPECT_EQ(reader.GetInt(L"s", L"k", 0), 0);  // only changed values are written
}

TEST(ConfigStore, ReloadEmptiesALoadedStoreButNotAFailedOne) {
    dktest::TempDir dir;
    std::wstring good = dir / L"good.dkc", bad = dir / L"bad.dkc";
    ASSERT_TRUE(dktest::WriteBytes(good, FileWithBody(Padded({Int(1), Str(L"g"), Int(1), Str(L"k"), Int(1), Int(1)}))));
    ASSERT_TRUE(dktest::WriteBytes(
        bad, FileWithBody(Padded({Int(1), Str(L"b"), Int(2), Str(L"k"), Int(1), Int(2), Str(L"x")}))));
    KvConfigFile store;
    ASSERT_TRUE(store.Load(good));
    EXPECT_FALSE(store.Load(bad));  // the loaded store was emptied first
    EXPECT_EQ(store.GetInt(L"g", L"k", 0), 0);
    EXPECT_EQ(store.GetInt(L"b", L"k", 0), 2);
    EXPECT_TRUE(store.Load(good));  // after a failed load, what it left stays
    EXPECT_EQ(store.GetInt(L"b", L"k", 0), 2);
    EXPECT_EQ(store.GetInt(L"g", L"k", 0), 1);
}

TEST(ConfigStore, FileInUseByAnotherWriterMakesSaveFailWithoutLoss) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    store.SetInt(L"s", L"k", 1);
    // Another program holds the file open for writing and shares nothing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(store.Save());
    CloseHandle(h);
    EXPECT_TRUE(store.Save());
    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    EXPECT_EQ(reader.GetInt(L"s", L"k", 0), 1);
}

// What a getter sees is the file as it was at Load, whatever happened to the
// file since; sections named twice in the file merge with the later value winning.
TEST(ConfigStore, SectionsUsedLateStillGiveTheFileAsLoaded) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    Bytes original = FileWithBody(
        Padded({Int(3), Str(L"late"), Int(2), Str(L"k"), Int(1), Int(1), Str(L"j"), Int(1), Int(5), Str(L"used"),
                Int(1), Str(L"k"), Int(1), Int(2), Str(L"late"), Int(1), Str(L"k"), Int(1), Int(3)}));
    ASSERT_TRUE(dktest::WriteBytes(path, original));
    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    EXPECT_EQ(store.GetInt(L"used", L"k", 0), 2);

    // Another store rewrites both sections; this store saves a change of its own.
    {
        KvConfigFile other;
        ASSERT_TRUE(other.Load(path));
        other.SetInt(L"late", L"k", 30);
        other.SetInt(L"used", L"k", 20);
        ASSERT_TRUE(other.Save());
    }
    store.SetInt(L"mine", L"k", 9);
    ASSERT_TRUE(store.Save());

    // This store still holds the values it loaded, the later duplicate winning.
    EXPECT_EQ(store.GetInt(L"late", L"k", 0), 3);
    EXPECT_EQ(store.GetInt(L"late", L"j", 0), 5);
    EXPECT_EQ(store.GetInt(L"used", L"k", 0), 2);
    ConfigSectionMap snapshot = store.Snapshot();
    EXPECT_EQ(snapshot.size(), 3u);
    EXPECT_FALSE(snapshot[L"late"][L"k"].changed);

    // The file holds the other store's values and this one's change.
    ConfigSectionMap file;
    ASSERT_EQ(ReadConfigFile(path, &file), kConfigOk);
    EXPECT_EQ(ConfigGetInt(file, L"late", L"k", 0), 30);
    EXPECT_EQ(ConfigGetInt(file, L"used", L"k", 0), 20);
    EXPECT_EQ(ConfigGetInt(file, L"mine", L"k", 0), 9);

    // A setter on a section not used yet compares with the loaded value first.
    KvConfigFile again;
    ASSERT_TRUE(again.Load(path));
    again.SetInt(L"late", L"k", 30);  // the same as in the file: nothing changes
    EXPECT_FALSE(again.Snapshot()[L"late"][L"k"].changed);
}

// One store saving again and again: changes land before, inside and after the
// existing sections and values, and now and then another store rewrites the
// file in between. After every save the file must hold exactly the expected
// values under a valid digest.
TEST(ConfigStore, RepeatedSavesOfOneStoreKeepTheFileExact) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    std::mt19937 random(31337);
    ConfigSectionMap expected;
    auto section = [&] { return L"s" + std::to_wstring(random() % 40); };
    auto key = [&] { return L"k" + std::to_wstring(random() % 200); };
    {
        KvConfigFile seed;
        ASSERT_TRUE(seed.Load(path));
        for (int i = 0; i < 3000; ++i) {
            std::wstring s = section(), k = key();
            std::wstring text = L"value " + std::to_wstring(i);
            seed.SetString(s, k, text);
            ConfigSetString(expected, s, k, text);
        }
        ASSERT_TRUE(seed.Save());
    }
    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    for (int round = 0; round < 40; ++round) {
        for (int c = 1 + int(random() % 4); c > 0; --c) {
            // Names before "s0", between the sections and after the last one.
            std::wstring s =
                random() % 4 == 0 ? (random() % 2 ? L"a" : L"t") + std::to_wstring(random() % 3) : section();
            std::wstring k = key();
            switch (random() % 3) {
            case 0: {
                int32_t n = int32_t(random() % 5);
                store.SetInt(s, k, n);
                ConfigSetInt(expected, s, k, n);
                break;
            }
            case 1: {
                std::wstring text(random() % 40, wchar_t(L'a' + random() % 26));
                store.SetString(s, k, text);
                ConfigSetString(expected, s, k, text);
                break;
            }
            default: {
                Bytes bytes(random() % 300, uint8_t(random()));
                store.SetBinary(s, k, bytes);
                ConfigSetBinary(expected, s, k, bytes);
                break;
            }
            }
        }
        if (round % 10 == 9) {  // another writer in between, on keys this store never sets
            KvConfigFile other;
            ASSERT_TRUE(other.Load(path));
            std::wstring s = section(), k = L"x" + std::to_wstring(random() % 5);
            other.SetInt(s, k, 1000 + round);
            ConfigSetInt(expected, s, k, 1000 + round);
            ASSERT_TRUE(other.Save());
        }
        ASSERT_TRUE(store.Save()) << "round " << round;
        ConfigSectionMap file;
        ASSERT_EQ(ReadConfigFile(path, &file), kConfigOk) << "round " << round;
        Bytes want, got;
        ASSERT_TRUE(EncodeConfigBody(expected, &want));
        ASSERT_TRUE(EncodeConfigBody(file, &got));
        ASSERT_TRUE(got == want) << "round " << round;
    }
}

}  // namespace
