#include "app/Application.h"

#include "app/CommandLine.h"
#include "base/File.h"
#include "base/Handle.h"
#include "base/Path.h"
#include "config/ConfigLocation.h"
#include "config/SettingNames.h"
#include "driver/DriverLibrary.h"
#include "driver/StartWithWindows.h"
#include "lang/Language.h"
#include "langmod/LangIds.h"
#include "ui/MessageLoop.h"
#include "ui/ResourceModule.h"

const wchar_t kInstanceMutexName[] = L"{63001212-D20D-4e4d-9359-46C12BB2C1CA}";

namespace {

// Test seam, off unless the environment names a file: every executed command
// appends one line "code origin" to it, so that tests can see what a real
// program did where the effect itself (a balloon) can't be observed. Read
// once; when unset the cost is one empty-string test per command.
const std::wstring& CommandTracePath() {
    static const std::wstring path = [] {
        wchar_t buffer[MAX_PATH] = {};
        DWORD n = GetEnvironmentVariableW(L"DRAVIKCD_TEST_LOG", buffer, MAX_PATH);
        return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
    }();
    return path;
}

void TraceCommand(int32_t code, bool origin, const std::wstring& text) {
    const std::wstring& path = CommandTracePath();
    if (path.empty()) return;
    KvHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    // "code origin", a tab and the text (UTF-8, line breaks as spaces), so a
    // test can tell apart many starts of the same command.
    std::wstring flat = text;
    for (wchar_t& c : flat)
        if (c == L'\r' || c == L'\n') c = L' ';
    WriteText(file.get(), std::to_wstring(code) + (origin ? L" 1\t" : L" 0\t") + flat + L"\r\n");
}

// "AM" of the command running on this thread (see ExecutingNoElevation).
thread_local bool t_executingNoElevation = false;

class ExecutingScope {
public:
    explicit ExecutingScope(bool noElevation) : saved_(t_executingNoElevation) { t_executingNoElevation = noElevation; }
    ~ExecutingScope() { t_executingNoElevation = saved_; }

private:
    bool saved_;
};

}  // namespace

DravikCDBizApplicate::DravikCDBizApplicate()
    : DravikCDTask(kHandOffBufferName, kHandOffEventName, kHandOffMutexName, kInstanceMutexName), tray_(this) {
    LoadConfiguration();
    operator_.reset(new DravikCDOperator(DriverLibraryHandle()));
}

DravikCDBizApplicate::~DravikCDBizApplicate() {
    // The listener runs handed-over commands on this object: it must be gone
    // before any member is destroyed, not only when the base destructor runs.
    Stop();
}

bool DravikCDBizApplicate::LoadConfiguration() {
    const std::wstring path = GetConfigDirectory(L"", true) + L"DravikCD.dkc";
    if (!config_.Load(path)) return false;
    {
        KvCriticalSectionLock lock(&stateLock_);
        history_.store = &config_;
        LoadHistory();
    }
    persistent_ = config_.GetInt(settings::kSettingsSection, settings::kPersistentKey, 1) == 1;
    return true;
}

void DravikCDBizApplicate::ParseCommandLine(const std::wstring& parameterText, bool origin) {
    // The listener parses handed-over texts while the main thread may still
    // execute its own command; the record changes only under the lock.
    KvCriticalSectionLock lock(&stateLock_);
    try {
        parameterText_ = parameterText;
    } catch (...) {
        // Out of memory: the old text stays; the parse swallows its own failures.
    }
    ParseCommandText(parameterText, origin, command_);
}

CommandRecord DravikCDBizApplicate::command() const {
    KvCriticalSectionLock lock(&stateLock_);
    return command_;
}

std::wstring DravikCDBizApplicate::parameterText() const {
    KvCriticalSectionLock lock(&stateLock_);
    return parameterText_;
}

uint8_t DravikCDBizApplicate::ExecuteCommand() {
    CommandRecord record;
    std::wstring text;
    {
        KvCriticalSectionLock lock(&stateLock_);
        record = command_;
        text = parameterText_;
    }
    return ExecuteCommand(record, text, false);
}

uint8_t DravikCDBizApplicate::ExecuteCommand(const CommandRecord& command) {
    return ExecuteCommand(command, parameterText(), false);
}

bool DravikCDBizApplicate::ExecutingNoElevation() { return t_executingNoElevation; }

