// The tray menus as built: real menus read back with GetMenuItemInfoW, one
// table per scenario, from a host that hands out fixed drives and history.
// The commands are carried out against the real application and driver
// library in tests/app/test_tray_commands.cpp.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>
#include <windows.h>
#include "TestSupport.h"
#include "lang/Language.h"
#include "ui/NotifyIcon.h"
#include "ui/Tray.h"
#include "FakeTrayHost.h"
#include "ui/TrayMenus.h"

namespace {

// One menu position as read back. A popup has id -1; a separator id 0 and no text.
struct Item {
    int id;
    std::wstring text;
    bool greyed = false;
    bool checked = false;
    bool operator==(const Item& o) const {
        return id == o.id && text == o.text && greyed == o.greyed && checked == o.checked;
    }
};
constexpr int kPopup = -1;

// googletest finds this PrintTo through argument-dependent lookup, so failure messages show Items
// readably. The stream is narrow, so each character above 127 is printed as '?'.
void PrintTo(const Item& item, std::ostream* os) {
    *os << "{" << item.id << ", \"";
    for (wchar_t c : item.text) *os << (c < 128 ? char(c) : '?');
    *os << "\"" << (item.greyed ? ", greyed" : "") << (item.checked ? ", checked" : "") << "}";
}

// A separator reads back with id 0, empty text and neither flag set, so this value compares equal
// to any separator ReadMenu returns.
Item Separator() { return {0, L""}; }
Item Popup(const std::wstring& text) { return {kPopup, text}; }
// The expected text comes from the loaded language module by string id, so the tables hold no
// literal labels; the check mark always starts clear.
Item Text(int id, UINT textId, bool greyed = false) { return {id, LoadLangString(textId), greyed}; }

// Reads every position by index (the TRUE argument to GetMenuItemInfoW) and asks for type, id,
// state, submenu and string in one call.
std::vector<Item> ReadMenu(HMENU menu) {
    std::vector<Item> items;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        // The buffer is zeroed so that an item with no string, such as a separator, reads as empty
        // text; longer texts come back cut to the buffer.
        wchar_t text[300] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = ARRAYSIZE(text);
        // EXPECT rather than ASSERT because googletest's ASSERT needs a void function; a failed
        // read still appends an item, so the item count stays right.
        EXPECT_TRUE(GetMenuItemInfoW(menu, UINT(i), TRUE, &info)) << "position " << i;
        Item item;
        // Any item with a submenu reads as kPopup, whatever wID the menu holds.
        item.id = info.hSubMenu ? kPopup : int(info.wID);
        item.text = text;
        item.greyed = (info.fState & MFS_GRAYED) != 0;
        if (info.fType & MFT_SEPARATOR) {
            // Wine reports separators greyed, Windows does not; neither can be chosen.
            item.id = 0;
            item.greyed = false;
        }
        item.checked = (info.fState & MFS_CHECKED) != 0;
        items.push_back(item);
    }
    return items;
}

// GetSubMenu gives null where there is no popup; GetMenuItemCount then returns -1, the loop never
// runs, and the result is empty.
std::vector<Item> ReadPopup(HMENU menu, int position) { return ReadMenu(GetSubMenu(menu, position)); }

// A drive popup's items for drive number n.
std::vector<Item> DriveItems(int n, bool archiver, bool changeImage = true) {
    // Each drive owns a block of ten ids: open, change image, archiver, eject. For example, n = 1
    // gives 10010 to 10013. Change image is greyed when changeImage is false, and the archiver
    // item is greyed when archiver is false.
    const int base = 10000 + 10 * n;
    return {Text(base, 30007), Text(base + 1, 30008, !changeImage),
            Separator(),       Text(base + 2, 30009, !archiver),
            Separator(),       Text(base + 3, 30010)};
}

// A letter no drive of this system uses, so its volume label can't be read;
// skip passes over that many such letters first.
char UnusedLetter(int skip = 0) {
    // Bit 0 of the mask is A:. The search runs from Y: down to D:, and the post-decrement lets
    // skip = 1 pass the first free letter and return the second. It returns 0 when too few letters
    // are free.
    DWORD used = GetLogicalDrives();
    for (char c = 'Y'; c >= 'D'; --c)
        if (!(used & (1u << (c - 'A'))) && skip-- == 0) return c;
    return 0;
}

// host_ is declared before tray_, so the tray, which keeps &host_, is built after the host and
// destroyed before it.
class TrayMenus : public testing::Test {
protected:
    // The language module is loaded once per suite. Each test checks the result in SetUp, so a
    // missing module fails every test with a clear message.
    static void SetUpTestSuite() { languageLoaded_ = InitLanguage(L"", DK_RUN_DIR); }
    void SetUp() override { ASSERT_TRUE(languageLoaded_) << "language module in the run directory"; }

