// Every command of the two tray menus carried out on a built menu, against
// the real application object and the emulated driver library: drives are
// really unmounted, history entries really mounted, settings really written to
// the Run value and the configuration file.
#include "WorkflowsFixture.h"

#include "TestImages.h"
#include "base/Module.h"
#include "driver/StartWithWindows.h"
#include "ui/TrayMenus.h"
#include "Environment.h"

namespace {

// The Run value as the system holds it; "<absent>" when there is none.
std::wstring RunValue() {
    std::wstring value;
    return dktest::ReadRunValue(&value) ? value : L"<absent>";
}

int StoredPersistent() {
    KvConfigFile stored;
    if (!stored.Load(ConfigFilePath())) return -1;
    return stored.GetInt(L"set_section", L"persistent", -1);
}

// The exit dialog's answer, and what it was given.
int g_exitAnswer = IDOK;
int g_exitAsked = 0;
bool g_exitEventFresh = false;  // an auto-reset event, not signalled yet

int AnswerExit(HANDLE done) {
    ++g_exitAsked;
    g_exitEventFresh = done && WaitForSingleObject(done, 0) == WAIT_TIMEOUT && SetEvent(done) &&
                       WaitForSingleObject(done, 0) == WAIT_OBJECT_0 && WaitForSingleObject(done, 0) == WAIT_TIMEOUT;
    return g_exitAnswer;
}

class TrayCommands : public Workflows {
protected:
    void SetUp() override {
        Workflows::SetUp();
        previousExit_ = SetExitDialogFunction(&AnswerExit);
        g_exitAsked = 0;
    }
    void TearDown() override {
        SetExitDialogFunction(previousExit_);
        Workflows::TearDown();
    }

    DravikCDTray& tray() { return app_->tray(); }

    // What the user sees at a right click, then the choice.
    void ChooseFromMainMenu(int command) {
        tray().ClearMainMenu();
        tray().BuildMainMenu();
        tray().FillMainMenu();
        tray().RunMainCommand(command);
    }
    void ChooseFromQuickMenu(int command) {
        ASSERT_TRUE(tray().BuildDriveMenu());
        tray().RunDriveCommand(command);
    }

    ExitDialogFunction previousExit_ = nullptr;
};

TEST_F(TrayCommands, UnmountCommandsReallyUnmount) {
    const std::wstring a = Image(L"a.iso"), b = Image(L"b.iso"), c = Image(L"c.iso");
    struct Case {
        const char* what;
        bool quickMenu;
        int command;
        std::vector<std::wstring> left;  // mounted afterwards
    } cases[] = {
        {"main: unmount drive 1", false, 10013, {a, c}}, {"main: unmount drive 0", false, 10003, {b, c}},
        {"main: unmount all", false, 1003, {}},          {"main: unmount all of another count", false, 1002, {a, b, c}},
        {"quick: unmount drive 2", true, 102, {a, b}},   {"quick: unmount all", true, 9, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        ASSERT_TRUE(emulation_.Reset());
        app_->RefreshDriveList();
        MountAll({a, b, c});
        if (t.quickMenu)
            ChooseFromQuickMenu(t.command);
        else
            ChooseFromMainMenu(t.command);
        for (const std::wstring& image : {a, b, c}) {
            bool left = std::find(t.left.begin(), t.left.end(), image) != t.left.end();
            EXPECT_EQ(emulation_.IsMounted(image), left);
        }
        EXPECT_EQ(DrivePaths(), t.left);
    }
}

// The archiver item of each drive, as the library reports the image's format.
TEST_F(TrayCommands, ArchiverItemFollowsTheLibrarysFormatType) {
    const std::wstring iso = Image(L"plain.iso");
    const std::wstring mdf = Image(L"data.mdf");  // plain sectors too, but a descriptor's data file
    const std::wstring raw = dir_ / L"raw.iso";
    ASSERT_TRUE(dktest::WriteBytes(raw, testimages::RawIso()));
    MountAll({iso, mdf, raw});
    ASSERT_EQ(app_->driverOperator()->GetImageFormatType(mdf), 1);
    ASSERT_EQ(app_->driverOperator()->GetImageFormatType(raw), 2);
    tray().BuildMainMenu();
    tray().FillMainMenu();
    auto greyed = [this](int command) {
        UINT state = GetMenuState(tray().mainMenu(), UINT(command), MF_BYCOMMAND);
        EXPECT_NE(state, UINT(-1)) << command;
        return (state & MF_GRAYED) != 0;
    };
    EXPECT_FALSE(greyed(10002)) << "ISO 9660 named .iso";
    EXPECT_TRUE(greyed(10012)) << "ISO 9660 named .mdf";
    EXPECT_TRUE(greyed(10022)) << "raw sectors";
}

TEST_F(TrayCommands, ACommandForADriveThatWentMeanwhileDoesNothing) {
    const std::wstring a = Image(L"a.iso"), b = Image(L"b.iso"), c = Image(L"c.iso");
    for (bool quickMenu : {false, true}) {
        SCOPED_TRACE(quickMenu ? "quick menu" : "main menu");
        ASSERT_TRUE(emulation_.Reset());
        app_->RefreshDriveList();
        MountAll({a, b, c});
        if (quickMenu) {
            ASSERT_TRUE(tray().BuildDriveMenu());
        } else {
            tray().BuildMainMenu();
            tray().FillMainMenu();
        }

        // While the menu is open, b goes (another program unmounts it) and a
        // refresh on the listener thread renumbers the rest: c is drive 1 now.
        ASSERT_EQ(emulation_.Unload(b), 0);
        ASSERT_TRUE(app_->RefreshDriveList());
        ASSERT_EQ(app_->Drives()[1].imagePath, c);

        // "Unmount b" (drive 1 when shown) must not reach c.
        if (quickMenu)
            tray().RunDriveCommand(101);
        else
            tray().RunMainCommand(10013);
        EXPECT_TRUE(emulation_.IsMounted(c));
        EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{a, c}));

        // "Unmount c" (drive 2 when shown) reaches c under its new number.
        if (quickMenu)
            tray().RunDriveCommand(102);
        else
            tray().RunMainCommand(10023);
        EXPECT_FALSE(emulation_.IsMounted(c));
        EXPECT_TRUE(emulation_.IsMounted(a));
        EXPECT_EQ(DrivePaths(), std::vector<std::wstring>{a});
    }
}

