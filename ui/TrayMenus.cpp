// The tray's two menus: the right-click main menu (mount, the drives with their
// actions, settings, history, exit) and the left-click quick menu for
// unmounting. Both are built from scratch at every click from the application's
// drive list and history, and drawn by the owner-drawn renderer, which finds
// their icons in its tables.
#include "ui/TrayMenus.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <map>
#include <utility>
#include "base/Handle.h"
#include "base/Path.h"
#include "base/Strings.h"
#include "driver/DriverAbi.h"
#include "lang/Language.h"
#include "langmod/LangIds.h"
#include "ui/DriveText.h"
#include "ui/ExitDialog.h"
#include "ui/MenuImpl.h"
#include "ui/Tray.h"

using namespace TrayCommand;

namespace {

// Positions of the main menu's popups.
constexpr int kDrivesPopup = 2;
constexpr int kSettingsPopup = 3;
constexpr int kHistoryPopup = 4;

// The menus' icons, at the renderer's icon size (the small-icon size at the
// tray window's DPI). A click registers some fifty of them: each is loaded
// once per size and kept for the life of the process, which the popup table
// asks of the icons it is given. Null when the module has no such icon; the
// renderer then draws none. Menus are built on the tray window's thread only.
HICON ProgramIcon(UINT id) {
    static std::map<std::pair<UINT, int>, KvIcon> loaded;
    const int size = KvMenuImpls::IconSize();
    auto [it, added] = loaded.try_emplace({id, size});
    if (added) it->second = DravikCDTray::LoadProgramIcon(id, size);
    return it->second.get();
}

void AppendItem(HMENU menu, int command, const std::wstring& text, bool enabled = true) {
    AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), UINT_PTR(command), text.c_str());
}

void AppendText(HMENU menu, int command, UINT textId, bool enabled = true) {
    AppendItem(menu, command, LoadLangString(textId), enabled);
}

void AppendSeparator(HMENU menu) { AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); }

void AppendPopup(HMENU menu, HMENU popup, const std::wstring& text) {
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text.c_str());
}

// The placeholder of an empty list and the greyed unmount-all below it.
void AppendNoDrives(HMENU menu) {
    AppendText(menu, kNoDrives, IDS_EMPTY_LIST, false);
    AppendSeparator(menu);
    AppendText(menu, kNoUnmountAll, IDS_UNMOUNT_ALL, false);
}

const DriveRecord* FindByNumber(const std::vector<DriveRecord>& drives, int32_t number) {
    auto it = std::find_if(drives.begin(), drives.end(), [number](const DriveRecord& d) { return d.number == number; });
    return it == drives.end() ? nullptr : &*it;
}

std::atomic<ShowTrayMenuFunction> g_showMenu{&TrackTrayMenu};
std::atomic<ExitDialogFunction> g_exitDialog{&RunExitDialog};

}  // namespace

// --- Modal steps ---

int ShowTrayMenu(HMENU menu, HWND window) { return g_showMenu.load()(menu, window); }

int TrackTrayMenu(HMENU menu, HWND window) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    SetForegroundWindow(window);
    int command = int(TrackPopupMenu(menu, TPM_RETURNCMD, cursor.x, cursor.y, 0, window, nullptr));
    // A menu of a background window otherwise fails to open at every second
    // click: the window must get a message after the menu closes.
    PostMessageW(window, WM_NULL, 0, 0);
    return command;
}

ShowTrayMenuFunction SetShowTrayMenuFunction(ShowTrayMenuFunction function) {
    return g_showMenu.exchange(function ? function : &TrackTrayMenu);
}

int AskExit(HANDLE doneEvent) { return g_exitDialog.load()(doneEvent); }

int RunExitDialog(HANDLE doneEvent) { return DravikCDExitDlg(doneEvent).DoModal(); }

ExitDialogFunction SetExitDialogFunction(ExitDialogFunction function) {
    return g_exitDialog.exchange(function ? function : &RunExitDialog);
}

// --- Labels ---

namespace {

// Fixes the screen width for the labels of one build (see labelWidth_).
class LabelWidthScope {
public:
    explicit LabelWidthScope(int& width) : width_(width) { width_ = GetSystemMetrics(SM_CXSCREEN); }
    ~LabelWidthScope() { width_ = 0; }
    LabelWidthScope(const LabelWidthScope&) = delete;
    LabelWidthScope& operator=(const LabelWidthScope&) = delete;

private:
    int& width_;
};

}  // namespace

