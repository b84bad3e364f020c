// Saves killed at random points: the configuration file always holds the old
// or the new content, on the temporary folder's volume and on another file
// system alike, and the next save clears away what the killed ones left.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include "config/ConfigFile.h"
#include "config/ConfigFormat.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kWaitMs = 60000;
constexpr int kKills = 100;  // per volume
// Mapped by second-drive.sh onto another Linux file system.
const wchar_t kSecondDrive[] = L"R:\\";

// Every value of one generation, in the program's own sections, with a pad
// large enough that a save spends most of its time writing.
ConfigSectionMap GenerationValues(int32_t g) {
    ConfigSectionMap m;
    std::wstring history;
    for (int i = 0; i < 10; ++i)
        history += (i ? L" \"" : L"\"") + std::wstring(L"D:\\images\\disc ") + std::to_wstring(g * 10 + i) + L".iso\"";
    ConfigSetString(m, L"history_section", L"file_list", history);
    ConfigSetInt(m, L"set_section", L"generation", g);
    ConfigSetInt(m, L"set_section", L"persistent", g & 1);
    ConfigSetString(m, L"fd_section", L"fd_initial_dir", L"C:\\images\\" + std::to_wstring(g) + L"\\");
    std::vector<uint8_t> pad(256 * 1024, uint8_t(g));
    std::memcpy(pad.data(), &g, 4);
    ConfigSetBinary(m, L"pad_section", L"pad", pad);
    return m;
}

void Apply(KvConfigFile& store, const ConfigSectionMap& values) {
    for (const auto& [section, keys] : values)
        for (const auto& [key, value] : keys) {
            if (value.type == kConfigInt)
                store.SetInt(section, key, ConfigGetInt(values, section, key, 0));
            else if (value.type == kConfigString)
                store.SetString(section, key, ConfigDataText(value.data));
            else
                store.SetBinary(section, key, value.data);
        }
}

// Args: path, ready event, first generation. Saves one generation after the
// other until it is killed.
DK_CHILD(SaveGenerations) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 3) return 90;
    KvConfigFile store;
    if (!store.Load(args[0])) return 91;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, args[1].c_str());
    SetEvent(ready);
    for (int32_t g = std::stoi(args[2]); g < 1000000; ++g) {
        Apply(store, GenerationValues(g));
        if (!store.Save()) return 93;
    }
    return 0;
}

// The generation the file holds whole, or -1 (with the reason) when it is
// damaged or holds anything else.
int32_t FileGeneration(const std::wstring& path, std::string* why) {
    ConfigSectionMap file;
    ConfigError error = ReadConfigFile(path, &file);
    if (error != kConfigOk) {
        std::wstring text = ConfigErrorText(error);
        *why = std::string(text.begin(), text.end());
        return -1;
    }
    int32_t g = ConfigGetInt(file, L"set_section", L"generation", -1);
    std::vector<uint8_t> got, want;
    EncodeConfigBody(file, &got);
    EncodeConfigBody(GenerationValues(g), &want);
    if (got != want) {
        *why = "values of more than one generation";
        return -1;
    }
    return g;
}

std::set<std::wstring> TempFilesIn(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"DK~*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.insert(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, n);
}

