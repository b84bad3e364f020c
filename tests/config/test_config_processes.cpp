// Several processes sharing one configuration file.
#include <gtest/gtest.h>

#include <string>
#include "config/ConfigFile.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kWaitMs = 60000;

HANDLE NamedEvent(const std::wstring& name) { return CreateEventW(nullptr, TRUE, FALSE, name.c_str()); }

std::wstring UniqueName(const wchar_t* what) {
    return L"dktest-config-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount());
}

// Args: path, event prefix, then pairs of key and text stored in section "s"
// after the go signal. Loads, reports "loaded", waits for "go", sets, saves.
DK_CHILD(LoadWaitSetSave) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 2) return 90;
    KvConfigFile store;
    if (!store.Load(args[0])) return 91;
    HANDLE loaded = NamedEvent(args[1] + L"-loaded");
    HANDLE go = NamedEvent(args[1] + L"-go");
    SetEvent(loaded);
    if (WaitForSingleObject(go, kWaitMs) != WAIT_OBJECT_0) return 92;
    for (size_t i = 2; i + 1 < args.size(); i += 2) store.SetString(L"s", args[i], args[i + 1]);
    int code = store.Save() ? 0 : 93;
    CloseHandle(loaded);
    CloseHandle(go);
    return code;
}

// Args: path, start event, section, rounds. Waits for the start signal, then
// each round sets one new key and saves at once.
DK_CHILD(SaveRounds) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 4) return 90;
    HANDLE start = NamedEvent(args[1]);
    if (WaitForSingleObject(start, kWaitMs) != WAIT_OBJECT_0) return 92;
    KvConfigFile store;
    if (!store.Load(args[0])) return 91;
    int rounds = std::stoi(args[3]);
    for (int i = 0; i < rounds; ++i) {
        store.SetInt(args[2], L"k" + std::to_wstring(i), i);
        if (!store.Save()) return 93;
    }
    CloseHandle(start);
    return 0;
}

int WaitExit(HANDLE process) {
    DWORD code = 999;
    if (WaitForSingleObject(process, kWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        code = 998;
    } else {
        GetExitCodeProcess(process, &code);
    }
    CloseHandle(process);
    return int(code);
}

TEST(ConfigProcesses, TwoWritersMergeAndTheLaterSaveWins) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    {
        KvConfigFile seed;
        ASSERT_TRUE(seed.Load(path));
        seed.SetString(L"s", L"both", L"seed");
        seed.SetString(L"s", L"untouched", L"seed");
        ASSERT_TRUE(seed.Save());
    }
    // This process loads too and saves last, after both children.
    KvConfigFile mine;
    ASSERT_TRUE(mine.Load(path));

    std::wstring a = UniqueName(L"a"), b = UniqueName(L"b");
    HANDLE aLoaded = NamedEvent(a + L"-loaded"), aGo = NamedEvent(a + L"-go");
    HANDLE bLoaded = NamedEvent(b + L"-loaded"), bGo = NamedEvent(b + L"-go");
    HANDLE pa = dktest::StartChild("LoadWaitSetSave", L"\"" + path + L"\" " + a + L" onlyA fromA both fromA");
    HANDLE pb = dktest::StartChild("LoadWaitSetSave", L"\"" + path + L"\" " + b + L" onlyB fromB both fromB");
    ASSERT_TRUE(pa && pb);
    // Both have loaded before either saves.
    EXPECT_EQ(WaitForSingleObject(aLoaded, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(bLoaded, kWaitMs), WAIT_OBJECT_0);
    SetEvent(aGo);
    EXPECT_EQ(WaitExit(pa), 0);
    SetEvent(bGo);
    EXPECT_EQ(WaitExit(pb), 0);
    for (HANDLE h : {aLoaded, aGo, bLoaded, bGo}) CloseHandle(h);

    mine.SetString(L"s", L"onlyMine", L"fromMe");
    ASSERT_TRUE(mine.Save());

    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    EXPECT_EQ(reader.GetString(L"s", L"onlyA", L""), L"fromA");  // added after B and I loaded: survives
    EXPECT_EQ(reader.GetString(L"s", L"onlyB", L""), L"fromB");
    EXPECT_EQ(reader.GetString(L"s", L"both", L""), L"fromB");  // the later save wins
    EXPECT_EQ(reader.GetString(L"s", L"untouched", L""), L"seed");
    EXPECT_EQ(reader.GetString(L"s", L"onlyMine", L""), L"fromMe");
    // My store's memory does not take in the others' values.
    EXPECT_EQ(mine.GetString(L"s", L"onlyA", L"absent"), L"absent");
}

// Saves that run at the same time in several processes must not lose each
// other's values: the re-read, merge and replacement form one step under the
// file mutex.
TEST(ConfigProcesses, ConcurrentSaversLoseNothing) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    constexpr int kWriters = 4, kRounds = 25;
    std::wstring startName = UniqueName(L"start");
    HANDLE start = NamedEvent(startName);
    std::vector<HANDLE> children;
    for (int i = 0; i < kWriters; ++i) {
        HANDLE p = dktest::StartChild("SaveRounds", L"\"" + path + L"\" " + startName + L" writer" +
                                                        std::to_wstring(i) + L" " + std::to_wstring(kRounds));
        ASSERT_TRUE(p);
        children.push_back(p);
    }
    Sleep(300);  // let them all reach the start line; correctness does not depend on it
    SetEvent(start);
    for (HANDLE p : children) EXPECT_EQ(WaitExit(p), 0);
    CloseHandle(start);

    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(reader.GetInt(L"writer" + std::to_wstring(w), L"k" + std::to_wstring(i), -1), i)
                << "writer " << w << " round " << i;
}

}  // namespace
