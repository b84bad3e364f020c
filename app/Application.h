#pragma once

#include <atomic>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>

#include "app/CommandRecord.h"
#include "app/ImageHistory.h"
#include "app/Task.h"
#include "base/CriticalSection.h"
#include "base/Singleton.h"
#include "config/ConfigFile.h"
#include "driver/DriveRecord.h"
#include "driver/Operator.h"
#include "ui/Tray.h"

// The one object that holds the program's state. It is also the listener task
// that receives commands handed over by later starts. Its operations live by
// concern:
//   app/Application.cpp     construction, the command line, ExecuteCommand, RunResident
//   app/Workflows.cpp       mounting, unmounting, the drive list, opening drives, the archiver
//   app/History.cpp         the image history and the persistent setting
//   app/DriverSetupOps.cpp  the bus check, driver installation and removal
//   app/Task.cpp            the hand-off channel and the listener thread (DravikCDTask)
class DravikCDBizApplicate : public DravikCDTask, public DravikCDTrayHost {
public:
    DravikCDBizApplicate();
    ~DravikCDBizApplicate() override;

    // Command line and run modes
    void ParseCommandLine(const std::wstring& parameterText, bool origin);
    uint8_t ExecuteCommand();  // what the command record holds now
    uint8_t ExecuteCommand(const CommandRecord& command);
    void RunResident();
    // "AM" of the command that runs on the calling thread now, false outside
    // a command: the elevation loop guard holds for its own command only.
    static bool ExecutingNoElevation();
    bool LoadConfiguration();

    // Mount and unmount workflows
    bool MountInteractive(std::wstring imagePath, const std::wstring& imageToReplace, char letter);
    bool MountImageFile(const std::wstring& imagePath, char letter);
    void RecordMount(const std::wstring& imagePath, char letter);
    bool ChangeDriveImage(const DriveRecord& record);
    int UnmountImagePath(const std::wstring& imagePath);
    bool UnmountDrive(int32_t number);
    void UnmountAll(bool showBalloons);
    bool RefreshDriveList();
    bool OpenDrive(char letter);
    void OpenInArchiver(const std::wstring& imagePath);

    // Image history and settings
    void LoadHistory();
    bool AddToHistory(const std::wstring& path);
    void SaveHistory();
    void ClearHistory();
    void SetPersistent(bool persistent);

    // Driver installation and removal (elevation and the temporary uninstaller:
    // driver/DriverSetup.h)
    bool CheckDriverBus(bool prompt);
    bool InstallDriverOperation(const std::wstring& subpath);
    bool UninstallDriverOperation();

    // Copies for readers on any thread (menus, dialogs); the drive list and the
    // history are shared by the main and the listener thread.
    std::vector<DriveRecord> Drives() const;
    std::vector<std::wstring> HistoryPaths() const;
    bool persistent() const { return persistent_; }
    bool busy() const { return busy_; }
    // Copies taken under the lock: the listener rewrites both at any time.
    CommandRecord command() const;
    std::wstring parameterText() const;
    KvConfigFile& config() { return config_; }
    DravikCDTray& tray() { return tray_; }
    const boost::shared_ptr<DravikCDOperator>& driverOperator() const { return operator_; }

protected:
    // DravikCDTask: what runs for a handed-over text, and which text ends us.
    void RunRequest(const std::wstring& text) override;
    bool FinalRequest(const std::wstring& text) override;

    // DravikCDTrayHost
    bool TrayCheckDriverBus() override;
    bool TrayRefreshDrives(size_t* driveCount) override;
    bool TrayBusy() const override;
    // The menus' view and commands (TrayHost.cpp)
    std::vector<DriveRecord> TrayDrives() const override;
    std::vector<std::wstring> TrayHistory() const override;
    bool TrayPersistent() const override;
    bool TrayStartWithWindows() const override;
    int TrayImageFormatType(const std::wstring& imagePath) const override;
    void TrayMount() override;
    void TrayChangeImage(const DriveRecord& drive) override;
    void TrayOpenDrive(char letter) override;
    void TrayOpenInArchiver(const std::wstring& imagePath) override;
    void TrayUnmountDrive(int32_t number) override;
    void TrayUnmountAll() override;
    void TrayMountImage(const std::wstring& imagePath) override;
    void TrayClearHistory() override;
    void TraySetPersistent(bool persistent) override;
    void TraySetStartWithWindows(bool enable) override;
    void TrayExiting() override;

private:
    void ShowBalloonIds(unsigned titleId, const std::wstring& text);
    uint8_t ExecuteCommand(const CommandRecord& command, const std::wstring& text, bool busChecked);

    // Guards drives_, history_ and command_ (main thread and listener
    // thread). Declared first so that it outlives everything it guards.
    mutable KvCriticalSection stateLock_;
    std::vector<DriveRecord> drives_;
    boost::shared_ptr<DravikCDOperator> operator_;
    ImageHistory history_;
    KvConfigFile config_;
    bool thirdLoadArgument_ = false;
    bool persistent_ = false;
    std::atomic<bool> busy_{false};
    std::wstring parameterText_;
    CommandRecord command_;
    DravikCDTray tray_;
    // The taking's own parse of every taken text (under the channel mutex),
    // only to see which one is "QUIT": the same texts in the same order as
    // command_.
    CommandRecord takerRecord_;
};

typedef KvSingleton<DravikCDBizApplicate> App;

// Present while a resident instance runs; never owned.
extern const wchar_t kInstanceMutexName[];