// Kills a saver at random points, many times, checking the file after each kill.
void KillSavesIn(const std::wstring& folder) {
    const std::wstring path = folder + L"DravikCD.dkc";
    const std::set<std::wstring> tempBefore = TempFilesIn(TempFolder());
    {
        KvConfigFile seed;
        ASSERT_TRUE(seed.Load(path));
        Apply(seed, GenerationValues(0));
        ASSERT_TRUE(seed.Save());
    }
    std::mt19937 random(20261213);
    int32_t seen = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        std::wstring readyName =
            L"dktest-killed-save-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(kill);
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        HANDLE saver =
            dktest::StartChild("SaveGenerations", L"\"" + path + L"\" " + readyName + L" " + std::to_wstring(seen + 1));
        ASSERT_TRUE(saver);
        bool started = WaitForSingleObject(ready, kWaitMs) == WAIT_OBJECT_0;
        if (started) Sleep(random() % 40);  // into the middle of some save
        TerminateProcess(saver, 9);
        WaitForSingleObject(saver, kWaitMs);
        DWORD code = 0;
        GetExitCodeProcess(saver, &code);
        CloseHandle(saver);
        CloseHandle(ready);
        ASSERT_TRUE(started) << "kill " << kill << ": the saver did not start";
        ASSERT_EQ(code, 9u) << "kill " << kill << ": the saver ended by itself";
        std::string why;
        int32_t g = FileGeneration(path, &why);
        ASSERT_GE(g, seen) << "kill " << kill << ": " << why;
        seen = g;
    }
    ::testing::Test::RecordProperty("lastGeneration", seen);
    ::testing::Test::RecordProperty("leftoversAfterKills", int(TempFilesIn(folder).size()));

    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    store.SetInt(L"set_section", L"after", 1);
    ASSERT_TRUE(store.Save());
    EXPECT_TRUE(TempFilesIn(folder).empty()) << "leftovers stay after the next save";
    // Saves no longer go through the temporary folder.
    for (const std::wstring& name : TempFilesIn(TempFolder()))
        EXPECT_TRUE(tempBefore.count(name)) << "new in the temporary folder: " << std::string(name.begin(), name.end());
}

TEST(ConfigKilledSaves, FileIsOldOrNewOnTheTemporaryFoldersVolume) {
    dktest::TempDir dir;
    KillSavesIn(dir.path());
}

// A portable install on a removable drive: there the old replacement copied
// across volumes into the file itself.
TEST(ConfigKilledSaves, FileIsOldOrNewOnAnotherFileSystem) {
    if (GetFileAttributesW(kSecondDrive) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no drive R: (config.SecondDrive maps it on a tmpfs; run through CTest)";
    std::wstring folder = std::wstring(kSecondDrive) + L"dktest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetTickCount()) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Another volume is one a file cannot be renamed onto from the temporary folder.
    dktest::TempDir probeDir;
    std::wstring probe = probeDir / L"probe";
    ASSERT_TRUE(dktest::WriteBytes(probe, std::vector<uint8_t>{1}));
    bool moved = MoveFileExW(probe.c_str(), (folder + L"probe").c_str(), 0);
    DWORD error = GetLastError();
    if (moved) {
        dktest::RemoveTree(folder);
        GTEST_SKIP() << "R: lies on the temporary folder's file system";
    }
    ASSERT_EQ(error, DWORD(ERROR_NOT_SAME_DEVICE));
    KillSavesIn(folder);
    dktest::RemoveTree(folder);
}

// A killed save leaves "DK~0.tmp", the name the next save wants first; finding
// it taken, that save removes every temporary file nobody has open. It never
// takes one that is still open (a live saver keeps its own open until it is
// renamed), nor a name that is not the saves' own.
TEST(ConfigKilledSaves, NextSaveRemovesOnlyLeftoversNobodyHasOpen) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    KvConfigFile store;
    ASSERT_TRUE(store.Load(path));
    for (const wchar_t* name : {L"DK~0.tmp", L"DK~1.tmp", L"DK~1A2B.tmp", L"DK~notes.txt", L"DK~note.tmp"})
        ASSERT_TRUE(dktest::WriteBytes(dir / name, std::vector<uint8_t>{1, 2, 3}));
    HANDLE live =
        CreateFileW((dir / L"DK~1.tmp").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    store.SetInt(L"set_section", L"persistent", 0);
    ASSERT_TRUE(store.Save());
    const std::set<std::wstring> notOurs = {L"DK~notes.txt", L"DK~note.tmp"};
    std::set<std::wstring> expected = notOurs;
    expected.insert(L"DK~1.tmp");
    EXPECT_EQ(TempFilesIn(dir.path()), expected);
    CloseHandle(live);

    // The next killed save's leftover brings the closed one away with it.
    ASSERT_TRUE(dktest::WriteBytes(dir / L"DK~0.tmp", std::vector<uint8_t>{1}));
    store.SetInt(L"set_section", L"persistent", 1);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(TempFilesIn(dir.path()), notOurs);
    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    EXPECT_EQ(reader.GetInt(L"set_section", L"persistent", 0), 1);
}

}  // namespace
