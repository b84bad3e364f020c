#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <windows.h>
#include "base/CriticalSection.h"
#include "driver/DriveRecord.h"
#include "ui/Gdi.h"
#include "ui/ProgramIcons.h"
#include "ui/Window.h"

// What the tray asks of the application object. The application implements it;
// the tray never depends on the application core directly.
class DravikCDTrayHost {
public:
    virtual bool TrayCheckDriverBus() = 0;                   // bus check with repair offer
    virtual bool TrayRefreshDrives(size_t* driveCount) = 0;  // false when the list can't be read
    virtual bool TrayBusy() const = 0;                       // an interactive mount is running

    // What the menus show. Copies: the listener thread changes the lists.
    virtual std::vector<DriveRecord> TrayDrives() const = 0;  // as of the last refresh
    virtual std::vector<std::wstring> TrayHistory() const = 0;
    virtual bool TrayPersistent() const = 0;
    virtual bool TrayStartWithWindows() const = 0;
    virtual int TrayImageFormatType(const std::wstring& imagePath) const = 0;  // 0: unknown or no export

    // What the menus' commands do: the application's workflows.
    virtual void TrayMount() = 0;  // asks for an image and a drive
    virtual void TrayChangeImage(const DriveRecord& drive) = 0;
    virtual void TrayOpenDrive(char letter) = 0;
    virtual void TrayOpenInArchiver(const std::wstring& imagePath) = 0;
    virtual void TrayUnmountDrive(int32_t number) = 0;
    virtual void TrayUnmountAll() = 0;                               // with balloons
    virtual void TrayMountImage(const std::wstring& imagePath) = 0;  // a history entry, any letter
    virtual void TrayClearHistory() = 0;
    virtual void TraySetPersistent(bool persistent) = 0;
    virtual void TraySetStartWithWindows(bool enable) = 0;
    // The user confirmed exit: later starts must no longer be handed to this
    // program, before the slow teardown (removing the icon) begins.
    virtual void TrayExiting() = 0;

protected:
    ~DravikCDTrayHost() = default;
};

// The hidden tray window and the one notification-area icon (id 0) with its
// tooltip and balloons. The window is created by the first AddTrayIcon; its
// destruction removes the icon and ends the thread's message loop.
//
// Threads: the window belongs to the thread that called AddTrayIcon and runs the
// message loop. ShowBalloon, SetTrayTip and UpdateTrayIcon may also be called from
// another thread (commands handed over by a later start); balloons are then handed
// to the window's thread, which shows and clears them in order.
class DravikCDTray : private KvWindow {
public:
    static constexpr UINT WM_TRAYNOTIFY = 0x8000;  // WM_APP
    static constexpr UINT_PTR BalloonTimer = 1;
    // How long every balloon of the program stays.
    static constexpr UINT kBalloonTimeoutMs = 4000;

    explicit DravikCDTray(DravikCDTrayHost* host);
    ~DravikCDTray();

    bool AddTrayIcon();
    bool SetTrayTip(const std::wstring& text);
    bool ShowBalloon(const std::wstring& title, const std::wstring& text, UINT timeoutMs);
    bool SetTrayIcon(UINT iconId);
    void UpdateTrayIcon();
    bool RemoveTrayIcon();

    HWND window() const;

    // The process of this session's resident tray program, found by the mark
    // its tray window carries (kTrayWindowProp); 0 when no tray window has it.
    // A later start that hands its command over lets that process take the
    // foreground, so that a dialog the command opens gets the keyboard.
    static constexpr wchar_t kTrayWindowProp[] = L"DRAVIKCD_TRAY_WINDOW";
    static DWORD FindResidentProcess();

