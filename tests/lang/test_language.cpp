// Language module selection, verification and text loading, with real module
// files in a temporary program directory and the real selection file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Version.h"
#include "base/Module.h"
#include "config/ConfigLocation.h"
#include "lang/Language.h"

namespace {

// Full path of a module the build ships in its run directory's lang folder; the tests copy from
// here and never load these files in place.
std::wstring Shipped(const std::wstring& name) { return std::wstring(DK_RUN_DIR) + L"lang\\" + name; }

// Modules built for single cases, next to this test program.
std::wstring TestModule(const std::wstring& name) {
    std::wstring exe = dktest::ThisExecutable();
    // Keeps everything up to and including the last backslash of the test program's path; with no
    // backslash, npos + 1 wraps to 0 and the result is just "testmods\name".
    return exe.substr(0, exe.find_last_of(L'\\') + 1) + L"testmods\\" + name;
}

// Everything after the last backslash or slash; a path with neither comes back whole, because npos
// + 1 is 0.
std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

class LanguageSelection : public ::testing::Test {
protected:
    // The language module is process-wide state, so each test starts by freeing whatever the
    // previous one left loaded and by pinning the system language to 1033, which picks the English
    // module unless a test says otherwise.
    void SetUp() override {
        FreeLanguageModule();
        SetSystemLangIdOverride(1033);
        ASSERT_TRUE(CreateDirectoryW(lang().c_str(), nullptr));
        // The selection file lives in the configuration directory, not in the temporary program
        // directory, so it has to be saved and put back by hand.
        configDirectory_ = GetConfigDirectory(L"", true);
        ASSERT_FALSE(configDirectory_.empty());
        ini_ = configDirectory_ + L"DravikLang.ini";
        // Keep whatever selection file the prefix had and put it back afterwards.
        hadIni_ = GetFileAttributesW(ini_.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (hadIni_) savedIni_ = dktest::ReadBytes(ini_);
        // Every test starts with no configured name, so only the system language and the search
        // decide.
        DeleteFileW(ini_.c_str());
    }

    void TearDown() override {
        // The module, and then the reference library, are freed here, before dir_ is destroyed,
        // because Windows will not delete a file that is loaded as a module.
        FreeLanguageModule();
        SetSystemLangIdOverride(0);
        if (reference_) FreeLibrary(reference_);
        DeleteFileW(ini_.c_str());
        if (hadIni_) dktest::WriteBytes(ini_, savedIni_);
    }

    std::wstring program() const { return dir_.path(); }
    std::wstring lang() const { return dir_.path() + L"lang\\"; }

    // CopyFileW with FALSE overwrites, so a test can put a different module under a name that
    // already exists.
    void Install(const std::wstring& source, const std::wstring& target) {
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE))
            << "copy to " << std::string(target.begin(), target.end());
    }
    void InstallShipped(std::initializer_list<const wchar_t*> names) {
        for (const wchar_t* name : names) Install(Shipped(name), lang() + name);
    }

    // Writes file=value under [language], creating the selection file if it is absent.
    void Configure(const std::wstring& value) {
        ASSERT_TRUE(WritePrivateProfileStringW(L"language", L"file", value.c_str(), ini_.c_str()));
    }

    // Only the file name, so the comparison holds whether the module came from lang or from the
    // program directory.
    std::wstring LoadedName() const { return FileName(LanguageModulePath()); }

    // Loads a module under another name, as the program loads the module whose
    // version the language module must match.
    void LoadReference(const std::wstring& source, const std::wstring& name) {
        // Copied into the program directory and loaded by full path, so the process has a module
        // whose name is exactly name for SelectLanguageModule to look up.
        std::wstring path = program() + name;
        Install(source, path);
        reference_ = LoadLibraryW(path.c_str());
        ASSERT_NE(reference_, nullptr);
    }

    dktest::TempDir dir_;
    std::wstring configDirectory_;
    std::wstring ini_;
    bool hadIni_ = false;
    std::vector<uint8_t> savedIni_;
    HMODULE reference_ = nullptr;
};

TEST_F(LanguageSelection, ConfiguredNameWinsOverSystemLanguage) {
    InstallShipped({L"DravikLang_chs.dll", L"DravikLang_enu.dll", L"DravikLang_cht.dll"});
    // System language 2052 alone would pick the simplified module; the configured name must win,
    // and string 9000 shows which module answered.
    Configure(L"DravikLang_enu.dll");
    SetSystemLangIdOverride(2052);

    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LanguageModulePath(), lang() + L"DravikLang_enu.dll");
    EXPECT_EQ(LoadLangString(9000), L"English");
    EXPECT_NE(LanguageModuleHandle(), nullptr);
}