std::wstring DravikCDTray::FitMenuText(const std::wstring& text) const {
    if (text.empty()) return text;
    // Measured with the default font, not the menu font: a rough bound that
    // only keeps a menu from growing past the screen. A memory context has the
    // tray window's font and paints nowhere. One per thread, kept for the
    // thread's life: making one for every label of every click costs more
    // under Wine than measuring the label.
    static thread_local KvMemoryDC dc;
    std::wstring fitted = text;
    SIZE measured = {0, 0};
    const int screenWidth = labelWidth_ > 0 ? labelWidth_ : GetSystemMetrics(SM_CXSCREEN);
    if (dc && GetTextExtentPoint32W(dc.get(), text.c_str(), int(text.size()), &measured) && measured.cx > screenWidth) {
        // DT_MODIFYSTRING writes the shortened text, ellipsis included, in place;
        // it may need up to four characters more than the text it was given.
        wchar_t buffer[kMaxLabel + 1 + 4] = {};
        const size_t n = std::min(text.size(), kMaxLabel);
        wmemcpy(buffer, text.data(), n);
        RECT fit = {0, 0, screenWidth, measured.cy};
        DrawTextW(dc.get(), buffer, int(n), &fit, DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_MODIFYSTRING);
        fitted.assign(buffer, wcsnlen(buffer, kMaxLabel + 4));
    }
    if (fitted.size() > kMaxLabel) fitted.resize(kMaxLabel);
    return fitted;
}

std::wstring DravikCDTray::MakeDriveItemText(const DriveRecord& drive) const { return FitMenuText(DriveLabel(drive)); }

std::wstring DravikCDTray::MakeEjectItemText(const DriveRecord& drive) const {
    std::wstring label = LoadLangString(IDS_NO_LABEL);
    const std::wstring prefix = LoadLangString(IDS_EJECT_PREFIX);
    if (!drive.letter) return FitMenuText(prefix + label);
    const wchar_t root[] = {wchar_t(static_cast<unsigned char>(drive.letter)), L':', L'\\', 0};
    wchar_t name[260] = {};
    // A drive without a disc must not make the system ask the user to insert one.
    DWORD previousMode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode) != FALSE;
    if (GetVolumeInformationW(root, name, ARRAYSIZE(name), nullptr, nullptr, nullptr, nullptr, 0))
        label = name;  // an empty label too: the volume has none
    if (quiet) SetThreadErrorMode(previousMode, nullptr);
    return FitMenuText(prefix + DriveLetterText(drive.letter) + label);
}

bool DravikCDTray::IsBrowsableImage(const std::wstring& imagePath, int formatType) {
    if (formatType != DK_FORMAT_DATA) return false;
    // Media Descriptor data files hold plain sectors too, but the archiver wants
    // their descriptor. The comparison runs over the shorter of the two texts,
    // so no extension, or a part or a longer form of ".mdf", counts as ".mdf".
    const std::wstring extension = ExtensionPart(imagePath);
    const size_t n = std::min(extension.size(), size_t(4));
    return CompareNoCaseN(extension.c_str(), L".mdf", n) != 0;
}

// --- Main menu ---

void DravikCDTray::ClearMainMenu() {
    if (!mainMenu_) return;
    // The popups die with the menu; their handles may come back for new popups.
    KvMenuImpls::ClearPopupIcons();
    DestroyMenu(mainMenu_);
    mainMenu_ = nullptr;
    mainMenuDrives_.clear();
    mainMenuHistory_.clear();
}

