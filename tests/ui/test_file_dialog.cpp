// The open-file dialog for real: Wine's shell dialog and the classic dialog
// (chosen through the OS-version override), each answered from a second thread
// by typing a path into its file name box as a user would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <objbase.h>
#include <windows.h>

#include "ModalDriver.h"
#include "TestSupport.h"
#include "base/OsVersion.h"
#include "config/ConfigFile.h"
#include "ui/FileDialog.h"
#include "ui/ResourceModule.h"

namespace {

// A text with embedded NULs, whole.
#define NULS(s) std::wstring(s, sizeof(s) / sizeof(wchar_t) - 1)

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

TEST(FileDialogFilter, BothFormsFromOneText) {
    struct Case {
        std::wstring text;
        std::wstring nulList;
        Pairs pairs;
    } cases[] = {
        {L"", L"", {}},
        {L"Images(*.iso;*.img)|*.iso;*.img|All(*.*)|*.*||",
         NULS(L"Images(*.iso;*.img)\0*.iso;*.img\0All(*.*)\0*.*\0\0\0\0\0"),
         {{L"Images(*.iso;*.img)", L"*.iso;*.img"}, {L"All(*.*)", L"*.*"}}},
        // An unpaired name and text after the last "|" are dropped.
        {L"A|a|B|", NULS(L"A\0a\0B\0\0\0\0"), {{L"A", L"a"}}},
        {L"A|a|tail", NULS(L"A\0a\0tail\0\0\0"), {{L"A", L"a"}}},
        // Empty segments are empty texts.
        {L"||", NULS(L"\0\0\0\0\0"), {{L"", L""}}},
        {L"|x|", NULS(L"\0x\0\0\0\0"), {{L"", L"x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(FilterToNulList(c.text), c.nulList);
        EXPECT_EQ(FilterToPairs(c.text), c.pairs);
    }
}

TEST(FileDialogFolder, FolderRememberedForAChosenPath) {
    dktest::TempDir dir;
    ASSERT_TRUE(CreateDirectoryW((dir / L"sub").c_str(), nullptr));
    ASSERT_TRUE(dktest::WriteBytes(dir / L"disc.iso", "x", 1));
    struct Case {
        std::wstring path;
        std::wstring folder;
    } cases[] = {
        {dir / L"sub", dir / L"sub"},     // a directory is itself
        {dir / L"disc.iso", dir.path()},  // a file: its folder, with the separator
        {dir / L"gone.iso", dir.path()},  // missing file in an existing folder
        {dir / L"gone\\disc.iso", L""},   // missing file in a missing folder
    };
    for (const Case& c : cases) EXPECT_EQ(KvFileDialog::FolderToRemember(c.path), c.folder);
}

TEST(FileDialogClassic, RecordAsTheShellExpectsIt) {
    struct Version {
        unsigned major, minor;
        DWORD size;
    } versions[] = {
        {5, 1, sizeof(OPENFILENAMEW)}, {4, 90, sizeof(OPENFILENAMEW)}, {4, 10, OPENFILENAME_SIZE_VERSION_400W}};
    for (const Version& v : versions) {
        OsVersionInfo info;
        info.valid = true;
        info.major = v.major;
        info.minor = v.minor;
        SetOsVersionOverride(&info);
        KvFileDialogImpl dialog(L"", std::wstring(300, L'n'), L"A|a||");
        const OPENFILENAMEW& r = dialog.record();
        EXPECT_EQ(r.lStructSize, v.size) << v.major << "." << v.minor;
        EXPECT_EQ(r.Flags,
                  DWORD(OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING));
        EXPECT_EQ(r.nMaxFile, DWORD(MAX_PATH));
        EXPECT_EQ(r.nMaxFileTitle, 256u);
        ASSERT_NE(r.lpstrDefExt, nullptr);
        EXPECT_STREQ(r.lpstrDefExt, L"");
        EXPECT_EQ(r.hInstance, ResourceModule());
        EXPECT_NE(r.lpfnHook, nullptr);
        EXPECT_EQ(dialog.GetPathName(), std::wstring(259, L'n')) << "a name too long for the buffer is cut";
    }
    SetOsVersionOverride(nullptr);
}

TEST(FileDialogShell, WithoutTheShellsObjectNothingIsChosen) {
    // A thread that never initialised COM cannot create the shell's dialog.
    int result = 0;
    std::wstring path = L"unset", stored;
    bool created = true;
    std::thread([&] {
        KvConfigFile store;
        store.SetString(L"fd_section", L"fd_initial_dir", L"C:\\");
        KvFileDialog dialog(&store, L"", L"", L"A|a||");
        created = static_cast<KvFileDialogImpl2*>(dialog.impl())->created();
        result = dialog.DoModal(nullptr);
        path = dialog.GetPathName();
        stored = store.GetString(L"fd_section", L"fd_initial_dir", L"");
    }).join();
    EXPECT_FALSE(created);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(path, L"");
    EXPECT_EQ(stored, L"C:\\");
}

// ---- shown and answered ----

// What the user does in the dialog; returns what was seen.
struct Seen {
    bool shown = false;
    std::wstring caption;
    std::vector<std::wstring> fileTypes;  // the lines of the file type box
    int fileTypeSelected = -1;
};

// The file type box: the classic dialog's cmb1, else the shell dialog's combo
// box that is not the file name box.
void ReadFileTypes(HWND dialog, Seen* seen) {
    struct Search {
        HWND nameBox;
        HWND found;
    } search{dktest::FindFileNameBox(dialog), GetDlgItem(dialog, 0x470)};
    if (!search.found)
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                wchar_t cls[16] = {};
                GetClassNameW(child, cls, 16);
                if (std::wstring(cls) == L"ComboBox" && IsWindowVisible(child) && child != s->nameBox &&
                    child != GetParent(s->nameBox)) {
                    s->found = child;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
    if (!search.found) return;
    for (int i = 0; i < SendMessageW(search.found, CB_GETCOUNT, 0, 0); ++i) {
        wchar_t line[128] = {};
        SendMessageW(search.found, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(line));
        seen->fileTypes.push_back(line);
    }
    seen->fileTypeSelected = int(SendMessageW(search.found, CB_GETCURSEL, 0, 0));
}

std::function<void(HWND)> TypeAndConfirm(const std::wstring& text, Seen* seen) {
    return [text, seen](HWND d) {
        if (!d) return;
        seen->shown = true;
        wchar_t caption[128] = {};
        GetWindowTextW(d, caption, 128);
        seen->caption = caption;
        ReadFileTypes(d, seen);
        HWND box = dktest::FindFileNameBox(d);
        if (!box) {
            ADD_FAILURE() << "no file name box";
            dktest::PressButton(d, IDCANCEL);
            return;
        }
        SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        dktest::PressButton(d, IDOK);
    };
}

std::function<void(HWND)> Cancel(Seen* seen) {
    return [seen](HWND d) {
        if (!d) return;
        seen->shown = true;
        dktest::PressButton(d, IDCANCEL);
    };
}

enum class Kind { kShell, kClassic };
void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::kShell ? "shell dialog" : "classic dialog"); }

class FileDialogShown : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        com_ = CoInitialize(nullptr);
        if (GetParam() == Kind::kClassic) {
            OsVersionInfo xp;
            xp.valid = true;
            xp.major = 5;
            xp.minor = 1;
            SetOsVersionOverride(&xp);
        }
        ASSERT_TRUE(dktest::WriteBytes(dir_ / L"disc.iso", "x", 1));
        ASSERT_TRUE(dktest::WriteBytes(dir_ / L"other.iso", "y", 1));
    }
    void TearDown() override {
        SetOsVersionOverride(nullptr);
        if (SUCCEEDED(com_)) CoUninitialize();
    }

    // One request as the program makes it.
    int Ask(KvConfigFile* store, std::function<void(HWND)> user, std::wstring* path) {
        KvFileDialog dialog(store, L"", L"", L"Images(*.iso)|*.iso|All files(*.*)|*.*||");
        if (GetParam() == Kind::kClassic)
            EXPECT_NE(dynamic_cast<KvFileDialogImpl*>(dialog.impl()), nullptr);
        else
            EXPECT_NE(dynamic_cast<KvFileDialogImpl2*>(dialog.impl()), nullptr);
        dialog.SetTitle(L"Choose an image");
        dialog.SetFilterIndex(1);
        dktest::DialogDriver driver(user);
        int result = dialog.DoModal(nullptr);
        driver.Join();
        *path = dialog.GetPathName();
        return result;
    }

    std::wstring Stored(KvConfigFile& store) { return store.GetString(L"fd_section", L"fd_initial_dir", L"<none>"); }

    HRESULT com_ = E_FAIL;
    dktest::TempDir dir_;
};

TEST_P(FileDialogShown, ChosenPathComesBackAndTheNextRequestStartsInItsFolder) {
    KvConfigFile store;
    Seen seen;
    std::wstring path;
    ASSERT_EQ(Ask(&store, TypeAndConfirm(dir_ / L"disc.iso", &seen), &path), 1) << "first use shows the dialog";
    EXPECT_EQ(seen.caption, L"Choose an image");
    EXPECT_EQ(seen.fileTypes, (std::vector<std::wstring>{L"Images(*.iso)", L"All files(*.*)"}));
    EXPECT_EQ(seen.fileTypeSelected, 0);
    EXPECT_EQ(path, dir_ / L"disc.iso");
    EXPECT_EQ(Stored(store), dir_.path());

    // A bare name is taken in the folder the dialog opened in.
    ASSERT_EQ(Ask(&store, TypeAndConfirm(L"other.iso", &seen), &path), 1);
    EXPECT_EQ(path, dir_ / L"other.iso");
}

TEST_P(FileDialogShown, CancelLeavesTheStoredFolder) {
    KvConfigFile store;
    store.SetString(L"fd_section", L"fd_initial_dir", dir_.path());
    Seen seen;
    std::wstring path;
    EXPECT_EQ(Ask(&store, Cancel(&seen), &path), 2);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(path, L"");
    EXPECT_EQ(Stored(store), dir_.path());
}

TEST_P(FileDialogShown, RememberedFolderThatIsGoneIsIgnored) {
    KvConfigFile store;
    std::wstring gone = dir_ / L"gone\\";
    store.SetString(L"fd_section", L"fd_initial_dir", gone);
    Seen seen;
    std::wstring path;
    ASSERT_EQ(Ask(&store, TypeAndConfirm(dir_ / L"disc.iso", &seen), &path), 1);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(path, dir_ / L"disc.iso");
    EXPECT_EQ(Stored(store), dir_.path());
}

// Measured under Wine: every shell dialog leaves one registry key open in the
// process - the common dialog library's list of last-visited folders, opened
// inside Wine's dialog code, not by this program - and the first dialog also
// starts a thread of its own. So the count is taken after a first dialog, and
// one handle per dialog is tolerated; anything beyond that would be ours.
TEST(FileDialogSoak, RepeatedRequestsKeepNoHandlesOfTheirOwn) {
    HRESULT com = CoInitialize(nullptr);
    dktest::TempDir dir;
    ASSERT_TRUE(dktest::WriteBytes(dir / L"disc.iso", "x", 1));
    KvConfigFile store;
    auto request = [&](bool choose) {
        KvFileDialog dialog(&store, L"", L"", L"Images(*.iso)|*.iso||");
        Seen seen;
        dktest::DialogDriver driver(choose ? TypeAndConfirm(dir / L"disc.iso", &seen) : Cancel(&seen));
        int result = dialog.DoModal(nullptr);
        driver.Join();
        return result == 1 && dialog.GetPathName() == dir / L"disc.iso";
    };
    ASSERT_TRUE(request(true));
    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    const DWORD rounds = 6;
    for (DWORD i = 0; i < rounds; ++i) request(i % 2 == 0);
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_LE(after, before + rounds) << "before " << before << ", after " << after;
    if (SUCCEEDED(com)) CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Both, FileDialogShown, testing::Values(Kind::kShell, Kind::kClassic),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::kShell ? "Shell" : "Classic";
                         });

}  // namespace
