#pragma once

#include <string>
#include <vector>
#include <windows.h>
#include "base/CriticalSection.h"
#include "ui/Window.h"

// What the tray asks of the application object. The application implements it;
// the tray never depends on the application core directly.
class DravikCDTrayHost {
public:
    virtual bool TrayCheckDriverBus() = 0;               // bus check with repair offer
    virtual bool TrayRefreshDrives(size_t* driveCount) = 0;  // false when the list can't be read
    virtual bool TrayBusy() const = 0;                   // an interactive mount is running
    virtual void TrayRightClick(HWND window) = 0;        // main menu (built later)
    virtual void TrayLeftClick(HWND window) = 0;         // drive menu (built later)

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

    explicit DravikCDTray(DravikCDTrayHost* host);
    ~DravikCDTray();

    bool AddTrayIcon();
    bool SetTrayTip(const std::wstring& text);
    bool ShowBalloon(const std::wstring& title, const std::wstring& text, UINT timeoutMs);
    bool SetTrayIcon(UINT iconId);
    void UpdateTrayIcon();
    bool RemoveTrayIcon();

    HWND window() const;

    // Icon resources of the program's own module.
    static constexpr UINT IconNoDrives = 102;
    static constexpr UINT IconDrives = 109;
    static constexpr UINT IconCheckMark = 115;

private:
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnTrayNotify(UINT mouseMessage);
    void OnTaskbarCreated();
    UINT StateIconId();
    bool Notify(DWORD message, UINT flags, UINT iconId, NOTIFYICONDATAW* data);
    bool ShowBalloonHere(const std::wstring& title, const std::wstring& text, UINT timeoutMs);
    bool ShowPendingBalloons();

    // Hooks for the owner-drawn menu renderer, which is not built yet.
    void AttachMenuRenderer();
    void RegisterCheckMarkIcon();

    DravikCDTrayHost* host_;
    HMENU mainMenu_ = nullptr;   // right-click menu, built by the menu code
    HMENU driveMenu_ = nullptr;  // left-click menu, built by the menu code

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
