// Damaged configuration files: Load refuses every one, never crashes or hangs,
// and a following Save leaves the damaged bytes exactly as they were.
#include <gtest/gtest.h>

#include <random>
#include "base/Md5.h"
#include "config/ConfigFile.h"
#include "config/ConfigFormat.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A valid file with several sections and every value type, written by the store.
Bytes ValidFile(const std::wstring& path) {
    KvConfigFile store;
    store.Load(path);
    store.SetInt(L"set_section", L"persistent", 1);
    store.SetInt(L"set_section", L"autorun", 0);
    store.SetString(L"history_section", L"file_list", L"\"C:\\a.iso\" \"D:\\My\\b.iso\"");
    store.SetString(L"fd_section", L"last_dir", L"C:\\images");
    store.SetString(L"fd_section", L"empty", L"");
    store.SetBinary(L"fd_section", L"place", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    store.SetInt(L"z_section", L"negative", -123456);
    store.Save();
    return dktest::ReadBytes(path);
}

class DamageRig {
public:
    DamageRig() : path_(dir_ / L"DravikCD.dkc") {}
    const std::wstring& path() const { return path_; }

    // Writes the bytes, loads them and tries to save a change over them. Returns
    // what Load said; when it refused the file, the bytes must still be there.
    bool LoadAndSave(const Bytes& file, const std::string& what) {
        EXPECT_TRUE(dktest::WriteBytes(path_, file));
        KvConfigFile store;
        bool loaded = store.Load(path_);
        store.SetInt(L"set_section", L"persistent", 7);
        store.SetString(L"new_section", L"key", L"value");
        bool saved = store.Save();
        if (!loaded) {
            EXPECT_FALSE(saved) << what;
            EXPECT_TRUE(dktest::ReadBytes(path_) == file) << what << ": a damaged file was overwritten";
        }
        return loaded;
    }

private:
    dktest::TempDir dir_;
    std::wstring path_;
};

constexpr uint32_t kSeed = 0x44524156;  // fixed: every run tries the same damage

TEST(ConfigRobustness, EveryTruncationIsRefused) {
    DamageRig rig;
    const Bytes good = ValidFile(rig.path());
    ASSERT_GT(good.size(), 200u);
    for (size_t length = 0; length < good.size(); ++length) {
        bool loaded = rig.LoadAndSave(Bytes(good.begin(), good.begin() + length), "length " + std::to_string(length));
        // Cut right after the header, the file is a valid empty configuration.
        EXPECT_EQ(loaded, length == kConfigHeaderSize) << "length " << length;
    }
    EXPECT_TRUE(rig.LoadAndSave(good, "intact"));
}

// Bytes after the body are not part of the format: a file with a tail is valid,
// and damage that lands only in the tail leaves it valid. Every other position
// belongs to the header, the length or the digest-protected body.
struct Damage {
    Bytes file;
    bool onlyTail;
};

void RunDamage(DamageRig& rig, const Bytes& good, size_t bodyEnd, int count, bool flip) {
    std::mt19937 random(kSeed + (flip ? 1 : 2));
    int refused = 0, tail = 0;
    for (int i = 0; i < count; ++i) {
        Bytes file = good;
        size_t at = random() % file.size();
        if (flip) {
            file[at] ^= uint8_t(1u << (random() % 8));
        } else {
            uint8_t value = uint8_t(random());
            if (value == file[at]) value ^= 0xFF;
            file[at] = value;
        }
        std::string what =
            std::string(flip ? "flip" : "overwrite") + " #" + std::to_string(i) + " at " + std::to_string(at);
        bool loaded = rig.LoadAndSave(file, what);
        if (at >= bodyEnd) {
            EXPECT_TRUE(loaded) << what << " (in the ignored tail)";
            ++tail;
        } else {
            EXPECT_FALSE(loaded) << what;
            ++refused;
        }
    }
    EXPECT_GT(refused, count * 9 / 10);
    EXPECT_GT(tail, 0);
}

TEST(ConfigRobustness, RandomBitFlipsAreRefused) {
    DamageRig rig;
    Bytes good = ValidFile(rig.path());
    size_t bodyEnd = good.size();
    good.insert(good.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3});
    ASSERT_TRUE(rig.LoadAndSave(good, "with tail"));
    RunDamage(rig, good, bodyEnd, 3000, true);
}

TEST(ConfigRobustness, RandomByteOverwritesAreRefused) {
    DamageRig rig;
    Bytes good = ValidFile(rig.path());
    size_t bodyEnd = good.size();
    good.insert(good.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3});
    RunDamage(rig, good, bodyEnd, 3000, false);
}

// Damage behind a recomputed digest reaches the parser itself: the result may be
// either, but Load must come back, and a refused file is never overwritten.
TEST(ConfigRobustness, ResignedBodyDamageReachesTheParserSafely) {
    DamageRig rig;
    const Bytes good = ValidFile(rig.path());
    std::mt19937 random(kSeed + 3);
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes file = good;
        int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits; ++e) {
            size_t at = kConfigBodyOffset + random() % (file.size() - kConfigBodyOffset);
            file[at] = (random() % 2) ? uint8_t(random()) : uint8_t(file[at] ^ (1u << (random() % 8)));
        }
        Md5Digest(file.data() + kConfigBodyOffset, file.size() - kConfigBodyOffset, file.data() + 8);
        refused += rig.LoadAndSave(file, "resigned #" + std::to_string(i)) ? 0 : 1;
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
