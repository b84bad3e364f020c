// Mounting and unmounting images, keeping the drive list, and the two shell
// hand-offs (opening a drive, passing an image to the archiver). Every outcome
// the user sees is a balloon on the tray icon.
//
// The drive list and the history are shared by the main and the listener
// thread: they are touched only under stateLock_, and the lock is never held
// while the driver library is called or a dialog or balloon is shown.
#include <algorithm>
#include <atomic>
#include <windows.h>
#include <shellapi.h>

#include "app/Application.h"
#include "app/ArchiverRequest.h"
#include "base/ComApartment.h"
#include "app/Dialogs.h"
#include "base/Module.h"
#include "base/Path.h"
#include "driver/DriverAbi.h"
#include "lang/Language.h"
#include "langmod/LangIds.h"
#include "ui/ProgramIcons.h"

namespace {

// With this many drives every drive is taken: a new image can only replace one.
constexpr size_t kDriveLimit = 10;

const wchar_t kImagePatterns[] = L"*.iso;*.mds;*.mdf;*.ccd;*.cue;*.img;*.udf;*.nrg";

// "name(patterns)|patterns|" for the images and for all files, then "|".
std::wstring ImageFileFilter() {
    auto entry = [](UINT nameId, const std::wstring& patterns) {
        return LoadLangString(nameId) + L"(" + patterns + L")|" + patterns + L"|";
    };
    return entry(IDS_FILTER_IMAGES, kImagePatterns) + entry(IDS_FILTER_ALL, L"*.*") + L"|";
}

// Clears the busy flag however the interactive mount ends.
class BusyScope {
public:
    explicit BusyScope(std::atomic<bool>& flag) : flag_(flag) {}
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

void DravikCDBizApplicate::ShowBalloonIds(unsigned titleId, const std::wstring& text) {
    tray_.ShowBalloon(LoadLangString(titleId), text, DravikCDTray::kBalloonTimeoutMs);
}

std::vector<DriveRecord> DravikCDBizApplicate::Drives() const {
    KvCriticalSectionLock lock(&stateLock_);
    return drives_;
}

bool DravikCDBizApplicate::MountInteractive(std::wstring imagePath, const std::wstring& imageToReplace, char letter) {
    // Test and set in one step: the main and the listener thread may both
    // start a mount.
    if (busy_.exchange(true)) return true;
    BusyScope busy(busy_);

    HWND owner = GetForegroundWindow();
    if (imagePath.empty()) {
        std::wstring chosen;
        if (!OpenImageDialog().Ask(owner, LoadLangString(IDS_OPEN_TITLE), ImageFileFilter(), &config_, &chosen) ||
            chosen.empty())
            return false;
        imagePath = chosen;
    }

    if (operator_->CheckDiskConnected(imagePath) == DravikCDOperator::kOk) {
        ShowBalloonIds(IDS_ALREADY_MOUNTED, imagePath);
        return true;
    }

    if (!imageToReplace.empty() && operator_->CheckDiskConnected(imageToReplace) == DravikCDOperator::kOk &&
        operator_->UnLoadCDImage(imageToReplace) != DravikCDOperator::kOk) {
        ShowBalloonIds(IDS_MOUNT_FAILED, imageToReplace);
        return false;
    }

    if (!RefreshDriveList()) return false;
    std::vector<DriveRecord> drives = Drives();
    if (drives.size() < kDriveLimit) return MountImageFile(imagePath, letter);

    // Every drive is taken: the user picks one to reuse.
    bool foreground = false;
    {
        KvCriticalSectionLock lock(&stateLock_);  // the listener may parse into the record
        foreground = command_.foreground;
        command_.foreground = false;
    }
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_PROGRAM));
    int selection = -1;
    int answer = SelectDriveDialog().DoModal(GetActiveWindow(), drives, foreground, icon, icon, &selection);
    if (answer != IDOK || selection < 0 || size_t(selection) >= drives.size()) return false;
    const DriveRecord& chosen = drives[size_t(selection)];
    if (chosen.number >= 0 && UnmountDrive(chosen.number)) return MountImageFile(imagePath, chosen.letter);
    ShowBalloonIds(IDS_MOUNT_FAILED, chosen.imagePath);
    return false;
}

bool DravikCDBizApplicate::ChangeDriveImage(const DriveRecord& record) {
    return MountInteractive(L"", record.imagePath, record.letter);
}

bool DravikCDBizApplicate::MountImageFile(const std::wstring& imagePath, char letter) {
    if (!FileExists(imagePath)) {
        ShowBalloonIds(IDS_IMAGE_MISSING, imagePath);
        return false;
    }
    int code = operator_->LoadCDImage(imagePath, letter, thirdLoadArgument_, persistent_);
    if (code == DravikCDOperator::kAlreadyMounted) return true;
    if (code != DravikCDOperator::kOk) {
        ShowBalloonIds(code == DK_RESULT_BAD_FORMAT ? IDS_BAD_FORMAT : IDS_MOUNT_FAILED, imagePath);
        return false;
    }
    RecordMount(imagePath, letter);
    return true;
}