    // The two menus (TrayMenus.cpp), rebuilt at every click. Building, showing and
    // carrying out the chosen command are separate steps: the Track operations
    // show a menu (ShowTrayMenu) and pass the choice to the Run operations, which
    // tests call directly on a built menu.
    //
    // Right click: ClearMainMenu, BuildMainMenu, FillMainMenu, TrackMainMenu.
    void ClearMainMenu();
    void BuildMainMenu();  // fixed items and the two check marks
    void FillMainMenu();   // refreshes the drives; drive popups and history entries
    int TrackMainMenu();   // returns the command carried out (0: none)
    void RunMainCommand(int command);
    // Left click: BuildDriveMenu, then TrackDriveMenu when it succeeded.
    bool BuildDriveMenu();  // false when the drive list can't be read
    int TrackDriveMenu();
    void RunDriveCommand(int command);
    HMENU mainMenu() const { return mainMenu_; }
    HMENU driveMenu() const { return driveMenu_; }

    // Labels. Every label is at most kMaxLabel characters; one wider than the
    // screen is shortened with an ellipsis.
    static constexpr size_t kMaxLabel = 259;
    std::wstring FitMenuText(const std::wstring& text) const;
    std::wstring MakeDriveItemText(const DriveRecord& drive) const;  // "(X:)name.iso"
    std::wstring MakeEjectItemText(const DriveRecord& drive) const;  // prefix "(X:)" volume label
    // Whether the archiver can open the image: format type 1 and not a ".mdf" file.
    static bool IsBrowsableImage(const std::wstring& imagePath, int formatType);

    // Icon resources of the program's own module.
    static constexpr UINT IconNoDrives = IDI_TRAY_IDLE;
    static constexpr UINT IconDrives = IDI_TRAY_ACTIVE;
    static constexpr UINT IconCheckMark = IDI_CHECK_MARK;
    // An icon of the program's own module at a size (its image of that size,
    // not another one stretched); empty when the module has none.
    static KvIcon LoadProgramIcon(UINT id, int size);
    // The size of the tray icon and the menus' icons: the small-icon size at
    // the tray window's DPI (16 at 96 DPI).
    int IconSize() const;

private:
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnTrayNotify(UINT mouseMessage);
    void OnTaskbarCreated();
    UINT StateIconId();
    bool Notify(DWORD message, UINT flags, UINT iconId, NOTIFYICONDATAW* data);
    bool ShowBalloonHere(const std::wstring& title, const std::wstring& text, UINT timeoutMs);
    bool ShowPendingBalloons();

    // The owner-drawn menu renderer: attached to a new window, its check mark
    // registered once the icon is added.
    void AttachMenuRenderer();
    void RegisterCheckMarkIcon();
    // Before a menu is built: when the icon size has changed since the last
    // one (the user changed the display scale), the renderer's tables start
    // anew at the new size, with the check mark first.
    void UpdateMenuIconSize();

    // TrayMenus.cpp
    void AppendDrivePopups(HMENU drivesPopup);
    void AppendHistory(HMENU historyPopup);
    bool MenuItemChecked(int command) const;
    const DriveRecord* CurrentDrive(const DriveRecord& shown, const std::vector<DriveRecord>& current) const;
    void RunExitCommand();

    DravikCDTrayHost* host_;
    HMENU mainMenu_ = nullptr;   // right-click menu
    HMENU driveMenu_ = nullptr;  // left-click menu
    // The screen width the labels of the menu being built are fitted to, read
    // once per build: under Wine each GetSystemMetrics call costs a trip to
    // the display server. 0 outside a build: FitMenuText asks the system.
    int labelWidth_ = 0;
    // What each menu was built from. A command names a drive by its number and a
    // history entry by its index; between the build and the choice the listener
    // thread may renumber the drives or shift the history, so a command acts on
    // the drive or image the user saw, or on nothing when that drive is gone.
    std::vector<DriveRecord> mainMenuDrives_;
    std::vector<std::wstring> mainMenuHistory_;
    std::vector<DriveRecord> driveMenuDrives_;
    bool inMenu_ = false;  // a menu or its command runs; clicks meanwhile are ignored

    // The last tooltip, sent again when the taskbar comes back.
    KvCriticalSection tipLock_;
    std::wstring tip_;

    // Balloons from other threads, waiting for the window's thread.
    struct PendingBalloon {
        std::wstring title, text;
        UINT timeoutMs;
    };
    KvCriticalSection balloonLock_;
    std::vector<PendingBalloon> pendingBalloons_;
};