TEST_F(LanguageSelection, ConfiguredAbsolutePathIsUsedUnchanged) {
    InstallShipped({L"DravikLang_chs.dll"});
    dktest::TempDir elsewhere;
    std::wstring absolute = elsewhere / L"DravikLang_tst.dll";
    Install(TestModule(L"DravikLang_tst.dll"), absolute);
    Configure(absolute);

    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LanguageModulePath(), absolute);
    EXPECT_EQ(LoadLangString(9000), L"Test module");
    // Freed here because a loaded module file would keep elsewhere's destructor from removing it.
    FreeLanguageModule();  // before `elsewhere` goes
}

TEST_F(LanguageSelection, ConfiguredValueIsCutTo259Characters) {
    // A module whose full path is exactly 259 characters, configured with more after it.
    dktest::TempDir elsewhere;
    const std::wstring file = L"\\DravikLang_tst.dll";
    // Pads the directory with 'd' so the whole path is 259 characters: with a 40-character base
    // and the 19-character file part, 259 - 19 - 40 = 200 characters are added.
    std::wstring directory = elsewhere.path() + std::wstring(259 - file.size() - elsewhere.path().size(), L'd');
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    std::wstring path = directory + file;
    ASSERT_EQ(path.size(), 259u);
    Install(TestModule(L"DravikLang_tst.dll"), path);
    InstallShipped({L"DravikLang_enu.dll"});
    // The first 259 characters of this value are exactly path, so the test passes only if the
    // value is cut there and the rest is ignored.
    Configure(path + L"-and-more-text-after-the-cut");

    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LanguageModulePath(), path);
    FreeLanguageModule();
}

TEST_F(LanguageSelection, SystemLanguageChoosesTheModule) {
    InstallShipped({L"DravikLang_chs.dll", L"DravikLang_enu.dll", L"DravikLang_cht.dll"});
    const struct {
        LANGID langId;
        const wchar_t* expected;
    } cases[] = {
        {2052, L"DravikLang_chs.dll"}, {1028, L"DravikLang_cht.dll"}, {1033, L"DravikLang_enu.dll"},
        {1031, L"DravikLang_enu.dll"}, {3076, L"DravikLang_enu.dll"},  // Chinese (Hong Kong) is not one of the two
    };
    // Each case frees the module first: with one loaded, InitLanguage keeps it unless a configured
    // module passes, as the reload test shows.
    for (const auto& c : cases) {
        FreeLanguageModule();
        SetSystemLangIdOverride(c.langId);
        ASSERT_TRUE(InitLanguage(L"", program())) << c.langId;
        EXPECT_EQ(LoadedName(), c.expected) << c.langId;
    }
}

TEST_F(LanguageSelection, MissingSystemChoiceFallsBackToFixedOrder) {
    // Order chs, enu, cht: with the traditional module missing, simplified wins.
    InstallShipped({L"DravikLang_enu.dll", L"DravikLang_chs.dll"});
    // 1028 asks for the traditional module, which is missing, so the fixed order chs, enu, cht
    // gives simplified.
    SetSystemLangIdOverride(1028);
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LoadedName(), L"DravikLang_chs.dll");

    // Freed before deleting, because a loaded module file cannot be deleted; now 2052 asks for the
    // missing simplified module and enu comes before cht.
    FreeLanguageModule();
    ASSERT_TRUE(DeleteFileW((lang() + L"DravikLang_chs.dll").c_str()));
    InstallShipped({L"DravikLang_cht.dll"});
    SetSystemLangIdOverride(2052);
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LoadedName(), L"DravikLang_enu.dll");
}

TEST_F(LanguageSelection, ModuleBesideTheProgramWhenThereIsNoLangDirectory) {
    // The directory SetUp made is still empty, so RemoveDirectoryW succeeds.
    ASSERT_TRUE(RemoveDirectoryW(lang().c_str()));
    Install(Shipped(L"DravikLang_cht.dll"), program() + L"DravikLang_cht.dll");
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LanguageModulePath(), program() + L"DravikLang_cht.dll");
    EXPECT_EQ(LoadLangString(9000), L"繁體中文");
}

TEST_F(LanguageSelection, SearchLoadsAnyModuleInLang) {
    // None of the three preferred names exists, so the module is reached only by searching lang
    // for any candidate.
    Install(TestModule(L"DravikLang_tst.dll"), lang() + L"DravikLang_tst.dll");
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LanguageModulePath(), lang() + L"DravikLang_tst.dll");
    EXPECT_EQ(LoadLangString(9000), L"Test module");
}