TEST_F(TrayCommands, HistoryEntryIsReallyMounted) {
    const std::wstring a = Image(L"a.iso"), b = Image(L"b.iso"), c = Image(L"c.iso");
    MountAll({a, b});
    app_->UnmountAll(false);
    ASSERT_EQ(app_->HistoryPaths(), (std::vector<std::wstring>{b, a}));

    tray().ClearMainMenu();
    tray().BuildMainMenu();
    tray().FillMainMenu();
    // A mount handed over meanwhile puts c in front of the history; the entry
    // chosen is still the one whose name the menu showed.
    ASSERT_TRUE(app_->MountImageFile(c, 0));
    tray().RunMainCommand(2001);
    EXPECT_TRUE(emulation_.IsMounted(a));
    EXPECT_FALSE(emulation_.IsMounted(b));
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{c, a}));
    EXPECT_EQ(app_->HistoryPaths(), (std::vector<std::wstring>{a, c, b}));

    // An entry whose file is gone: the balloon says so, nothing is mounted.
    ASSERT_TRUE(DeleteFileW(b.c_str()));
    ClearCalls();
    ChooseFromMainMenu(2002);
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{30028, b}}));
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{c, a}));
}

TEST_F(TrayCommands, ClearHistoryEmptiesTheListAndTheFile) {
    MountAll({Image(L"a.iso"), Image(L"b.iso")});
    ChooseFromMainMenu(10);
    EXPECT_TRUE(app_->HistoryPaths().empty());
    KvConfigFile stored;
    ASSERT_TRUE(stored.Load(ConfigFilePath()));
    EXPECT_EQ(stored.GetString(L"history_section", L"file_list", L"<absent>"), L"");
}

TEST_F(TrayCommands, SettingsToggleTheirCheckMarksIntoTheFileAndTheRunValue) {
    // Persistent: on by default; each choice flips the check mark as shown.
    ASSERT_TRUE(app_->persistent());
    ChooseFromMainMenu(7);
    EXPECT_FALSE(app_->persistent());
    EXPECT_EQ(StoredPersistent(), 0);
    ChooseFromMainMenu(7);
    EXPECT_TRUE(app_->persistent());
    EXPECT_EQ(StoredPersistent(), 1);

    // Start with Windows: the registry value is the truth the check mark shows.
    const std::wstring expected = GetModuleFilePath(L"DravikCD.exe");
    const bool wasEnabled = IsStartWithWindowsEnabled();
    SetStartWithWindows(false);
    ChooseFromMainMenu(8);
    EXPECT_EQ(RunValue(), expected);
    ChooseFromMainMenu(8);
    EXPECT_EQ(RunValue(), L"<absent>");
    SetStartWithWindows(wasEnabled);
}

