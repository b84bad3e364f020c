#pragma once
// The application as the tray sees it, played by the test: what the menus show
// is set by the test, and every command and check is recorded.
#include <map>
#include <string>
#include <vector>

#include "ui/Tray.h"

namespace {

class FakeTrayHost : public DravikCDTrayHost {
public:
    bool refreshOk = true;
    bool busy = false;
    bool persistent = false;
    bool startWithWindows = false;
    std::vector<DriveRecord> drives;
    std::vector<std::wstring> history;
    std::map<std::wstring, int> formatTypes;  // by image path; absent: 0
    DravikCDTray* offerRepairOn = nullptr;    // the bus check shows its balloon there
    int busChecks = 0;
    int refreshes = 0;
    // What the commands asked the application to do, one line each.
    std::vector<std::wstring> calls;

    void AddDrive(char letter, const std::wstring& image) {
        DriveRecord d;
        d.number = int32_t(drives.size());
        d.letter = letter;
        d.imagePath = image;
        drives.push_back(d);
    }
    // count drives without letters, images C:\disc<n>.iso.
    void SetDriveCount(size_t count) {
        drives.clear();
        for (size_t i = 0; i < count; ++i) AddDrive(0, L"C:\\disc" + std::to_wstring(i) + L".iso");
    }

    bool TrayCheckDriverBus() override {
        ++busChecks;
        if (offerRepairOn) offerRepairOn->ShowBalloon(L"DravikCD", L"repair", DravikCDTray::kBalloonTimeoutMs);
        return true;
    }
    bool TrayRefreshDrives(size_t* count) override {
        ++refreshes;
        *count = drives.size();
        return refreshOk;
    }
    bool TrayBusy() const override { return busy; }
    std::vector<DriveRecord> TrayDrives() const override { return drives; }
    std::vector<std::wstring> TrayHistory() const override { return history; }
    bool TrayPersistent() const override { return persistent; }
    bool TrayStartWithWindows() const override { return startWithWindows; }
    int TrayImageFormatType(const std::wstring& path) const override {
        auto it = formatTypes.find(path);
        return it == formatTypes.end() ? 0 : it->second;
    }
    void TrayMount() override { calls.push_back(L"Mount"); }
    void TrayChangeImage(const DriveRecord& d) override { calls.push_back(L"ChangeImage " + d.imagePath); }
    void TrayOpenDrive(char letter) override { calls.push_back(L"OpenDrive " + std::wstring(1, wchar_t(letter))); }
    void TrayOpenInArchiver(const std::wstring& path) override { calls.push_back(L"OpenInArchiver " + path); }
    void TrayUnmountDrive(int32_t number) override { calls.push_back(L"UnmountDrive " + std::to_wstring(number)); }
    void TrayUnmountAll() override { calls.push_back(L"UnmountAll"); }
    void TrayMountImage(const std::wstring& path) override { calls.push_back(L"MountImage " + path); }
    void TrayClearHistory() override { calls.push_back(L"ClearHistory"); }
    void TraySetPersistent(bool on) override { calls.push_back(L"Persistent " + std::to_wstring(on)); }
    void TraySetStartWithWindows(bool on) override { calls.push_back(L"StartWithWindows " + std::to_wstring(on)); }
    void TrayExiting() override { calls.push_back(L"Exiting"); }
};

}  // namespace
