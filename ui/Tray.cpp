#include "ui/Tray.h"

#include <cwchar>
#include <shellapi.h>
#include "base/Module.h"
#include "base/SystemFunctions.h"
#include "ui/Dpi.h"
#include "ui/MenuImpl.h"
#include "ui/NotifyIcon.h"
#include "ui/TrayMenus.h"

namespace {

// Posted to the tray window by ShowBalloon on another thread: balloons are shown
// and cleared on the window's own thread only, so a balloon shown from the
// listener cannot be erased by the clearing of the one before it.
constexpr UINT WM_SHOWBALLOON = DravikCDTray::WM_TRAYNOTIFY + 1;
constexpr UINT kBalloonSendTimeoutMs = 5000;

constexpr UINT kTrayIconId = 0;

// The taskbar broadcasts this message when it is (re)created. Registered once;
// when the system has a message filter for elevated processes, the broadcast is let
// through it so an elevated tray program still hears it.
UINT TaskbarCreatedMessage() {
    static const UINT message = [] {
        UINT registered = RegisterWindowMessageW(L"TaskbarCreated");
        auto change = sysfn::ChangeWindowMessageFilter();
        if (change && registered) change(registered, 1 /* MSGFLT_ADD */);
        return registered;
    }();
    return message;
}

ATOM TrayWindowClass() {
    static const ATOM atom =
        KvWindow::RegisterPrivateClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW),
                                       reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    return atom;
}

void CopyCut(wchar_t* field, size_t fieldChars, const std::wstring& text) {
    size_t n = text.size() < fieldChars - 1 ? text.size() : fieldChars - 1;
    wmemcpy(field, text.data(), n);
    field[n] = L'\0';
}

}  // namespace

DravikCDTray::DravikCDTray(DravikCDTrayHost* host) : host_(host) {}

DravikCDTray::~DravikCDTray() {
    // Destroyed here rather than by KvWindow, so that WM_DESTROY still reaches the
    // tray's own handler and takes the icon away.
    Destroy();
}

HWND DravikCDTray::window() const { return hwnd(); }

KvIcon DravikCDTray::LoadProgramIcon(UINT id, int size) {
    return KvIcon(
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0)));
}

int DravikCDTray::IconSize() const { return SmallIconSize(WindowDpi(hwnd())); }

DWORD DravikCDTray::FindResidentProcess() {
    // The tray window is a hidden top-level window of a generated class, so
    // it is known by its mark. A window property is read across processes.
    DWORD found = 0;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            if (!GetPropW(window, kTrayWindowProp)) return TRUE;
            GetWindowThreadProcessId(window, reinterpret_cast<DWORD*>(param));
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

bool DravikCDTray::AddTrayIcon() {
    if (!hwnd()) {
        // Registered with the window, not with the object: a start that only hands
        // its command over never creates the window and so never starts the
        // window manager's library.
        TaskbarCreatedMessage();
        if (!Create(TrayWindowClass(), WS_POPUP)) return false;
        SetPropW(hwnd(), kTrayWindowProp, reinterpret_cast<HANDLE>(1));
        AttachMenuRenderer();
        KvMenuImpls::SetIconSize(IconSize());
    }
    NOTIFYICONDATAW data = {};
    bool added = Notify(NIM_ADD, NIF_MESSAGE | NIF_ICON, StateIconId(), &data);
    if (added) RegisterCheckMarkIcon();
    // The bus check comes after the icon exists: its repair offer is a balloon
    // on this icon, which the shell drops while there is no icon to show it on.
    host_->TrayCheckDriverBus();
    return added;
}

bool DravikCDTray::SetTrayTip(const std::wstring& text) {
    NOTIFYICONDATAW data = {};
    CopyCut(data.szTip, ARRAYSIZE(data.szTip), text);
    {
        KvCriticalSectionLock lock(&tipLock_);
        tip_ = data.szTip;
    }
    return Notify(NIM_MODIFY, NIF_TIP, 0, &data);
}

bool DravikCDTray::ShowBalloon(const std::wstring& title, const std::wstring& text, UINT timeoutMs) {
    HWND window = hwnd();
    if (window && GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        // Queued in order and shown by the window's thread. Sent, not posted, so
        // that what the caller does next (an icon change) still comes after
        // the balloon; bounded, so a window thread that does not answer for
        // a while only delays the balloon, which it shows when it gets to it.
        {
            KvCriticalSectionLock lock(&balloonLock_);
            pendingBalloons_.push_back({title, text, timeoutMs});
        }
        DWORD_PTR shown = 0;
        return SendMessageTimeoutW(window, WM_SHOWBALLOON, 0, 0, SMTO_NORMAL, kBalloonSendTimeoutMs, &shown) != 0 &&
               shown != 0;
    }
    return ShowBalloonHere(title, text, timeoutMs);
}

bool DravikCDTray::ShowBalloonHere(const std::wstring& title, const std::wstring& text, UINT timeoutMs) {
    NOTIFYICONDATAW data = {};
    CopyCut(data.szInfo, ARRAYSIZE(data.szInfo), text);
    CopyCut(data.szInfoTitle, ARRAYSIZE(data.szInfoTitle), title);
    data.uTimeout = timeoutMs;
    data.dwInfoFlags = NIIF_INFO;
    bool shown = Notify(NIM_MODIFY, NIF_INFO, 0, &data);

    // The balloon is taken away by our own timer after timeoutMs; a second balloon
    // restarts the period (SetTimer with the same id replaces the timer).
    if (timeoutMs != 0 && hwnd()) SetTimer(hwnd(), BalloonTimer, timeoutMs, nullptr);
    return shown;
}

bool DravikCDTray::ShowPendingBalloons() {
    std::vector<PendingBalloon> pending;
    {
        KvCriticalSectionLock lock(&balloonLock_);
        pending.swap(pendingBalloons_);
    }
    bool shown = true;
    for (const PendingBalloon& b : pending) shown = ShowBalloonHere(b.title, b.text, b.timeoutMs) && shown;
    return shown;
}

bool DravikCDTray::SetTrayIcon(UINT iconId) {
    NOTIFYICONDATAW data = {};
    return Notify(NIM_MODIFY, NIF_ICON, iconId, &data);
}

void DravikCDTray::UpdateTrayIcon() { SetTrayIcon(StateIconId()); }

bool DravikCDTray::RemoveTrayIcon() {
    NOTIFYICONDATAW data = {};
    return Notify(NIM_DELETE, 0, 0, &data);
}

UINT DravikCDTray::StateIconId() {
    size_t count = 0;
    return host_->TrayRefreshDrives(&count) && count > 0 ? IconDrives : IconNoDrives;
}

// Fills the fixed part of the record (zero-filled by the caller apart from the
// payload) and sends it; with NIF_ICON the icon is loaded for the call and released.
bool DravikCDTray::Notify(DWORD message, UINT flags, UINT iconId, NOTIFYICONDATAW* data) {
    data->cbSize = kNotifyIconRecordSize;
    data->hWnd = hwnd();
    data->uID = kTrayIconId;
    data->uFlags = flags;
    if (flags & NIF_MESSAGE) data->uCallbackMessage = WM_TRAYNOTIFY;
    // The shell copies the icon. Null when the module has none: the shell then
    // keeps or shows an empty icon, which is better than no tray at all.
    KvIcon icon;
    if (flags & NIF_ICON) icon = LoadProgramIcon(iconId, IconSize());
    data->hIcon = icon.get();
    BOOL ok = NotifyIcon(message, data, (flags & NIF_ICON) ? iconId : 0);
    return ok != FALSE;
}

bool DravikCDTray::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_DESTROY:
        RemovePropW(hwnd(), kTrayWindowProp);
        RemoveTrayIcon();
        if (driveMenu_) DestroyMenu(driveMenu_);
        if (mainMenu_) DestroyMenu(mainMenu_);
        driveMenu_ = mainMenu_ = nullptr;
        PostQuitMessage(0);
        return true;
    case WM_TIMER:
        if (wParam == BalloonTimer) {
            KillTimer(hwnd(), BalloonTimer);
            ShowBalloonHere(L"", L"", 0);  // an empty balloon takes the shown one away
        }
        return true;
    case WM_SHOWBALLOON:
        *result = ShowPendingBalloons() ? 1 : 0;
        return true;
    case WM_TRAYNOTIFY:
        OnTrayNotify(LOWORD(lParam));
        return true;
    case WM_DPICHANGED:
        // The display scale changed: the icon is sent again at the new size.
        // The window is never shown, so its suggested rectangle means nothing;
        // the menus follow the new scale at their next opening.
        UpdateTrayIcon();
        return true;
    default:
        if (message == TaskbarCreatedMessage() && message != 0) {
            OnTaskbarCreated();
            return true;
        }
        return false;
    }
}