TEST_F(LanguageSelection, ModuleWithoutString9000IsNeverLoaded) {
    // Named like the preferred modules, but one lacks string 9000 and one has it empty.
    Install(TestModule(L"DravikLang_nostr.dll"), lang() + L"DravikLang_chs.dll");
    Install(TestModule(L"DravikLang_blank.dll"), lang() + L"DravikLang_enu.dll");
    Configure(L"DravikLang_chs.dll");
    // Both named candidates fail the string check and nothing else exists, so initialisation fails
    // and leaves no handle and an empty path.
    EXPECT_FALSE(InitLanguage(L"", program()));
    EXPECT_EQ(LanguageModuleHandle(), nullptr);
    EXPECT_EQ(LanguageModulePath(), L"");

    // A good module found by the search is taken instead.
    Install(TestModule(L"DravikLang_tst.dll"), lang() + L"DravikLang_zzz.dll");
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LoadedName(), L"DravikLang_zzz.dll");
}

TEST_F(LanguageSelection, NothingLoadableFailsAndTextsShowTheirNumbers) {
    // Three dead ends: a module without string 9000, a directory with a module's name, and a
    // configured file that does not exist.
    Install(TestModule(L"DravikLang_nostr.dll"), lang() + L"DravikLang_nostr.dll");
    ASSERT_TRUE(CreateDirectoryW((lang() + L"DravikLang_dir.dll").c_str(), nullptr));
    Configure(L"DravikLang_missing.dll");
    EXPECT_FALSE(InitLanguage(L"", program()));
    EXPECT_EQ(LanguageModuleHandle(), nullptr);
    // Without a module the texts come from the executable, which has none.
    EXPECT_EQ(LoadLangString(30000), L"30000");
    EXPECT_EQ(LoadLangString(0), L"");
}

TEST_F(LanguageSelection, ReloadKeepsTheModuleUnlessTheConfiguredOnePasses) {
    InstallShipped({L"DravikLang_chs.dll", L"DravikLang_enu.dll", L"DravikLang_cht.dll"});
    ASSERT_TRUE(InitLanguage(L"", program()));
    // Nothing is configured and the system language is 1033 from SetUp.
    ASSERT_EQ(LoadedName(), L"DravikLang_enu.dll");

    // A failing configured name and another system language change nothing.
    Configure(L"DravikLang_missing.dll");
    SetSystemLangIdOverride(2052);
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LoadedName(), L"DravikLang_enu.dll");

    // A configured module that passes replaces the current one at run time.
    HMODULE former = LanguageModuleHandle();
    Configure(L"DravikLang_cht.dll");
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LoadedName(), L"DravikLang_cht.dll");
    EXPECT_EQ(LoadLangString(30005), L"結束");
    // The user interface may still be loading a dialog from the former one.
    EXPECT_NE(FindResourceW(former, MAKEINTRESOURCEW(502), RT_DIALOG), nullptr);
}

TEST_F(LanguageSelection, VersionMustMatchTheNamedModule) {
    Install(TestModule(L"DravikLang_v26.dll"), lang() + L"DravikLang_v26.dll");
    Install(TestModule(L"DravikLang_v251.dll"), lang() + L"DravikLang_v251.dll");
    InstallShipped({L"DravikLang_enu.dll"});
    // Called once only for its side effect on the search directories; the module it loads is freed
    // right after.
    ASSERT_TRUE(InitLanguage(L"", program()));  // sets the directories; enu by system language
    FreeLanguageModule();

    LoadReference(TestModule(L"DravikLang_v25.dll"), L"DravikRef.dll");  // version 2.5.0.0
    ASSERT_TRUE(SelectLanguageModule(L"DravikRef.dll"));
    // enu (1.0) and v26 (2.6) are refused; 2.5.1.7 matches in major and minor.
    EXPECT_EQ(LoadedName(), L"DravikLang_v251.dll");

    EXPECT_TRUE(VerifyLanguageModule(L"DravikLang_v251.dll"));
    EXPECT_FALSE(VerifyLanguageModule(L"DravikLang_v26.dll"));
    EXPECT_FALSE(VerifyLanguageModule(L"DravikLang_enu.dll"));

    // A named module that is not loaded disables the comparison.
    FreeLanguageModule();
    // No module of this name is loaded, so versions are not compared and the system language picks
    // enu again.
    ASSERT_TRUE(SelectLanguageModule(L"DravikNotLoaded.dll"));
    EXPECT_EQ(LoadedName(), L"DravikLang_enu.dll");
    EXPECT_TRUE(VerifyLanguageModule(L"DravikLang_v26.dll"));

    // A named module without a version resource fails every candidate.
    FreeLanguageModule();
    std::wstring self = FileName(dktest::ThisExecutable());
    // The test program has no version resource, so no candidate can match it and selection fails.
    EXPECT_FALSE(SelectLanguageModule(self));
    EXPECT_FALSE(VerifyLanguageModule(L"DravikLang_enu.dll"));
}

