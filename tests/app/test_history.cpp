// The image history's list rules and its stored form, through the real
// configuration store and a real file.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ImageHistory.h"
#include "config/ConfigFile.h"

namespace {

// Paths differ only in their number, so Image(3) gives C:\images\disc3.iso and each number is a
// distinct entry.
std::wstring Image(int i) { return L"C:\\images\\disc" + std::to_wstring(i) + L".iso"; }

// Keeps the order of the numbers given, so an expected list is written newest first, the way the
// history holds it.
std::vector<std::wstring> Images(std::initializer_list<int> numbers) {
    std::vector<std::wstring> out;
    for (int i : numbers) out.push_back(Image(i));
    return out;
}

// Each case: the paths added in order, and the list that results.
struct AddCase {
    const char* name;
    std::vector<std::wstring> added;
    std::vector<std::wstring> expected;
};

// Each case starts from an empty history, every Add must succeed, and the whole list is compared.
// Adding 1, 2, 3, 1 moves 1 to the front and gives 1, 3, 2. Re-adding 1 to a full list of 10 down
// to 1 gives 1, 10, ..., 2, so the list keeps ten and loses nothing else.
TEST(ImageHistoryRules, AddKeepsMostRecentFirstUniqueAndAtMostTen) {
    const AddCase cases[] = {
        {"ten distinct images fill the list", Images({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
         Images({10, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
        {"the eleventh drops the oldest", Images({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         Images({11, 10, 9, 8, 7, 6, 5, 4, 3, 2})},
        {"mounting again moves to the front without a duplicate", Images({1, 2, 3, 1}), Images({1, 3, 2})},
        {"re-adding into a full list drops nothing else", Images({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}),
         Images({1, 10, 9, 8, 7, 6, 5, 4, 3, 2})},
        {"a path differing in letter case is its own entry",
         {L"C:\\a.iso", L"c:\\A.ISO"},
         {L"c:\\A.ISO", L"C:\\a.iso"}},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHistory h;
        for (const std::wstring& p : c.added) EXPECT_TRUE(h.Add(p));
        EXPECT_EQ(h.paths, c.expected);
    }
}

// A refused add returns false and leaves the existing entry in place.
TEST(ImageHistoryRules, EmptyPathIsRefused) {
    ImageHistory h;
    h.Add(L"C:\\a.iso");
    EXPECT_FALSE(h.Add(L""));
    EXPECT_EQ(h.paths, std::vector<std::wstring>{L"C:\\a.iso"});
}

// The store is never set here, so Save and Load have nothing to write to or read from.
TEST(ImageHistoryRules, WithoutStoreTheListGrowsInMemoryOnly) {
    ImageHistory h;
    h.Add(L"C:\\a.iso");
    h.Save();  // no store: nothing to write to, and no crash
    h.Load();  // no store: the list in memory stays
    EXPECT_EQ(h.paths, std::vector<std::wstring>{L"C:\\a.iso"});
}

// Writes a list into a fresh configuration file, saves it, and reads it back
// with a second store as the next start of the program would.
class ImageHistoryStore : public testing::Test {
protected:
    // The first store saves and is destroyed inside its own scope before a second store reads the
    // same file. The raw stored text is returned alongside the loaded list.
    std::wstring RoundTrip(const std::vector<std::wstring>& paths, std::vector<std::wstring>* loaded) {
        {
            KvConfigFile config;
            EXPECT_TRUE(config.Load(file_));
            ImageHistory h;
            h.store = &config;
            // Adding in reverse puts paths[0] at the front, so a correct round trip gives back the
            // list in its given order.
            for (auto it = paths.rbegin(); it != paths.rend(); ++it) h.Add(*it);
            h.Save();
            EXPECT_TRUE(config.Save());
        }
        KvConfigFile config;
        EXPECT_TRUE(config.Load(file_));
        ImageHistory h;
        h.store = &config;
        h.Load();
        *loaded = h.paths;
        // The default "<absent>" tells a missing key apart from a key stored as an empty string.
        return config.GetString(L"history_section", L"file_list", L"<absent>");
    }

    dktest::TempDir dir_;
    // This relies on dir_ being declared before file_, so the directory exists when the path is
    // built.
    std::wstring file_ = dir_ / L"DravikCD.dkc";
};

TEST_F(ImageHistoryStore, QuotedPathsWithSpacesSurviveSaveAndLoad) {
    std::vector<std::wstring> paths = {L"C:\\a.iso", L"D:\\My Images\\b c.iso", L"E:\\x\\  two  spaces .nrg"};
    std::vector<std::wstring> loaded;
    std::wstring stored = RoundTrip(paths, &loaded);
    // Each path is quoted and the entries are joined by single spaces; spaces inside a path are
    // kept as they are.
    EXPECT_EQ(stored, L"\"C:\\a.iso\" \"D:\\My Images\\b c.iso\" \"E:\\x\\  two  spaces .nrg\"");
    EXPECT_EQ(loaded, paths);
}

TEST_F(ImageHistoryStore, EmptyListIsStoredAsEmptyString) {
    // The list starts non-empty, so an empty result shows that Load replaced it.
    std::vector<std::wstring> loaded{L"stale"};
    EXPECT_EQ(RoundTrip({}, &loaded), L"");
    EXPECT_TRUE(loaded.empty());
}

TEST_F(ImageHistoryStore, StoredTextsDecode) {
    // The third text mixes an unquoted path with an empty quoted pair and extra spaces; only the
    // path comes back.
    struct Case {
        const wchar_t* stored;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"\"C:\\a b.iso\"", {L"C:\\a b.iso"}},
        {L"\"C:\\a.iso\" \"D:\\My\\b.iso\"", {L"C:\\a.iso", L"D:\\My\\b.iso"}},
        {L"C:\\plain.iso  \"\" ", {L"C:\\plain.iso"}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.stored)));
        {
            KvConfigFile config;
            ASSERT_TRUE(config.Load(file_));
            config.SetString(L"history_section", L"file_list", c.stored);
            ASSERT_TRUE(config.Save());
        }
        KvConfigFile config;
        ASSERT_TRUE(config.Load(file_));
        ImageHistory h;
        h.store = &config;
        h.Load();
        EXPECT_EQ(h.paths, c.expected);
    }
}

TEST_F(ImageHistoryStore, HandEditedListIsBroughtBackToItsRules) {
    // Twelve entries with one repeated: loading keeps the first ten distinct.
    std::wstring text;
    // Twelve quoted entries with 1 repeated. Dropping the second 1 leaves eleven distinct paths,
    // and keeping ten cuts 11. The loaded list stays in stored order, giving 1 to 10.
    for (int i : {1, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) text += L"\"" + Image(i) + L"\" ";
    {
        KvConfigFile config;
        ASSERT_TRUE(config.Load(file_));
        config.SetString(L"history_section", L"file_list", text);
        ASSERT_TRUE(config.Save());
    }
    KvConfigFile config;
    ASSERT_TRUE(config.Load(file_));
    ImageHistory h;
    h.store = &config;
    h.Load();
    EXPECT_EQ(h.paths, Images({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