void DravikCDBizApplicate::RecordMount(const std::wstring& imagePath, char letter) {
    {
        KvCriticalSectionLock lock(&stateLock_);
        DriveRecord record;
        record.number = 0;
        for (const DriveRecord& d : drives_) record.number = std::max(record.number, d.number + 1);
        record.letter = letter;
        record.imagePath = imagePath;
        drives_.push_back(record);
        if (history_.Add(imagePath)) history_.Save();
    }
    config_.Save();
    ShowBalloonIds(IDS_MOUNTED, imagePath);
    // A mount handed over by another start has no menu click after it that
    // would refresh the icon; show the drive now.
    tray_.UpdateTrayIcon();
}

int DravikCDBizApplicate::UnmountImagePath(const std::wstring& imagePath) {
    return operator_->UnLoadCDImage(imagePath);
}

bool DravikCDBizApplicate::UnmountDrive(int32_t number) {
    DriveRecord record;
    {
        KvCriticalSectionLock lock(&stateLock_);
        auto it =
            std::find_if(drives_.begin(), drives_.end(), [number](const DriveRecord& d) { return d.number == number; });
        if (it == drives_.end()) return false;
        record = *it;
    }
    int code = operator_->UnLoadCDImage(record.imagePath);
    if (code == DravikCDOperator::kNotMounted) return true;
    if (code != DravikCDOperator::kOk) {
        ShowBalloonIds(IDS_UNMOUNT_FAILED, record.imagePath);
        return false;
    }
    {
        // The image path is the drive's identity; its number may have moved
        // while the lock was free.
        KvCriticalSectionLock lock(&stateLock_);
        auto it = std::find_if(drives_.begin(), drives_.end(), [&record](const DriveRecord& d) {
            return d.number == record.number && d.imagePath == record.imagePath;
        });
        if (it == drives_.end())
            it = std::find_if(drives_.begin(), drives_.end(),
                              [&record](const DriveRecord& d) { return d.imagePath == record.imagePath; });
        if (it != drives_.end()) drives_.erase(it);
    }
    ShowBalloonIds(IDS_UNMOUNTED, record.imagePath);
    return true;
}

void DravikCDBizApplicate::UnmountAll(bool showBalloons) {
    std::vector<DriveRecord> drives = Drives();
    for (const DriveRecord& d : drives) {
        // A drive counts only when the library itself reports it mounted (a
        // library without CheckDiskConnected cannot) and then unmounted.
        bool unmounted = operator_->CheckDiskConnected(d.imagePath) == DravikCDOperator::kOk &&
                         operator_->UnLoadCDImage(d.imagePath) == DravikCDOperator::kOk;
        if (!unmounted) {
            if (showBalloons) ShowBalloonIds(IDS_UNMOUNT_FAILED, d.imagePath);
            return;
        }
    }
    if (showBalloons) ShowBalloonIds(IDS_ALL_UNMOUNTED, LoadLangString(IDS_ALL_EMPTIED));
    KvCriticalSectionLock lock(&stateLock_);
    // Only what was unmounted goes: a drive recorded meanwhile stays.
    drives_.erase(std::remove_if(drives_.begin(), drives_.end(),
                                 [&drives](const DriveRecord& d) {
                                     return std::any_of(drives.begin(), drives.end(), [&d](const DriveRecord& u) {
                                         return u.imagePath == d.imagePath;
                                     });
                                 }),
                  drives_.end());
}

bool DravikCDBizApplicate::RefreshDriveList() {
    std::vector<DriveRecord> fresh;
    if (operator_->GetVirtualDiskList(fresh) != DravikCDOperator::kOk) return false;

    KvCriticalSectionLock lock(&stateLock_);
    std::vector<DriveRecord> result;
    // Drives that stay keep their place; the library's letter is the truth.
    for (const DriveRecord& current : drives_) {
        auto found = std::find_if(fresh.begin(), fresh.end(),
                                  [&current](const DriveRecord& d) { return d.imagePath == current.imagePath; });
        if (found == fresh.end()) continue;
        DriveRecord kept = current;
        kept.letter = found->letter;
        result.push_back(kept);
        fresh.erase(found);
    }
    // New drives come last, one per image path.
    for (const DriveRecord& d : fresh) {
        bool known = std::any_of(result.begin(), result.end(),
                                 [&d](const DriveRecord& r) { return r.imagePath == d.imagePath; });
        if (!known) result.push_back(d);
    }
    for (size_t i = 0; i < result.size(); ++i) result[i].number = int32_t(i);
    drives_.swap(result);
    return true;
}

bool DravikCDBizApplicate::OpenDrive(char letter) {
    if (letter == 0) return false;  // a drive without a letter has nothing to open
    KvComApartment com;             // the drive's default verb may be a shell extension's
    const wchar_t target[] = {wchar_t(uint8_t(letter)), L':', L'\0'};
    auto open = [&target](const wchar_t* verb) {
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_FLAG_NO_UI;
        info.hwnd = GetActiveWindow();
        info.lpVerb = verb;
        info.lpFile = target;
        info.nShow = SW_SHOWNORMAL;
        return ShellExecuteExW(&info) && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
    };
    if (open(nullptr)) return true;
    if (GetLastError() == ERROR_CANCELLED) return true;
    if (open(L"edit")) return true;
    return GetLastError() == ERROR_CANCELLED;
}

void DravikCDBizApplicate::OpenInArchiver(const std::wstring& imagePath) {
    // Nothing is reported to the user: the archiver shows its own outcome.
    ArchiverRequest request;
    KvComApartment com;  // Send starts the archiver through the shell
    if (request.Create(imagePath)) request.Send(FindArchiverProgram());
}
