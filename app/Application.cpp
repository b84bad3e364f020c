#include "app/Application.h"

#include "app/CommandLine.h"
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

void TraceCommand(int32_t code, bool origin) {
    const std::wstring& path = CommandTracePath();
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char line[32];
    int len = wsprintfA(line, "%d %d\r\n", static_cast<int>(code), origin ? 1 : 0);
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(len), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

DravikCDBizApplicate::DravikCDBizApplicate()
    : DravikCDTask(kHandOffBufferName, kHandOffEventName, kHandOffMutexName), tray_(this) {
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

uint8_t DravikCDBizApplicate::ExecuteCommand() { return ExecuteCommand(command()); }

uint8_t DravikCDBizApplicate::ExecuteCommand(const CommandRecord& command) {
    TraceCommand(command.code, command.origin);
    switch (command.code) {
    case kCmdMount: {
        CheckDriverBus(true);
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
    const CommandRecord own = command();
    Start(0);  // without a listener the program runs on; later starts can't reach it

    tray_.AddTrayIcon();
    tray_.SetTrayTip(LoadLangString(IDS_TITLE));
    ExecuteCommand(own);

    // Without a window nothing could ever end the loop (not even "QUIT"), so
    // there is no loop then. A window whose icon was refused still runs it:
    // the taskbar may come later and re-add the icon.
    if (tray_.window()) {
        KvMessageLoop loop;
        loop.Run();
    }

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

// The receiving end of the hand-off (the sending end is in HandOff.cpp).
void DravikCDBizApplicate::Run() {
    while (Wait() == 0) HandleRequest();
}

void DravikCDBizApplicate::HandleRequest() {
    if (!channelMutex_) return;
    // Held from reading to the end of executing: a later start that writes
    // meanwhile waits until this command is done.
    channelMutex_->Lock();
    // Writers signal only while holding the mutex, so what is in the buffer
    // now is all the event can stand for. A second writer that got the mutex
    // between the wake-up and here replaced the text and signalled again;
    // without this reset that text would run twice.
    requestEvent_.Reset();
    const std::wstring text = ReadRequestText();
    if (!text.empty()) {
        ParseCommandLine(text, false);
        ExecuteCommand();
    }
    channelMutex_->Unlock();
}