void DravikCDTray::BuildMainMenu() {
    ClearMainMenu();
    UpdateMenuIconSize();
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    mainMenu_ = menu;

    AppendText(menu, kMount, IDS_MENU_MOUNT);
    KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_MOUNT), kMount);
    AppendSeparator(menu);

    HMENU drives = CreatePopupMenu();
    AppendPopup(menu, drives, LoadLangString(IDS_MENU_DRIVES));
    KvMenuImpls::SetPopupIcon(ProgramIcon(IDI_DRIVE), drives);

    HMENU settings = CreatePopupMenu();
    AppendText(settings, kPersistent, IDS_PERSISTENT);
    AppendText(settings, kStartWithWindows, IDS_AUTORUN);
    AppendPopup(menu, settings, LoadLangString(IDS_MENU_SETTINGS));

    HMENU history = CreatePopupMenu();
    AppendPopup(menu, history, LoadLangString(IDS_MENU_HISTORY));
    KvMenuImpls::SetPopupIcon(ProgramIcon(IDI_HISTORY), history);

    AppendText(menu, kExit, IDS_MENU_EXIT);

    // The registry value is the truth for start with Windows, the application's
    // flag for persistent mounts.
    CheckMenuItem(settings, kStartWithWindows,
                  MF_BYCOMMAND | (host_->TrayStartWithWindows() ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(settings, kPersistent, MF_BYCOMMAND | (host_->TrayPersistent() ? MF_CHECKED : MF_UNCHECKED));
}

void DravikCDTray::FillMainMenu() {
    if (!mainMenu_) return;
    LabelWidthScope width(labelWidth_);
    AppendDrivePopups(GetSubMenu(mainMenu_, kDrivesPopup));
    AppendHistory(GetSubMenu(mainMenu_, kHistoryPopup));
}

void DravikCDTray::AppendDrivePopups(HMENU drivesPopup) {
    mainMenuDrives_.clear();
    if (!drivesPopup) return;
    size_t count = 0;
    if (!host_->TrayRefreshDrives(&count)) return;  // the library can't list: an empty popup
    mainMenuDrives_ = host_->TrayDrives();
    const bool busy = host_->TrayBusy();
    // The newest drive first.
    for (auto it = mainMenuDrives_.rbegin(); it != mainMenuDrives_.rend(); ++it) {
        const DriveRecord& drive = *it;
        HMENU popup = CreatePopupMenu();
        if (!popup) continue;
        AppendPopup(drivesPopup, popup, MakeDriveItemText(drive));
        KvMenuImpls::SetPopupIcon(ProgramIcon(IDI_DRIVE), popup);

        const int open = Command(kDrive, drive.number, kOpenDrive);
        AppendText(popup, open, IDS_OPEN_DRIVE);
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_OPEN_DRIVE), open);
        // The mount dialog is already open: a second one can't start.
        AppendText(popup, Command(kDrive, drive.number, kChangeImage), IDS_CHANGE_IMAGE, !busy);
        AppendSeparator(popup);
        const int formatType = drive.imagePath.empty() ? 0 : host_->TrayImageFormatType(drive.imagePath);
        const int archiver = Command(kDrive, drive.number, kOpenInArchiver);
        AppendText(popup, archiver, IDS_OPEN_ARCHIVER, IsBrowsableImage(drive.imagePath, formatType));
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_ARCHIVER), archiver);
        AppendSeparator(popup);
        const int unmount = Command(kDrive, drive.number, kUnmountDrive);
        AppendText(popup, unmount, IDS_UNMOUNT_DRIVE);
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_UNMOUNT), unmount);
    }
    if (mainMenuDrives_.empty()) {
        AppendNoDrives(drivesPopup);
        return;
    }
    const int unmountAll = Command(kUnmountAll, int(mainMenuDrives_.size()));
    AppendSeparator(drivesPopup);
    AppendText(drivesPopup, unmountAll, IDS_UNMOUNT_ALL);
    KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_UNMOUNT), unmountAll);
}

void DravikCDTray::AppendHistory(HMENU historyPopup) {
    mainMenuHistory_.clear();
    if (!historyPopup) return;
    mainMenuHistory_ = host_->TrayHistory();
    if (mainMenuHistory_.empty()) {
        AppendText(historyPopup, kNoHistory, IDS_EMPTY_LIST, false);
        AppendSeparator(historyPopup);
        AppendText(historyPopup, kClearHistory, IDS_CLEAR_HISTORY, false);
        return;
    }
    for (size_t i = 0; i < mainMenuHistory_.size(); ++i) {
        const int command = Command(kHistory, int(i));
        AppendItem(historyPopup, command, FitMenuText(ImageFileName(mainMenuHistory_[i])));
        AppendSeparator(historyPopup);
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_HISTORY), command);
    }
    AppendText(historyPopup, kClearHistory, IDS_CLEAR_HISTORY);
}

int DravikCDTray::TrackMainMenu() {
    if (!mainMenu_) return kNone;
    const int command = ShowTrayMenu(mainMenu_, hwnd());
    RunMainCommand(command);
    return command;
}

// The drive the user saw in a menu, as the application knows it now: the same
// image (a drive's identity), preferably under the same number. Null when it
// has gone meanwhile.
const DriveRecord* DravikCDTray::CurrentDrive(const DriveRecord& shown, const std::vector<DriveRecord>& current) const {
    const DriveRecord* same = nullptr;
    for (const DriveRecord& d : current) {
        if (d.imagePath != shown.imagePath) continue;
        if (d.number == shown.number) return &d;
        if (!same) same = &d;
    }
    return same;
}