    // Expected quick-menu text: string 30035, then "(E:)" for 'E', then the label, with nothing
    // between them.
    std::wstring Eject(char letter, const std::wstring& label) {
        return LoadLangString(30035) + L"(" + wchar_t(letter) + L":)" + label;
    }

    static bool languageLoaded_;
    FakeTrayHost host_;
    DravikCDTray tray_{&host_};
};
bool TrayMenus::languageLoaded_ = false;

// All four combinations of the two settings are covered. Each pass clears and rebuilds the menu,
// so the check marks show the host's current flags and not those of a previous build.
TEST_F(TrayMenus, MainMenuHasItsFixedItemsAndTheSettingsCheckMarks) {
    struct Case {
        bool persistent, startWithWindows;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        host_.persistent = c.persistent;
        host_.startWithWindows = c.startWithWindows;
        tray_.ClearMainMenu();
        tray_.BuildMainMenu();
        HMENU menu = tray_.mainMenu();
        ASSERT_TRUE(IsMenu(menu));
        EXPECT_EQ(ReadMenu(menu),
                  (std::vector<Item>{Text(2, 30001), Separator(), Popup(LoadLangString(30002)),
                                     Popup(LoadLangString(30003)), Popup(LoadLangString(30004)), Text(6, 30005)}));
        // The settings popup at position 3 holds ids 7 and 8; their check marks mirror
        // host_.persistent and host_.startWithWindows.
        Item persistent = Text(7, 30011), autorun = Text(8, 30012);
        persistent.checked = c.persistent;
        autorun.checked = c.startWithWindows;
        EXPECT_EQ(ReadPopup(menu, 3), (std::vector<Item>{persistent, autorun}));
        EXPECT_TRUE(ReadPopup(menu, 2).empty()) << "filled later";
        EXPECT_TRUE(ReadPopup(menu, 4).empty()) << "filled later";
    }
    // A rebuild destroys the menu it replaces.
    HMENU old = tray_.mainMenu();
    tray_.ClearMainMenu();
    EXPECT_FALSE(IsMenu(old));
    EXPECT_EQ(tray_.mainMenu(), nullptr);
}

TEST_F(TrayMenus, TwoDrivesNewestFirstInBothMenus) {
    // Both letters are unused on this system, so neither label can be read and the eject items
    // show the 30032 placeholder.
    const char none = UnusedLetter(), other = UnusedLetter(1);
    ASSERT_NE(other, 0);
    host_.AddDrive(none, L"C:\\images\\first.iso");
    host_.AddDrive(other, L"C:\\images\\second.iso");
    // Format type 1 with a non-.mdf name is the case that enables the archiver item.
    host_.formatTypes[L"C:\\images\\first.iso"] = 1;
    host_.formatTypes[L"C:\\images\\second.iso"] = 1;
    tray_.BuildMainMenu();
    tray_.FillMainMenu();
    HMENU drives = GetSubMenu(tray_.mainMenu(), 2);
    const std::wstring first = std::wstring(L"(") + wchar_t(none) + L":)first.iso";
    const std::wstring second = std::wstring(L"(") + wchar_t(other) + L":)second.iso";
    // The drive added last is listed first, so the popup at position 0 uses drive number 1's ids.
    // The closing item's id is 1002 here with two drives, 1001 with one drive, and 1003 with
    // three.
    EXPECT_EQ(ReadMenu(drives), (std::vector<Item>{Popup(second), Popup(first), Separator(), Text(1002, 30006)}));
    EXPECT_EQ(ReadPopup(drives, 0), DriveItems(1, true));
    EXPECT_EQ(ReadPopup(drives, 1), DriveItems(0, true));

    ASSERT_TRUE(tray_.BuildDriveMenu());
    const std::wstring noLabel = LoadLangString(30032);
    // The quick menu gives each eject item 100 plus the drive number, newest first: 101 for the
    // second drive, then 100 for the first.
    EXPECT_EQ(
        ReadMenu(tray_.driveMenu()),
        (std::vector<Item>{Text(9, 30006), Separator(), {101, Eject(other, noLabel)}, {100, Eject(none, noLabel)}}));
}

