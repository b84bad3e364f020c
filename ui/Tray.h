#pragma once

#include <string>
#include <windows.h>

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

// The hidden tray window and the one notification-area icon.
// (The UI engineer owns this header and completes it; these public names are fixed.)
class DravikCDTray {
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
};