TEST_F(TrayCommands, MountAndChangeImageAskForAnImage) {
    const std::wstring a = Image(L"a.iso"), b = Image(L"b.iso");
    openImage_.answer = a;
    ChooseFromMainMenu(2);
    EXPECT_EQ(openImage_.asked, 1);
    EXPECT_TRUE(emulation_.IsMounted(a));
    ASSERT_EQ(DrivePaths(), std::vector<std::wstring>{a});
    const char letter = app_->Drives()[0].letter;

    openImage_.answer = b;
    ChooseFromMainMenu(10001);
    EXPECT_EQ(openImage_.asked, 2);
    EXPECT_FALSE(emulation_.IsMounted(a));
    EXPECT_TRUE(emulation_.IsMounted(b));
    ASSERT_EQ(DrivePaths(), std::vector<std::wstring>{b});
    EXPECT_EQ(app_->Drives()[0].letter, letter) << "the new image goes into the same drive";
}

TEST_F(TrayCommands, OpenInArchiverHandsTheImageOver) {
    // The archiver stand-in beside the program, found through the suite's
    // install path; it records the request it decoded.
    std::wstring runDir = DK_RUN_DIR;
    runDir.pop_back();
    wchar_t previous[MAX_PATH + 1] = {};
    DWORD bytes = sizeof(previous) - sizeof(wchar_t);
    const bool hadPath = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", L"Path", RRF_RT_REG_SZ, nullptr,
                                      previous, &bytes) == ERROR_SUCCESS;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", L"Path", REG_SZ, runDir.c_str(),
                              DWORD((runDir.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\DravikEmu\\Archiver");

    const std::wstring image = Image(L"for archiver.iso");
    MountAll({image});
    ChooseFromMainMenu(10002);
    wchar_t files[1024] = {};
    bytes = sizeof(files) - sizeof(wchar_t);
    EXPECT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\DravikEmu\\Archiver", L"Files", RRF_RT_ANY, nullptr, files, &bytes),
        ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(files), image);

    if (hadPath)
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", L"Path", REG_SZ, previous,
                        DWORD((wcslen(previous) + 1) * sizeof(wchar_t)));
    else
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", L"Path");
}

TEST_F(TrayCommands, ExitAsksAndEndsTheTrayUnlessCancelled) {
    ASSERT_TRUE(tray().AddTrayIcon());
    HWND window = tray().window();

    g_exitAnswer = IDCANCEL;
    ChooseFromMainMenu(6);
    EXPECT_EQ(g_exitAsked, 1);
    EXPECT_TRUE(g_exitEventFresh) << "an auto-reset event, not signalled";
    EXPECT_TRUE(IsWindow(window)) << "cancel keeps the program running";

    g_exitAnswer = IDOK;
    ChooseFromMainMenu(6);
    EXPECT_EQ(g_exitAsked, 2);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(tray().window(), nullptr);
    MSG msg;
    bool quit = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) quit = quit || msg.message == WM_QUIT;
    EXPECT_TRUE(quit) << "the message loop ends";
}

TEST_F(TrayCommands, DismissedMenusAndInertItemsDoNothing) {
    const std::wstring a = Image(L"a.iso");
    MountAll({a});
    app_->UnmountAll(false);
    MountAll({a});
    const std::wstring config = [] {
        std::vector<uint8_t> b = dktest::ReadBytes(ConfigFilePath());
        return std::wstring(b.begin(), b.end());
    }();
    const std::wstring run = RunValue();

    // 0: dismissed. The rest name nothing this menu holds: the greyed
    // placeholders, a drive action past the last digit used, a history index
    // past the end, and the renderer's check-mark id.
    for (int command : {0, 1, 11, 102, 104, 10004, 10009, 10010, 2001, 1000, -5}) ChooseFromMainMenu(command);
    for (int command : {0, 99, 101, 103, 1001}) ChooseFromQuickMenu(command);

    EXPECT_TRUE(emulation_.IsMounted(a));
    EXPECT_EQ(DrivePaths(), std::vector<std::wstring>{a});
    EXPECT_EQ(app_->HistoryPaths(), std::vector<std::wstring>{a});
    EXPECT_TRUE(app_->persistent());
    EXPECT_EQ(RunValue(), run);
    std::vector<uint8_t> after = dktest::ReadBytes(ConfigFilePath());
    EXPECT_EQ(std::wstring(after.begin(), after.end()), config);
    EXPECT_TRUE(Balloons().empty());
    EXPECT_EQ(g_exitAsked, 0);
    EXPECT_EQ(openImage_.asked, 0);
}

}  // namespace