// Resolution looks in lang first and then in the program directory; a name found in neither still
// resolves to the program directory; absolute and UNC paths come back unchanged; an empty name
// stays empty.
TEST_F(LanguageSelection, ResolvePrefersLangThenTheProgramDirectory) {
    Install(TestModule(L"DravikLang_tst.dll"), lang() + L"DravikLang_both.dll");
    Install(TestModule(L"DravikLang_tst.dll"), program() + L"DravikLang_both.dll");
    Install(TestModule(L"DravikLang_tst.dll"), program() + L"DravikLang_beside.dll");
    Install(TestModule(L"DravikLang_tst.dll"), lang() + L"DravikLang_inlang.dll");
    ASSERT_TRUE(InitLanguage(L"", program()));
    const struct {
        std::wstring name, expected;
    } cases[] = {
        {L"DravikLang_both.dll", lang() + L"DravikLang_both.dll"},
        {L"DravikLang_inlang.dll", lang() + L"DravikLang_inlang.dll"},
        {L"DravikLang_beside.dll", program() + L"DravikLang_beside.dll"},
        {L"DravikLang_none.dll", program() + L"DravikLang_none.dll"},
        {L"C:\\some\\where.dll", L"C:\\some\\where.dll"},
        {L"\\\\server\\share\\x.dll", L"\\\\server\\share\\x.dll"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveLanguageModulePath(c.name), c.expected) << std::string(c.name.begin(), c.name.end());
    }
    EXPECT_FALSE(VerifyLanguageModule(L""));
    EXPECT_FALSE(VerifyLanguageModule(L"DravikLang_none.dll"));
    // lang() is a directory, so it fails even though it exists.
    EXPECT_FALSE(VerifyLanguageModule(lang()));  // a directory
    std::wstring path;
    EXPECT_FALSE(TryLanguageModule(L"", &path));
    // The resolved path is written through the pointer and names the copy beside the program.
    EXPECT_TRUE(TryLanguageModule(L"DravikLang_beside.dll", &path));
    EXPECT_EQ(path, program() + L"DravikLang_beside.dll");
}

// String tables hold 16 strings per block, numbered id / 16 + 1: 12345 is in block 772, which is
// absent, so its digits come back; 30047 is in block 1878, which exists without that id, so the
// text is empty; 9001 is in block 563, beside 9000.
TEST_F(LanguageSelection, LoadLangStringOutcomes) {
    InstallShipped({L"DravikLang_enu.dll"});
    ASSERT_TRUE(InitLanguage(L"", program()));
    EXPECT_EQ(LoadLangString(0), L"");
    EXPECT_EQ(LoadLangString(30000), L"Dravik Virtual Drive");  // a text
    EXPECT_EQ(LoadLangString(12345), L"12345");                 // its block 772 is absent
    // 4000000000 is above INT_MAX and must print as unsigned digits, not as a negative number.
    EXPECT_EQ(LoadLangString(4000000000u), L"4000000000");      // unsigned digits
    EXPECT_EQ(LoadLangString(30047), L"");                      // block 1878 is there, the id is not
    EXPECT_EQ(LoadLangString(9001), L"");                       // block 563 holds only 9000
}

// Every text the program uses, in every shipped module: none may be missing.
TEST(LanguageModules, EveryTextIsPresentInEveryModule) {
    // 39 ids: 9000, 10002 and 30000 through 30036.
    std::vector<UINT> ids = {9000, 10002};
    for (UINT id = 30000; id <= 30036; ++id) ids.push_back(id);
    for (const wchar_t* name : {L"DravikLang_enu.dll", L"DravikLang_chs.dll", L"DravikLang_cht.dll"}) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        // A program directory holding only this module: whatever the rule, it is the one.
        dktest::TempDir program;
        ASSERT_TRUE(CreateDirectoryW((program / L"lang").c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(Shipped(name).c_str(), (program / L"lang\\" + name).c_str(), FALSE));
        FreeLanguageModule();
        ASSERT_TRUE(InitLanguage(L"", program.path()));
        ASSERT_EQ(FileName(LanguageModulePath()), name);
        for (UINT id : ids) {
            std::wstring text = LoadLangString(id);
            EXPECT_FALSE(text.empty()) << id;
            // A text equal to its own number means the lookup found nothing.
            EXPECT_NE(text, std::to_wstring(id)) << id;
        }
        // Balloon titles and the tooltip fit the notification fields.
        for (UINT id : {30015u, 30016u, 30017u, 30018u, 30022u, 30028u, 30029u, 30034u, 30000u})
            EXPECT_LE(LoadLangString(id).size(), 63u) << id;
        // Balloon texts fit theirs.
        for (UINT id : {30019u, 30023u, 30024u, 30025u, 30030u, 30031u, 30036u})
            EXPECT_LE(LoadLangString(id).size(), 255u) << id;
        FreeLanguageModule();
    }
}