TEST_F(TrayMenus, ArchiverItemFollowsFormatTypeAndExtension) {
    struct Case {
        const wchar_t* image;
        int formatType;
        bool enabled;
    } cases[] = {
        {L"C:\\d\\disc.mdf", 1, false},  // Media Descriptor data: the archiver wants the descriptor
        {L"C:\\d\\disc.MDF", 1, false}, {L"C:\\d\\disc.iso", 1, true},  {L"C:\\d\\disc.iso", 2, false},  // raw sectors
        {L"C:\\d\\disc.iso", 5, false}, {L"C:\\d\\disc.iso", 0, false},  // unknown, or the library lacks
                                                                         // GetImageFormatType
        {L"C:\\d\\disc.udf", 1, true},
    };
    for (const Case& c : cases) {
        // Clearing the drives keeps the single drive at number 0, so its popup always holds ids
        // 10000 to 10003.
        host_.drives.clear();
        host_.AddDrive('E', c.image);
        host_.formatTypes[c.image] = c.formatType;
        tray_.BuildMainMenu();
        tray_.FillMainMenu();
        EXPECT_EQ(ReadPopup(GetSubMenu(tray_.mainMenu(), 2), 0), DriveItems(0, c.enabled));
    }
}

// By this table, the result is true only for format type 1 with an extension other than .mdf in
// any case. Only the last path part counts: "C:\x.mdf\a.iso" is browsable and "C:\x.iso\a" is not.
TEST_F(TrayMenus, BrowsableImageRule) {
    struct Case {
        const wchar_t* path;
        int formatType;
        bool browsable;
    } cases[] = {
        {L"C:\\a.iso", 1, true},     {L"C:\\a.iso", 2, false}, {L"C:\\a.mdf", 1, false},
        {L"C:\\a.Mdf", 1, false},    {L"C:\\a", 1, false},     // no extension counts as ".mdf"
        {L"C:\\a.m", 1, false},      {L"C:\\a.md", 1, false},  // the beginning of ".mdf"
        {L"C:\\a.mdfx", 1, false},   {L"C:\\a.mds", 1, true},  {L"C:\\x.mdf\\a.iso", 1, true},
        {L"C:\\x.iso\\a", 1, false}, {L"a.img", 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DravikCDTray::IsBrowsableImage(c.path, c.formatType), c.browsable)
            << std::string(c.path, c.path + wcslen(c.path)) << " type " << c.formatType;
}

TEST_F(TrayMenus, HistoryEntriesEachFollowedByASeparatorThenClear) {
    host_.history = {L"C:\\images\\one.iso", L"D:\\two.iso", L"C:\\a b\\three.mdf"};
    tray_.BuildMainMenu();
    tray_.FillMainMenu();
    // History ids are 2000 plus the entry's index, each entry shows only its file name, and id 10
    // clears the list.
    EXPECT_EQ(ReadPopup(tray_.mainMenu(), 4), (std::vector<Item>{{2000, L"one.iso"},
                                                                 Separator(),
                                                                 {2001, L"two.iso"},
                                                                 Separator(),
                                                                 {2002, L"three.mdf"},
                                                                 Separator(),
                                                                 Text(10, 30013)}));
}

TEST_F(TrayMenus, EmptyListsShowGreyedPlaceholders) {
    tray_.BuildMainMenu();
    tray_.FillMainMenu();
    // With no drives, the drives popup and the quick menu hold the same two greyed items, ids 102
    // and 104.
    const std::vector<Item> noDrives = {Text(102, 30033, true), Separator(), Text(104, 30006, true)};
    EXPECT_EQ(ReadPopup(tray_.mainMenu(), 2), noDrives);
    EXPECT_EQ(ReadPopup(tray_.mainMenu(), 4),
              (std::vector<Item>{Text(11, 30033, true), Separator(), Text(10, 30013, true)}));
    ASSERT_TRUE(tray_.BuildDriveMenu());
    EXPECT_EQ(ReadMenu(tray_.driveMenu()), noDrives);
}

TEST_F(TrayMenus, DriveWithoutLetter) {
    // Letter 0 marks a drive without a letter. Its popup text is the bare file name, and its eject
    // text drops the "(X:)" part.
    host_.AddDrive(0, L"C:\\images\\loose.iso");
    tray_.BuildMainMenu();
    tray_.FillMainMenu();
    EXPECT_EQ(ReadMenu(GetSubMenu(tray_.mainMenu(), 2)),
              (std::vector<Item>{Popup(L"loose.iso"), Separator(), Text(1001, 30006)}));
    ASSERT_TRUE(tray_.BuildDriveMenu());
    EXPECT_EQ(ReadMenu(tray_.driveMenu()),
              (std::vector<Item>{Text(9, 30006), Separator(), {100, LoadLangString(30035) + LoadLangString(30032)}}));
}

TEST_F(TrayMenus, UnreadableDriveListEmptiesTheDrivesPopupAndTheQuickMenu) {
    host_.AddDrive('E', L"C:\\images\\a.iso");
    host_.history = {L"C:\\images\\a.iso"};
    host_.refreshOk = false;
    tray_.BuildMainMenu();
    tray_.FillMainMenu();
    EXPECT_TRUE(ReadPopup(tray_.mainMenu(), 2).empty());
    // The history popup still has three items: one entry, a separator and the clear item.
    EXPECT_EQ(ReadPopup(tray_.mainMenu(), 4).size(), 3u) << "the history is shown all the same";
    EXPECT_FALSE(tray_.BuildDriveMenu());
    // The quick menu is still created but left empty when the list can't be read.
    EXPECT_EQ(GetMenuItemCount(tray_.driveMenu()), 0);
}

TEST_F(TrayMenus, ChangeImageIsGreyedWhileAMountRuns) {
    host_.AddDrive('E', L"C:\\images\\a.iso");
    host_.busy = true;
    tray_.BuildMainMenu();
    tray_.FillMainMenu();
    // With busy set, change image is greyed. No format type is given for the image, so the
    // archiver item is expected greyed as well.
    EXPECT_EQ(ReadPopup(GetSubMenu(tray_.mainMenu(), 2), 0), DriveItems(0, false, false));
}

TEST_F(TrayMenus, EjectItemShowsTheVolumeLabelTheSystemReports) {
    // C: exists in every Wine prefix and on every Windows; its label, empty or
    // not, replaces the placeholder.
    wchar_t label[260] = {};
    // Only the volume name is requested; the serial number, limits, flags and file system name are
    // all passed as null.
    ASSERT_TRUE(GetVolumeInformationW(L"C:\\", label, 260, nullptr, nullptr, nullptr, nullptr, 0));
    DriveRecord drive;
    drive.letter = 'C';
    drive.imagePath = L"C:\\a.iso";
    EXPECT_EQ(tray_.MakeEjectItemText(drive), Eject('C', label));
    drive.letter = UnusedLetter();
    EXPECT_EQ(tray_.MakeEjectItemText(drive), Eject(drive.letter, LoadLangString(30032)));
}

TEST_F(TrayMenus, LabelsWiderThanTheScreenAreShortenedWithAnEllipsis) {
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    HDC dc = CreateCompatibleDC(nullptr);
    // Measures text with DT_CALCRECT in the memory DC's default font; this is the width compared
    // against the screen.
    auto width = [dc](const std::wstring& text) {
        RECT r = {0, 0, 0, 0};
        DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CALCRECT);
        return int(r.right - r.left);
    };

    EXPECT_EQ(tray_.FitMenuText(L""), L"");
    EXPECT_EQ(tray_.FitMenuText(L"short name.iso"), L"short name.iso");

    std::wstring words;  // many words, far wider than any screen
    // Words are appended until the string reaches at least 400 characters.
    for (int i = 0; words.size() < 400; ++i) words += L"word" + std::to_wstring(i) + L" ";
    ASSERT_GT(width(words), screen);
    std::wstring fitted = tray_.FitMenuText(words);
    EXPECT_LE(fitted.size(), DravikCDTray::kMaxLabel);
    EXPECT_LE(width(fitted), screen);
    EXPECT_NE(fitted.find(L"..."), std::wstring::npos) << "the cut is marked";
    // The first ten characters must survive the cut.
    EXPECT_EQ(fitted.compare(0, 10, words, 0, 10), 0) << "the start is kept";

    // A label that fits the screen may still be too long for the menu's buffer.
    std::wstring narrow(300, L'i');
    if (width(narrow) <= screen) {
        // Here the cut is made only for length: 259 characters, with no ellipsis added.
        EXPECT_EQ(tray_.FitMenuText(narrow), std::wstring(259, L'i'));
    }

    // The same rule for drive labels and history entries.
    DriveRecord drive;
    drive.letter = 'E';
    drive.imagePath = L"C:\\" + words + L".iso";
    // A drive label built from the same long text must fit the screen too.
    EXPECT_LE(width(tray_.MakeDriveItemText(drive)), screen);
    host_.history = {drive.imagePath};
    tray_.BuildMainMenu();
    tray_.FillMainMenu();
    std::vector<Item> history = ReadPopup(tray_.mainMenu(), 4);
    ASSERT_FALSE(history.empty());
    EXPECT_LE(history[0].text.size(), DravikCDTray::kMaxLabel);
    EXPECT_LE(width(history[0].text), screen);
    DeleteDC(dc);
}