uint8_t DravikCDBizApplicate::ExecuteCommand(const CommandRecord& command, const std::wstring& text, bool busChecked) {
    TraceCommand(command.code, command.origin, text);
    ExecutingScope executing(command.noElevation);
    switch (command.code) {
    case kCmdMount: {
        // A resident's own "L" comes right after the icon's bus check: one
        // check (one balloon, one repair) per start.
        if (!busChecked) CheckDriverBus(true);
        std::wstring image = command.imagePath;
        if (!FileExists(image)) image.clear();
        return MountInteractive(image, command.imageToReplace, command.letter) ? 1 : 0;
    }
    case kCmdUnmount:
        return static_cast<uint8_t>(UnmountImagePath(command.imagePath));
    case kCmdInstallDriver:
        return InstallDriverOperation(L"") ? 0 : 1;
    case kCmdUninstallDriver:
        return UninstallDriverOperation() ? 0 : 1;
    case kCmdAutorunOn:
    case kCmdAutorunOff:
        SetStartWithWindows(command.code == kCmdAutorunOn);
        return 0;
    case kCmdBalloonTest:
        tray_.ShowBalloon(L"", LoadLangString(command.origin ? IDS_RUNNING : IDS_ALREADY_RUNNING),
                          DravikCDTray::kBalloonTimeoutMs);
        return 0;
    case kCmdReloadLanguage:
        if (!InitLanguage(L"", L"")) {
            ShowStartupLanguageFailure();
            return 1;
        }
        SetResourceModule(LanguageModuleHandle());
        tray_.SetTrayTip(LoadLangString(IDS_TITLE));
        return 0;
    case kCmdQuit:
        // First no more starts: one made from now on becomes the resident
        // itself, rather than handing its command to one that goes away.
        // (A handed-over "QUIT" stopped the taking already when it was taken.)
        StopTaking();
        // Synchronous: from the listener this runs on the main thread, whose
        // handler removes the icon and posts the quit message.
        SendMessageW(tray_.window(), WM_DESTROY, 0, 0);
        return 0;
    default:
        return 0;
    }
}

void DravikCDBizApplicate::RunResident() {
    // Start with Windows is switched on by the program itself once, on its
    // very first resident start; afterwards only the user changes it.
    if (config_.GetInt(settings::kSettingsSection, settings::kAutorunKey, 0) == 0 && !IsStartWithWindowsEnabled()) {
        SetStartWithWindows(true);
        config_.SetInt(settings::kSettingsSection, settings::kAutorunKey, 1);
        config_.Save();
    }

    // This start's own command, taken before the listener runs: a later start
    // that hands its text over while the icon is being made rewrites the
    // record, and its command must not run twice in place of this one.
    CommandRecord own;
    std::wstring ownText;
    {
        KvCriticalSectionLock lock(&stateLock_);
        own = command_;
        ownText = parameterText_;
    }
    takerRecord_ = own;  // before the taker runs; then only under the channel mutex
    Start(0);            // without a listener the program runs on; later starts can't reach it

    {
        // The icon's bus check belongs to this start's command: its "AM"
        // guard holds there too, and the command does not check again.
        ExecutingScope executing(own.noElevation);
        tray_.AddTrayIcon();
    }
    tray_.SetTrayTip(LoadLangString(IDS_TITLE));
    // Channel objects that another account made are not used: later starts
    // cannot reach this resident, and the user learns why.
    if (ChannelForeign())
        tray_.ShowBalloon(LoadLangString(IDS_TITLE), LoadLangString(IDS_CHANNEL_FOREIGN),
                          DravikCDTray::kBalloonTimeoutMs);
    ExecuteCommand(own, ownText, tray_.window() != nullptr);

    // Without a window nothing could ever end the loop (not even "QUIT"), so
    // there is no loop then. A window whose icon was refused still runs it:
    // the taskbar may come later and re-add the icon.
    if (tray_.window()) {
        KvMessageLoop loop;
        loop.Run();
    }

    // Later starts go elsewhere before the slow part of ending.
    StopTaking();
    Stop();
}

// DravikCDTrayHost: what the tray asks of the application.
bool DravikCDBizApplicate::TrayCheckDriverBus() { return CheckDriverBus(true); }

bool DravikCDBizApplicate::TrayRefreshDrives(size_t* driveCount) {
    const bool ok = RefreshDriveList();
    if (driveCount) *driveCount = ok ? Drives().size() : 0;
    return ok;
}

bool DravikCDBizApplicate::TrayBusy() const { return busy_; }

// The receiving end of the hand-off: the task takes and queues; this runs.
void DravikCDBizApplicate::RunRequest(const std::wstring& text) {
    ParseCommandLine(text, false);
    ExecuteCommand(command(), text, false);
}

bool DravikCDBizApplicate::FinalRequest(const std::wstring& text) {
    ParseCommandText(text, false, takerRecord_);
    return takerRecord_.code == kCmdQuit;
}