// Resource type 5 is RT_DIALOG; loading as a data file maps the resources without running the
// module's code.
TEST(LanguageModules, CarryBothDialogsAndTheProgramVersion) {
    for (const wchar_t* name : {L"DravikLang_enu.dll", L"DravikLang_chs.dll", L"DravikLang_cht.dll"}) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        HMODULE module = LoadLibraryExW(Shipped(name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(501), MAKEINTRESOURCEW(5)), nullptr);
        EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(502), MAKEINTRESOURCEW(5)), nullptr);
        FreeLibrary(module);
        uint16_t version[4] = {};
        // The version is read from the file on disk, so it works after the handle has been freed.
        ASSERT_TRUE(GetFileVersion(Shipped(name), version));
        EXPECT_EQ(version[0], DK_VERSION_MAJOR);
        EXPECT_EQ(version[1], DK_VERSION_MINOR);
    }
}

// ---- the failure message, shown by a child and read back from its window

DK_CHILD(language_failure) {
    // The child takes the language id from its first argument and returns 0 once the message box
    // has been dismissed.
    SetSystemLangIdOverride(LANGID(_wtoi(dktest::ChildArgs().at(0).c_str())));
    ShowStartupLanguageFailure();
    return 0;
}

struct FoundBox {
    DWORD processId = 0;
    HWND window = nullptr;
};

// Matches a visible top-level window titled "Dravik" owned by the child; returning FALSE stops the
// enumeration at the first match.
BOOL CALLBACK FindBox(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<FoundBox*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (pid == found->processId && std::wstring(title) == L"Dravik" && IsWindowVisible(window)) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

// Collects the text of every control in the box, so the message can be found among them whatever
// control holds it.
BOOL CALLBACK CollectTexts(HWND child, LPARAM param) {
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(text);
    return TRUE;
}

TEST(LanguageFailure, MessageFollowsTheSystemLanguage) {
    const struct {
        const wchar_t* langId;
        const wchar_t* text;
    } cases[] = {
        {L"2052", L"加载语言文件失败，请重新安装Dravik软件！"},
        {L"1028", L"加載語言檔案失敗，請重新安裝Dravik軟體！"},
        {L"1033", L"Lang language module failed, Please reinstall Dravik!"},
        {L"1031", L"Lang language module failed, Please reinstall Dravik!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.langId, c.langId + wcslen(c.langId)));
        HANDLE child = dktest::StartChild("language_failure", c.langId);
        ASSERT_NE(child, nullptr);
        FoundBox found;
        found.processId = GetProcessId(child);
        // Up to 300 attempts, 50 ms apart, gives the child about 15 seconds to show its box.
        for (int i = 0; i < 300 && !found.window; ++i) {
            EnumWindows(FindBox, reinterpret_cast<LPARAM>(&found));
            if (!found.window) Sleep(50);
        }
        std::vector<std::wstring> texts;
        if (found.window) {
            EnumChildWindows(found.window, CollectTexts, reinterpret_cast<LPARAM>(&texts));
            // Pressing OK by message lets the child return from the box and exit.
            PostMessageW(found.window, WM_COMMAND, IDOK, 0);
        }
        bool ended = WaitForSingleObject(child, 15000) == WAIT_OBJECT_0;
        // A child still running after 15 seconds is killed, so no box is left behind for the next
        // case.
        if (!ended) TerminateProcess(child, 1);
        CloseHandle(child);
        // Asserted only after the child has ended and its handle is closed, so a failure leaks no
        // process.
        ASSERT_NE(found.window, nullptr) << "no message box appeared";
        EXPECT_TRUE(ended);
        EXPECT_NE(std::find(texts.begin(), texts.end(), std::wstring(c.text)), texts.end());
    }
}

}  // namespace