// Which workflow each command reaches, with what. The workflows themselves run
// against the real application in tests/app/test_tray_commands.cpp.
TEST_F(TrayMenus, EachCommandReachesItsWorkflow) {
    host_.AddDrive('E', L"C:\\a.iso");
    host_.AddDrive(0, L"");  // a drive without an image
    host_.AddDrive('G', L"C:\\c.iso");
    host_.history = {L"C:\\h0.iso", L"C:\\h1.iso"};
    host_.persistent = false;
    host_.startWithWindows = true;
    using Calls = std::vector<std::wstring>;
    struct Case {
        bool quickMenu;
        int command;
        Calls calls;
    } cases[] = {
        {false, 0, {}},
        {false, 2, {L"Mount"}},
        {false, 7, {L"Persistent 1"}},        // unchecked: switch on
        {false, 8, {L"StartWithWindows 0"}},  // checked: switch off
        {false, 10000, {L"OpenDrive E"}},
        {false, 10001, {L"ChangeImage C:\\a.iso"}},
        {false, 10002, {L"OpenInArchiver C:\\a.iso"}},
        {false, 10003, {L"UnmountDrive 0"}},
        {false, 10010, {}},  // no image: nothing to open, change or hand over
        {false, 10011, {}},
        {false, 10012, {}},
        {false, 10013, {L"UnmountDrive 1"}},
        {false, 10023, {L"UnmountDrive 2"}},
        {false, 10024, {}},
        {false, 10030, {}},
        {false, 1003, {L"UnmountAll"}},
        {false, 1002, {}},
        {false, 2000, {L"MountImage C:\\h0.iso"}},
        {false, 2001, {L"MountImage C:\\h1.iso"}},
        {false, 2002, {}},
        {false, 10, {L"ClearHistory"}},
        {false, 11, {}},
        {false, 102, {}},
        {false, 104, {}},
        {true, 0, {}},
        {true, 9, {L"UnmountAll"}},
        {true, 100, {L"UnmountDrive 0"}},
        {true, 102, {L"UnmountDrive 2"}},
        {true, 103, {}},
        {true, 99, {}},
    };
    // Calls are cleared for each case, and the main menu is rebuilt before its command runs, so
    // every case starts from the same menus.
    for (const Case& c : cases) {
        host_.calls.clear();
        if (c.quickMenu) {
            ASSERT_TRUE(tray_.BuildDriveMenu());
            tray_.RunDriveCommand(c.command);
        } else {
            tray_.ClearMainMenu();
            tray_.BuildMainMenu();
            tray_.FillMainMenu();
            tray_.RunMainCommand(c.command);
        }
        EXPECT_EQ(host_.calls, c.calls) << (c.quickMenu ? "quick menu " : "main menu ") << c.command;
    }
}