bool DravikCDTray::MenuItemChecked(int command) const {
    const UINT state = mainMenu_ ? GetMenuState(mainMenu_, UINT(command), MF_BYCOMMAND) : UINT(-1);
    return state != UINT(-1) && (state & MF_CHECKED);
}

void DravikCDTray::RunMainCommand(int command) {
    switch (command) {
    case kNone:
        return;
    case kMount:
        host_->TrayMount();
        return;
    case kExit:
        RunExitCommand();
        return;
    case kPersistent:
        if (mainMenu_) host_->TraySetPersistent(!MenuItemChecked(kPersistent));
        return;
    case kStartWithWindows:
        if (mainMenu_) host_->TraySetStartWithWindows(!MenuItemChecked(kStartWithWindows));
        return;
    default:
        break;
    }

    if (command >= kDrive.first) {
        int number = 0, action = 0;
        const DriveRecord* shown =
            Parse(kDrive, command, &number, &action) ? FindByNumber(mainMenuDrives_, number) : nullptr;
        if (!shown) return;
        const std::vector<DriveRecord> current = host_->TrayDrives();
        const DriveRecord* drive = CurrentDrive(*shown, current);
        if (!drive) return;  // unmounted meanwhile
        switch (action) {
        case kOpenDrive:
            if (!drive->imagePath.empty()) host_->TrayOpenDrive(drive->letter);
            break;
        case kChangeImage:
            if (!drive->imagePath.empty()) host_->TrayChangeImage(*drive);
            break;
        case kOpenInArchiver:
            if (!drive->imagePath.empty()) host_->TrayOpenInArchiver(drive->imagePath);
            break;
        default:
            if (drive->number >= 0) host_->TrayUnmountDrive(drive->number);
            break;
        }
        return;
    }

    // Unmount all names the number of drives it was built for: when that has
    // changed, the user chose it for another set of drives.
    if (command == Command(kUnmountAll, int(host_->TrayDrives().size()))) {
        host_->TrayUnmountAll();
        return;
    }
    int index = 0;
    if (Parse(kHistory, command, &index) && size_t(index) < mainMenuHistory_.size()) {
        host_->TrayMountImage(mainMenuHistory_[size_t(index)]);  // the image whose name was shown
        return;
    }
    if (command == kClearHistory) host_->TrayClearHistory();
}

void DravikCDTray::RunExitCommand() {
    KvHandle done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const int answer = AskExit(done.get());
    if (answer == IDCANCEL) return;
    host_->TrayExiting();
    // Destroying the window removes the icon and ends the message loop.
    Destroy();
}

// --- Quick menu (left click) ---

bool DravikCDTray::BuildDriveMenu() {
    LabelWidthScope width(labelWidth_);
    UpdateMenuIconSize();
    if (driveMenu_) DestroyMenu(driveMenu_);
    driveMenu_ = CreatePopupMenu();
    driveMenuDrives_.clear();
    if (!driveMenu_) return false;
    size_t count = 0;
    if (!host_->TrayRefreshDrives(&count)) return false;  // nothing to show
    driveMenuDrives_ = host_->TrayDrives();
    if (driveMenuDrives_.empty()) {
        AppendNoDrives(driveMenu_);
        return true;
    }
    AppendText(driveMenu_, kEjectAll, IDS_UNMOUNT_ALL);
    AppendSeparator(driveMenu_);
    for (auto it = driveMenuDrives_.rbegin(); it != driveMenuDrives_.rend(); ++it) {
        const int command = Command(kEject, it->number);
        AppendItem(driveMenu_, command, MakeEjectItemText(*it));
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_UNMOUNT), command);
    }
    return true;
}

int DravikCDTray::TrackDriveMenu() {
    if (!driveMenu_) return kNone;
    const int command = ShowTrayMenu(driveMenu_, hwnd());
    RunDriveCommand(command);
    return command;
}

void DravikCDTray::RunDriveCommand(int command) {
    if (command == kEjectAll) {
        host_->TrayUnmountAll();
        return;
    }
    // Built as 100 + number, and numbers are positions in the list the menu showed.
    int number = 0;
    const DriveRecord* shown = Parse(kEject, command, &number) ? FindByNumber(driveMenuDrives_, number) : nullptr;
    if (!shown) return;
    const std::vector<DriveRecord> current = host_->TrayDrives();
    const DriveRecord* drive = CurrentDrive(*shown, current);
    if (drive) host_->TrayUnmountDrive(drive->number);
}
