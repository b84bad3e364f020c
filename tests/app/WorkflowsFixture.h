#pragma once
// The application tests' fixture for workflows against the emulated driver
// library: a fresh application object per test, the balloons and icons
// observed through the notification-icon seam, and the two mount dialogs
// answered through their seam. One test file per executable includes it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "NotifyRecorder.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "config/ConfigFile.h"
#include "config/ConfigLocation.h"
#include "driver/DriverLibrary.h"
#include "lang/Language.h"
#include "langmod/LangIds.h"
#include "ui/NotifyIcon.h"

namespace {

// What the program asked the shell for: recorded by the fixture's recorder.
inline dktest::NotifyRecorder* g_recorder = nullptr;

struct Balloon {
    UINT title;  // text id of the title
    std::wstring text;
    bool operator==(const Balloon& o) const { return title == o.title && text == o.text; }
};

inline void PrintTo(const Balloon& b, std::ostream* os) {
    *os << "{" << b.title << ", \"" << std::string(b.text.begin(), b.text.end()) << "\"}";
}

const UINT kBalloonIds[] = {IDS_MOUNTED,       IDS_MOUNT_FAILED,  IDS_UNMOUNT_FAILED, IDS_UNMOUNTED,
                            IDS_ALL_UNMOUNTED, IDS_IMAGE_MISSING, IDS_BAD_FORMAT,     IDS_ALREADY_MOUNTED};

// The balloons shown, with their titles mapped back to text ids.
inline std::vector<Balloon> Balloons() {
    std::vector<Balloon> out;
    for (const dktest::NotifyCall& c : g_recorder->Calls()) {
        if (!(c.flags & NIF_INFO)) continue;
        UINT id = 0;
        for (UINT candidate : kBalloonIds)
            if (c.infoTitle == LoadLangString(candidate)) id = candidate;
        out.push_back({id, c.info});
    }
    return out;
}

inline UINT LastIcon() {
    UINT icon = 0;
    for (const dktest::NotifyCall& c : g_recorder->Calls())
        if (c.flags & NIF_ICON) icon = c.iconId;
    return icon;
}

inline void ClearCalls() { g_recorder->Clear(); }

// The open-file dialog's answer, and what it was asked.
class FakeOpenImage : public DravikCDOpenImageDialog {
public:
    bool Ask(HWND, const std::wstring& title, const std::wstring& filter, KvConfigFile* store,
             std::wstring* path) override {
        ++asked;
        askedTitle = title;
        askedFilter = filter;
        askedStore = store;
        if (whileOpen) whileOpen();
        if (answer.empty()) return false;
        *path = answer;
        return true;
    }
    int asked = 0;
    std::wstring askedTitle, askedFilter;
    KvConfigFile* askedStore = nullptr;
    std::wstring answer;  // empty: the user cancels
    std::function<void()> whileOpen;
};

class FakeSelectDrive : public DravikCDSelectDriveDialog {
public:
    int DoModal(HWND, const std::vector<DriveRecord>& drives, bool forceForeground, HICON, HICON,
                int* selection) override {
        ++asked;
        shown = drives;
        foreground = forceForeground;
        *selection = choice;
        return answer;
    }
    int asked = 0;
    std::vector<DriveRecord> shown;
    bool foreground = false;
    int answer = IDCANCEL;
    int choice = -1;
};

inline std::wstring ConfigFilePath() { return GetConfigDirectory(L"", true) + L"DravikCD.dkc"; }

class Workflows : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (library_) return;  // once for every suite of this file
        library_ = LoadDriverLibraryFrom(DK_RUN_DIR);
        languageLoaded_ = InitLanguage(L"", DK_RUN_DIR);
    }

    void SetUp() override {
        ASSERT_TRUE(library_) << "emulated driver library in the run directory";
        ASSERT_TRUE(languageLoaded_) << "language module in the run directory";
        for (UINT id : kBalloonIds) ASSERT_FALSE(LoadLangString(id).empty()) << id;
        ASSERT_TRUE(emulation_.Reset());
        DeleteFileW(ConfigFilePath().c_str());
        g_recorder = &recorder_;
        SetOpenImageDialog(&openImage_);
        SetSelectDriveDialog(&selectDrive_);
        ClearCalls();
        app_ = std::make_unique<DravikCDBizApplicate>();
    }

    void TearDown() override {
        app_.reset();
        SetOpenImageDialog(nullptr);
        SetSelectDriveDialog(nullptr);
        g_recorder = nullptr;
        emulation_.Reset();
    }

    std::wstring Image(const std::wstring& name) {
        std::wstring path = dir_ / name;
        EXPECT_TRUE(apptest::MakeIsoImage(path));
        return path;
    }

    std::vector<std::wstring> DrivePaths() {
        std::vector<std::wstring> out;
        for (const DriveRecord& d : app_->Drives()) out.push_back(d.imagePath);
        return out;
    }

    // Mounts images without any balloon being looked at.
    void MountAll(const std::vector<std::wstring>& images) {
        for (const std::wstring& image : images) ASSERT_TRUE(app_->MountImageFile(image, 0));
        ClearCalls();
    }

    static inline HMODULE library_ = nullptr;
    static inline bool languageLoaded_ = false;
    dktest::EmuLibrary emulation_{library_};
    dktest::NotifyRecorder recorder_{false};  // the shell is not asked
    FakeOpenImage openImage_;
    FakeSelectDrive selectDrive_;
    dktest::TempDir dir_;
    std::unique_ptr<DravikCDBizApplicate> app_;
};

}  // namespace