// A click that arrives while a menu's command still runs (a dialog it shows
// pumps messages) opens no second menu.
int g_menusShown = 0;
// Stands in for showing a menu. It counts the call, sends both kinds of click while the menu
// counts as open, and returns 0 so that no command runs.
int ClickAgainWhileShown(HMENU, HWND window) {
    ++g_menusShown;
    SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_RBUTTONUP);
    SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_LBUTTONUP);
    return 0;
}

// Reports success without touching the shell, so AddTrayIcon succeeds in the test.
BOOL NoShell(DWORD, NOTIFYICONDATAW*, UINT) { return TRUE; }

TEST_F(TrayMenus, ClicksWhileAMenuRunsAreIgnored) {
    NotifyIconFunction previousNotify = SetNotifyIconFunction(&NoShell);
    ShowTrayMenuFunction previousShow = SetShowTrayMenuFunction(&ClickAgainWhileShown);
    host_.AddDrive('E', L"C:\\a.iso");
    ASSERT_TRUE(tray_.AddTrayIcon());
    g_menusShown = 0;
    SendMessageW(tray_.window(), DravikCDTray::WM_TRAYNOTIFY, 0, WM_RBUTTONUP);
    // A count of exactly one shows that neither click sent during the menu opened another.
    EXPECT_EQ(g_menusShown, 1);
    SendMessageW(tray_.window(), DravikCDTray::WM_TRAYNOTIFY, 0, WM_LBUTTONUP);
    EXPECT_EQ(g_menusShown, 2);
    // The previous functions are put back so that later tests see the original show and notify
    // behaviour.
    SetShowTrayMenuFunction(previousShow);
    SetNotifyIconFunction(previousNotify);
}

}  // namespace
