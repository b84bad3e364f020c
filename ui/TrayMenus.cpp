// The tray's two menus: the right-click main menu (mount, the drives with their
// actions, settings, history, exit) and the left-click quick menu for
// unmounting. Both are built from scratch at every click from the application's
// drive list and history, and drawn by the owner-drawn renderer, which finds
// their icons in its tables.
#include "ui/TrayMenus.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include "base/Path.h"
#include "base/Strings.h"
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

// The archiver opens plain ISO 9660/UDF images of 2048-byte sectors.
constexpr int kFormatIso2048 = 1;

// Shared icons: the system keeps one handle per resource and size for the
// life of the module, so nothing is freed; each is looked up once here, as a
// click registers some fifty of them. Null when the module has no such icon;
// the renderer then draws none. Menus are built on the tray window's thread only.
HICON ProgramIcon(UINT id) {
    static HICON loaded[IDI_HISTORY + 1] = {};
    static bool tried[IDI_HISTORY + 1] = {};
    if (id > IDI_HISTORY) return nullptr;
    if (!tried[id]) {
        loaded[id] = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_SHARED));
        tried[id] = true;
    }
    return loaded[id];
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
    static thread_local HDC dc = CreateCompatibleDC(nullptr);
    std::wstring fitted = text;
    SIZE measured = {0, 0};
    const int screenWidth = labelWidth_ > 0 ? labelWidth_ : GetSystemMetrics(SM_CXSCREEN);
    if (dc && GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &measured) && measured.cx > screenWidth) {
        // DT_MODIFYSTRING writes the shortened text, ellipsis included, in place;
        // it may need up to four characters more than the text it was given.
        wchar_t buffer[kMaxLabel + 1 + 4] = {};
        const size_t n = std::min(text.size(), kMaxLabel);
        wmemcpy(buffer, text.data(), n);
        RECT fit = {0, 0, screenWidth, measured.cy};
        DrawTextW(dc, buffer, int(n), &fit, DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_MODIFYSTRING);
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
    if (formatType != kFormatIso2048) return false;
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

        const int n = kDriveBase + 10 * drive.number;
        AppendText(popup, n + kOpenDrive, IDS_OPEN_DRIVE);
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_OPEN_DRIVE), n + kOpenDrive);
        // The mount dialog is already open: a second one can't start.
        AppendText(popup, n + kChangeImage, IDS_CHANGE_IMAGE, !busy);
        AppendSeparator(popup);
        const int formatType = drive.imagePath.empty() ? 0 : host_->TrayImageFormatType(drive.imagePath);
        AppendText(popup, n + kOpenInArchiver, IDS_OPEN_ARCHIVER, IsBrowsableImage(drive.imagePath, formatType));
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_ARCHIVER), n + kOpenInArchiver);
        AppendSeparator(popup);
        AppendText(popup, n + kUnmountDrive, IDS_UNMOUNT_DRIVE);
        KvMenuImpls::SetCommandIcon(ProgramIcon(IDI_UNMOUNT), n + kUnmountDrive);
    }
    if (mainMenuDrives_.empty()) {
        AppendNoDrives(drivesPopup);
        return;
    }
    const int unmountAll = kUnmountAllBase + int(mainMenuDrives_.size());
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
        const int command = kHistoryBase + int(i);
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

    if (command >= kDriveBase) {
        const int number = (command - kDriveBase) / 10;
        const int action = (command - kDriveBase) % 10;
        const DriveRecord* shown = FindByNumber(mainMenuDrives_, number);
        if (action > kUnmountDrive || !shown) return;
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
    if (command - int(host_->TrayDrives().size()) == kUnmountAllBase) {
        host_->TrayUnmountAll();
        return;
    }
    const int index = command - kHistoryBase;
    if (index >= 0 && size_t(index) < mainMenuHistory_.size()) {
        host_->TrayMountImage(mainMenuHistory_[size_t(index)]);  // the image whose name was shown
        return;
    }
    if (command == kClearHistory) host_->TrayClearHistory();
}

void DravikCDTray::RunExitCommand() {
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const int answer = AskExit(done);
    if (done) CloseHandle(done);
    if (answer == IDCANCEL) return;
    host_->TrayExiting();
    // Destroying the window removes the icon and ends the message loop.
    Destroy();
}

// --- Quick menu (left click) ---

bool DravikCDTray::BuildDriveMenu() {
    LabelWidthScope width(labelWidth_);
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
        const int command = kEjectBase + it->number;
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
    const DriveRecord* shown = FindByNumber(driveMenuDrives_, command - kEjectBase);
    if (command == kNone || !shown) return;
    const std::vector<DriveRecord> current = host_->TrayDrives();
    const DriveRecord* drive = CurrentDrive(*shown, current);
    if (drive) host_->TrayUnmountDrive(drive->number);
}