void DravikCDTray::OnTaskbarCreated() {
    // The new taskbar knows nothing of us: add the icon again (the window exists, so
    // only the icon), with the state icon of this moment and the last tooltip.
    if (!AddTrayIcon()) return;
    std::wstring tip;
    {
        KvCriticalSectionLock lock(&tipLock_);
        tip = tip_;
    }
    if (!tip.empty()) SetTrayTip(tip);
}

// Callbacks come in the classic form: lParam is the mouse message. While an
// interactive mount runs, clicks are inert: no menu, no icon refresh. So are
// clicks that arrive while a menu's command still runs (a dialog it shows pumps
// messages): a second menu would be built over the one being carried out.
void DravikCDTray::OnTrayNotify(UINT mouseMessage) {
    if (mouseMessage != WM_RBUTTONUP && mouseMessage != WM_LBUTTONUP) return;
    // moves, button-down, double clicks, middle button, balloon notices: ignored
    if (host_->TrayBusy() || inMenu_) return;
    inMenu_ = true;
    if (mouseMessage == WM_RBUTTONUP) {
        ClearMainMenu();
        BuildMainMenu();
        FillMainMenu();
        TrackMainMenu();
    } else if (BuildDriveMenu()) {
        TrackDriveMenu();
    }
    inMenu_ = false;
    // The exit command may have destroyed the window; the icon is gone with it.
    if (hwnd()) UpdateTrayIcon();
}

void DravikCDTray::AttachMenuRenderer() {
    // Hooks the new window and frees itself at its WM_NCDESTROY: nothing to keep.
    new KvMenuImpls::KvMenuImpl(hwnd());
}

void DravikCDTray::RegisterCheckMarkIcon() {
    // The first registration makes its icon image 0 of the command list, the image
    // drawn for checked items. The list keeps a copy of the icon.
    KvIcon checkMark = LoadProgramIcon(IconCheckMark, KvMenuImpls::IconSize());
    if (checkMark) KvMenuImpls::SetCommandIcon(checkMark.get(), TrayCommand::kCheckMark);
}

void DravikCDTray::UpdateMenuIconSize() {
    const int size = IconSize();
    if (size == KvMenuImpls::IconSize()) return;
    // The check mark comes back only if it was there: it is registered once
    // the shell has taken the icon.
    const bool checkMark = KvMenuImpls::CommandIconIndex(TrayCommand::kCheckMark) >= 0;
    KvMenuImpls::SetIconSize(size);
    if (checkMark) RegisterCheckMarkIcon();
}
