// The mount and unmount workflows against the emulated driver library, with
// the balloons and icons observed through the notification-icon seam and the
// two dialogs answered through their seam.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <objbase.h>

#include "AppTestSupport.h"
#include "NotifyRecorder.h"
#include "app/Application.h"
#include "app/ArchiverRequest.h"
#include "app/Dialogs.h"
#include "config/ConfigFile.h"
#include "config/ConfigLocation.h"
#include "driver/DriverLibrary.h"
#include "driver/DriverSetup.h"
#include "lang/Language.h"
#include "langmod/LangIds.h"
#include "ui/NotifyIcon.h"
#include "ui/ResourceModule.h"
#include "ModalDriver.h"

#include "WorkflowsFixture.h"

namespace {

// Mounting with no letter asked and no image to replace must leave one drive numbered 0, the image
// first in history, no file dialog shown and the busy flag cleared again.
TEST_F(Workflows, MountRecordsDriveHistoryAndFileAndShowsIt) {
    std::wstring image = Image(L"disc.iso");
    EXPECT_TRUE(app_->MountInteractive(image, L"", 0));

    EXPECT_TRUE(emulation_.IsMounted(image));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_MOUNTED, image}}));
    EXPECT_EQ(LastIcon(), 109u);
    ASSERT_EQ(app_->Drives().size(), 1u);
    EXPECT_EQ(app_->Drives()[0].imagePath, image);
    EXPECT_EQ(app_->Drives()[0].number, 0);
    EXPECT_EQ(app_->HistoryPaths(), std::vector<std::wstring>{image});
    EXPECT_FALSE(app_->busy());
    EXPECT_EQ(openImage_.asked, 0);

    // What the next start of the program will read.
    KvConfigFile stored;
    ASSERT_TRUE(stored.Load(ConfigFilePath()));
    // The history list is written to the configuration file as one string with each path in double
    // quotes; for a single entry that is the quoted path alone.
    EXPECT_EQ(stored.GetString(L"history_section", L"file_list", L""), L"\"" + image + L"\"");
}

TEST_F(Workflows, MountOutcomesEachShowTheirBalloon) {
    std::wstring good = Image(L"good.iso");
    std::wstring mounted = Image(L"mounted.iso");
    std::wstring junk = dir_ / L"junk.iso";
    ASSERT_TRUE(apptest::MakeJunkFile(junk));
    std::wstring missing = dir_ / L"missing.iso";
    // One image is mounted before the cases so that the "already mounted" case has something to
    // hit and the history starts with exactly one entry.
    MountAll({mounted});

    struct Case {
        const char* name;
        std::wstring image;
        char letter;
        bool result;
        Balloon balloon;
        bool mountedAfter;
    } cases[] = {
        {"already mounted", mounted, 0, true, {IDS_ALREADY_MOUNTED, mounted}, true},
        {"file missing", missing, 0, false, {IDS_IMAGE_MISSING, missing}, false},
        {"format the driver cannot read (98)", junk, 0, false, {IDS_BAD_FORMAT, junk}, false},
        {"any other driver failure (letter C: is taken)", good, 'C', false, {IDS_MOUNT_FAILED, good}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        // Each outcome, including the successful "already mounted", leaves the drive count as it
        // was, so the count is taken before every case.
        size_t drivesBefore = app_->Drives().size();
        EXPECT_EQ(app_->MountInteractive(c.image, L"", c.letter), c.result);
        EXPECT_EQ(Balloons(), std::vector<Balloon>{c.balloon});
        EXPECT_EQ(emulation_.IsMounted(c.image), c.mountedAfter);
        EXPECT_EQ(app_->Drives().size(), drivesBefore);
        EXPECT_FALSE(app_->busy());
    }
    // None of the four outcomes adds a history entry: the mounted image is not repeated and failed
    // mounts are never recorded.
    EXPECT_EQ(app_->HistoryPaths(), std::vector<std::wstring>{mounted});

    // A history entry whose file was deleted, mounted from the history menu.
    ClearCalls();
    // The non-interactive path used by the history menu reports a missing file with the same
    // balloon as the interactive one.
    EXPECT_FALSE(app_->MountImageFile(missing, 0));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_IMAGE_MISSING, missing}}));
}

TEST_F(Workflows, MountIntoTheLetterAsked) {
    std::wstring image = Image(L"lettered.iso");
    EXPECT_TRUE(app_->MountInteractive(image, L"", 'M'));
    ASSERT_EQ(app_->Drives().size(), 1u);
    EXPECT_EQ(app_->Drives()[0].letter, 'M');
    // The letter comes back unchanged after a refresh reads the list from the library, not only
    // from what the mount call recorded.
    ASSERT_TRUE(app_->RefreshDriveList());
    EXPECT_EQ(app_->Drives()[0].letter, 'M');
}

TEST_F(Workflows, WithoutAnImageTheFileDialogAsks) {
    std::wstring image = Image(L"chosen.iso");

    // An empty image path makes the mount ask through the file dialog; the stub's empty answer
    // counts as a cancel, which returns false and shows no balloon.
    EXPECT_FALSE(app_->MountInteractive(L"", L"", 0));  // cancelled
    EXPECT_EQ(openImage_.asked, 1);
    EXPECT_EQ(openImage_.askedTitle, LoadLangString(IDS_OPEN_TITLE));
    // The filter string separates description and pattern with "|" and ends with "||"; the
    // language strings supply only the descriptions.
    EXPECT_EQ(openImage_.askedFilter, LoadLangString(IDS_FILTER_IMAGES) +
                                          L"(*.iso;*.mds;*.mdf;*.ccd;*.cue;*.img;*.udf;*.nrg)|"
                                          L"*.iso;*.mds;*.mdf;*.ccd;*.cue;*.img;*.udf;*.nrg|" +
                                          LoadLangString(IDS_FILTER_ALL) + L"(*.*)|*.*||");
    // The dialog receives the application's own configuration object, compared by address, so the
    // folder it remembers lands in that same store.
    EXPECT_EQ(openImage_.askedStore, &app_->config());
    EXPECT_TRUE(Balloons().empty());

    openImage_.answer = image;
    EXPECT_TRUE(app_->MountInteractive(L"", L"", 0));
    EXPECT_TRUE(emulation_.IsMounted(image));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_MOUNTED, image}}));
}

TEST_F(Workflows, MountWhileAnInteractiveMountRunsDoesNothing) {
    std::wstring first = Image(L"first.iso");
    std::wstring second = Image(L"second.iso");
    bool busyInside = false, innerResult = false;
    openImage_.answer = first;
    // A handed-over "L" arriving while the file dialog is open.
    openImage_.whileOpen = [&] {
        busyInside = app_->busy();
        innerResult = app_->MountInteractive(second, L"", 0);
    };
    EXPECT_TRUE(app_->MountInteractive(L"", L"", 0));
    EXPECT_TRUE(busyInside);
    // The nested call reports true yet mounts nothing: while busy, a second interactive mount is
    // dropped rather than queued or refused.
    EXPECT_TRUE(innerResult);
    EXPECT_FALSE(emulation_.IsMounted(second));
    EXPECT_EQ(openImage_.asked, 1);
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_MOUNTED, first}}));
    EXPECT_FALSE(app_->busy());
}

TEST_F(Workflows, ChangeDriveImageReplacesTheImageInItsLetter) {
    std::wstring old = Image(L"old.iso");
    std::wstring replacement = Image(L"new.iso");
    ASSERT_TRUE(app_->MountImageFile(old, 'N'));
    ClearCalls();
    openImage_.answer = replacement;

    // The replacement asks for an image through the dialog stub, frees the drive and mounts into
    // its letter; only the mount balloon appears here.
    EXPECT_TRUE(app_->ChangeDriveImage(app_->Drives()[0]));
    EXPECT_FALSE(emulation_.IsMounted(old));
    EXPECT_TRUE(emulation_.IsMounted(replacement));
    ASSERT_EQ(app_->Drives().size(), 1u);
    EXPECT_EQ(app_->Drives()[0].imagePath, replacement);
    EXPECT_EQ(app_->Drives()[0].letter, 'N');
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_MOUNTED, replacement}}));
}

TEST_F(Workflows, ImageToReplaceThatCannotBeUnmountedStopsTheMount) {
    std::wstring old = Image(L"stuck.iso");
    std::wstring replacement = Image(L"new.iso");
    MountAll({old});
    ASSERT_TRUE(emulation_.SetUnloadFault(old, true));
    // The second argument names the image to replace; because its unload fails, the new image is
    // never mounted and the balloon names the old image.
    EXPECT_FALSE(app_->MountInteractive(replacement, old, 0));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_MOUNT_FAILED, old}}));
    EXPECT_FALSE(emulation_.IsMounted(replacement));
}

TEST_F(Workflows, UnmountDriveOutcomes) {
    std::wstring a = Image(L"a.iso"), b = Image(L"b.iso"), c = Image(L"c.iso");
    MountAll({a, b, c});
    ASSERT_TRUE(emulation_.SetUnloadFault(b, true));
    // c is unloaded directly through the emulation, so the application's list still holds it while
    // the library answers 257 for it.
    ASSERT_EQ(emulation_.Unload(c), 0);  // gone behind the program's back

    // Failure: balloon IDS_UNMOUNT_FAILED, the record stays.
    EXPECT_FALSE(app_->UnmountDrive(1));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_UNMOUNT_FAILED, b}}));
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{a, b, c}));

    // Not mounted any more (257): success, silently, the record stays.
    ClearCalls();
    // The library's 257 for an image no longer mounted counts as success with no balloon, and the
    // record stays until a refresh.
    EXPECT_TRUE(app_->UnmountDrive(2));
    EXPECT_TRUE(Balloons().empty());
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{a, b, c}));

    // Success: balloon IDS_UNMOUNTED, the record goes.
    ClearCalls();
    EXPECT_TRUE(app_->UnmountDrive(0));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_UNMOUNTED, a}}));
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{b, c}));
    EXPECT_FALSE(emulation_.IsMounted(a));

    // No such number.
    ClearCalls();
    // A drive number past the end of the list returns false without touching the library or
    // showing a balloon.
    EXPECT_FALSE(app_->UnmountDrive(7));
    EXPECT_TRUE(Balloons().empty());
}

TEST_F(Workflows, UnmountImagePathReturnsTheOperatorCodeSilently) {
    std::wstring image = Image(L"u.iso");
    MountAll({image});
    // The codes come straight from the operator: 0 for the first unload, 257 for the second, 1 for
    // an empty path.
    EXPECT_EQ(app_->UnmountImagePath(image), 0);
    EXPECT_FALSE(emulation_.IsMounted(image));
    EXPECT_EQ(app_->UnmountImagePath(image), 257);
    EXPECT_EQ(app_->UnmountImagePath(L""), 1);
    EXPECT_TRUE(Balloons().empty());
    EXPECT_EQ(DrivePaths(), std::vector<std::wstring>{image});  // the list is the refresh's business
}

TEST_F(Workflows, UnmountAllStopsAtTheFirstFailureAndKeepsTheList) {
    std::wstring a = Image(L"a.iso"), b = Image(L"b.iso"), c = Image(L"c.iso");
    MountAll({a, b, c});
    ASSERT_TRUE(emulation_.SetUnloadFault(b, true));

    // With balloons on, a is unloaded first, b fails and the loop stops, so c stays mounted and
    // the whole list, a included, is kept.
    app_->UnmountAll(true);
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_UNMOUNT_FAILED, b}}));
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{a, b, c}));
    EXPECT_FALSE(emulation_.IsMounted(a));
    EXPECT_TRUE(emulation_.IsMounted(b));
    EXPECT_TRUE(emulation_.IsMounted(c));

    // Once the fault is gone and the list re-read, everything goes.
    ASSERT_TRUE(emulation_.SetUnloadFault(b, false));
    // The refresh is what drops a from the list; without it the second pass would start from a
    // stale record.
    ASSERT_TRUE(app_->RefreshDriveList());
    ClearCalls();
    app_->UnmountAll(true);
    // Full success shows a single summary balloon whose text is a language string, rather than one
    // balloon per drive.
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_ALL_UNMOUNTED, LoadLangString(IDS_ALL_EMPTIED)}}));
    EXPECT_TRUE(app_->Drives().empty());
    EXPECT_FALSE(emulation_.IsMounted(b));
    EXPECT_FALSE(emulation_.IsMounted(c));
}

TEST_F(Workflows, UnmountAllWithoutBalloonsIsSilent) {
    std::wstring a = Image(L"a.iso"), b = Image(L"b.iso");
    MountAll({a, b});
    ASSERT_TRUE(emulation_.SetUnloadFault(b, true));
    // The same stop-at-failure rule holds with balloons off; only the balloons differ.
    app_->UnmountAll(false);
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{a, b}));
    ASSERT_TRUE(app_->RefreshDriveList());
    ASSERT_TRUE(emulation_.SetUnloadFault(b, false));
    app_->UnmountAll(false);
    EXPECT_TRUE(app_->Drives().empty());
    EXPECT_TRUE(Balloons().empty());
}

TEST_F(Workflows, RefreshKeepsOrderDropsVanishedDrivesAndRenumbers) {
    std::wstring a = Image(L"a.iso"), b = Image(L"b.iso"), c = Image(L"c.iso"), d = Image(L"d.iso");
    MountAll({a, b, c});
    ASSERT_EQ(emulation_.Unload(b), 0);     // removed outside the program
    // d is loaded directly into K:, so the application first learns of it at the refresh.
    ASSERT_EQ(emulation_.Load(d, 'K'), 0);  // added outside the program

    ASSERT_TRUE(app_->RefreshDriveList());
    std::vector<DriveRecord> drives = app_->Drives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].imagePath, a);
    EXPECT_EQ(drives[1].imagePath, c);
    EXPECT_EQ(drives[2].imagePath, d);  // new drives come last
    EXPECT_EQ(drives[2].letter, 'K');
    // Numbers are reassigned by position after the refresh: a, c, d become 0, 1, 2, leaving no gap
    // where b was.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(drives[size_t(i)].number, i);
    EXPECT_TRUE(Balloons().empty());

    // A second refresh changes nothing.
    ASSERT_TRUE(app_->RefreshDriveList());
    EXPECT_EQ(DrivePaths(), (std::vector<std::wstring>{a, c, d}));
}

class FullDriveList : public Workflows {
protected:
    void SetUp() override {
        Workflows::SetUp();
        // Stops before mounting when the base setup already failed, so a broken fixture is not
        // made worse by ten more mounts.
        if (HasFatalFailure()) return;
        for (int i = 0; i < 10; ++i) images_.push_back(Image(L"full" + std::to_wstring(i) + L".iso"));
        // Ten mounted drives fill the list, so the next mount has to ask the user which drive to
        // reuse.
        MountAll(images_);
        newImage_ = Image(L"eleventh.iso");
        app_->ParseCommandLine(L"L -F", true);  // asks for the foreground
    }
    std::vector<std::wstring> images_;
    std::wstring newImage_;
};

TEST_F(FullDriveList, ChosenDriveIsReusedEvenWhenALetterWasAsked) {
    char chosenLetter = app_->Drives()[3].letter;
    selectDrive_.answer = IDOK;
    selectDrive_.choice = 3;

    // The asked letter B is ignored: the new image takes the chosen drive's letter, since that
    // drive is the one freed.
    EXPECT_TRUE(app_->MountInteractive(newImage_, L"", 'B'));
    EXPECT_EQ(selectDrive_.asked, 1);
    EXPECT_EQ(selectDrive_.shown.size(), 10u);
    EXPECT_TRUE(selectDrive_.foreground);
    // The foreground request from the parsed command line is consumed by the first dialog that
    // uses it.
    EXPECT_FALSE(app_->command().foreground);  // used once
    EXPECT_FALSE(emulation_.IsMounted(images_[3]));
    EXPECT_TRUE(emulation_.IsMounted(newImage_));
    // Reusing a drive shows two balloons in order: the unmount of the old image, then the mount of
    // the new one.
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_UNMOUNTED, images_[3]}, {IDS_MOUNTED, newImage_}}));
    DriveRecord last = app_->Drives().back();
    EXPECT_EQ(last.imagePath, newImage_);
    EXPECT_EQ(last.letter, chosenLetter);
}

TEST_F(FullDriveList, NothingChosenMountsNothing) {
    const struct {
        const char* name;
        int answer;
        int choice;
    } cases[] = {{"cancelled", IDCANCEL, 0}, {"confirmed without selection", IDOK, -1}, {"outside", IDOK, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        selectDrive_.answer = c.answer;
        selectDrive_.choice = c.choice;
        EXPECT_FALSE(app_->MountInteractive(newImage_, L"", 0));
        EXPECT_FALSE(emulation_.IsMounted(newImage_));
        EXPECT_TRUE(Balloons().empty());
        EXPECT_EQ(app_->Drives().size(), 10u);
    }
}

TEST_F(FullDriveList, ChosenDriveThatCannotBeFreedShowsItsImage) {
    ASSERT_TRUE(emulation_.SetUnloadFault(images_[5], true));
    selectDrive_.answer = IDOK;
    selectDrive_.choice = 5;
    EXPECT_FALSE(app_->MountInteractive(newImage_, L"", 0));
    // A drive that cannot be freed produces two balloons, both naming the stuck image, and the new
    // image stays unmounted.
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{IDS_UNMOUNT_FAILED, images_[5]}, {IDS_MOUNT_FAILED, images_[5]}}));
    EXPECT_FALSE(emulation_.IsMounted(newImage_));
}

TEST_F(Workflows, FileThatVanishesAfterTheChoiceOnlySaysSo) {
    std::wstring image = Image(L"vanishing.iso");
    openImage_.answer = image;
    // The file is deleted while the dialog is still open, so the chosen path is gone by the time
    // the mount runs.
    openImage_.whileOpen = [&] { DeleteFileW(image.c_str()); };
    EXPECT_FALSE(app_->MountInteractive(L"", L"", 0));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{30028, image}}));
    EXPECT_TRUE(app_->Drives().empty());
    EXPECT_TRUE(app_->HistoryPaths().empty());
}

// The program's own dialogs, shown for real and answered from a second thread.
class RealDialogs : public FullDriveList {
protected:
    void SetUp() override {
        FullDriveList::SetUp();
        // Passing nullptr to both setters puts the program's own dialogs back in place of the
        // fixture's stubs.
        SetOpenImageDialog(nullptr);
        SetSelectDriveDialog(nullptr);
        // The previous resource module is kept so that TearDown can restore it for later tests.
        previousModule_ = SetResourceModule(LanguageModuleHandle());  // template 501
    }
    void TearDown() override {
        SetResourceModule(previousModule_);
        FullDriveList::TearDown();
    }
    HINSTANCE previousModule_ = nullptr;
};

TEST_F(RealDialogs, WithoutAnImageTheFileDialogAsksAndTheChosenImageIsMounted) {
    // Freeing one of the ten drives means this mount only needs the file dialog and not the drive
    // selection.
    ASSERT_TRUE(app_->UnmountDrive(0));  // room for one more
    ClearCalls();
    std::wstring image = Image(L"picked.iso");
    std::wstring caption;
    // The callback runs on the second thread; it returns without acting when it is given no
    // window.
    dktest::DialogDriver user([&](HWND d) {
        if (!d) return;
        wchar_t text[128] = {};
        GetWindowTextW(d, text, 128);
        caption = text;
        HWND box = dktest::FindFileNameBox(d);
        if (box) SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(image.c_str()));
        // OK is pressed only if the file-name box was found and filled; otherwise Cancel keeps the
        // mount call from waiting forever.
        dktest::PressButton(d, box ? IDOK : IDCANCEL);
    });
    EXPECT_TRUE(app_->MountInteractive(L"", L"", 0));
    user.Join();
    EXPECT_EQ(caption, LoadLangString(30014));
    EXPECT_TRUE(emulation_.IsMounted(image));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{30015, image}}));
    // The folder is remembered in the file the next start reads.
    KvConfigFile stored;
    ASSERT_TRUE(stored.Load(ConfigFilePath()));
    // The folder of the chosen image is written as the dialog's starting folder, so the next start
    // opens there.
    EXPECT_EQ(stored.GetString(L"fd_section", L"fd_initial_dir", L""), dir_.path());
}

TEST_F(RealDialogs, WithTenDrivesTheChosenDrivesImageIsReplaced) {
    std::vector<DriveRecord> before = app_->Drives();
    std::vector<std::wstring> lines;
    dktest::DialogDriver user([&](HWND d) {
        if (!d) return;
        HWND list = GetDlgItem(d, 1000);
        // The list box lines are collected before any selection so the order shown can be checked
        // against the drive list.
        for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
            wchar_t line[MAX_PATH] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
            lines.push_back(line);
        }
        // Index 4 selects the fifth drive, so images_[4] is the one replaced.
        SendMessageW(list, LB_SETCURSEL, 4, 0);
        dktest::PressButton(d, IDOK);
    });
    EXPECT_TRUE(app_->MountInteractive(newImage_, L"", 0));
    user.Join();
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::wstring name = L"full" + std::to_wstring(i) + L".iso";
        // A drive with a letter is listed as "(X:)" followed by the file name, e.g.
        // "(E:)full0.iso"; one without a letter shows the name alone.
        EXPECT_EQ(lines[i], before[i].letter ? std::wstring(L"(") + wchar_t(before[i].letter) + L":)" + name : name);
    }
    EXPECT_FALSE(emulation_.IsMounted(images_[4]));
    EXPECT_TRUE(emulation_.IsMounted(newImage_));
    EXPECT_EQ(Balloons(), (std::vector<Balloon>{{30018, images_[4]}, {30015, newImage_}}));
    // The new drive is appended at the end of the list but keeps the letter of the drive it
    // replaced.
    EXPECT_EQ(app_->Drives().back().letter, before[4].letter);
}

TEST_F(Workflows, HistoryAndSettingsReachTheFile) {
    std::vector<std::wstring> images;
    for (int i = 0; i < 11; ++i) images.push_back(Image(L"h" + std::to_wstring(i) + L".iso"));
    for (const std::wstring& image : images) {
        ASSERT_TRUE(app_->MountImageFile(image, 0));
        ASSERT_EQ(app_->UnmountImagePath(image), 0);
    }
    ASSERT_TRUE(app_->MountImageFile(images[4], 0));  // again: moves to the front

    // Eleven images pass through while history holds ten, so h0, the oldest, drops out; remounting
    // h4 moves it from the middle to the front, giving h4, h10 down to h5, then h3, h2, h1.
    std::vector<std::wstring> expected = {images[4], images[10], images[9], images[8], images[7],
                                          images[6], images[5],  images[3], images[2], images[1]};
    EXPECT_EQ(app_->HistoryPaths(), expected);
    {
        // A new application object reads what the last one saved.
        app_.reset();
        // A fresh application object has nothing in memory, so matching the list proves it came
        // from the configuration file.
        app_ = std::make_unique<DravikCDBizApplicate>();
        EXPECT_EQ(app_->HistoryPaths(), expected);
    }

    app_->ClearHistory();
    EXPECT_TRUE(app_->HistoryPaths().empty());
    app_->SetPersistent(false);
    KvConfigFile stored;
    ASSERT_TRUE(stored.Load(ConfigFilePath()));
    EXPECT_EQ(stored.GetString(L"history_section", L"file_list", L"<absent>"), L"");
    EXPECT_EQ(stored.GetInt(L"set_section", L"persistent", -1), 0);
}

TEST_F(Workflows, PersistentSettingReachesTheDriver) {
    std::wstring kept = Image(L"kept.iso"), dropped = Image(L"dropped.iso");
    EXPECT_TRUE(app_->persistent());  // default of a fresh configuration
    ASSERT_TRUE(app_->MountImageFile(kept, 0));
    app_->SetPersistent(false);
    EXPECT_FALSE(app_->persistent());
    ASSERT_TRUE(app_->MountImageFile(dropped, 0));
    ASSERT_TRUE(emulation_.Restart());  // what a restart of the system keeps
    EXPECT_TRUE(emulation_.IsMounted(kept));
    EXPECT_FALSE(emulation_.IsMounted(dropped));
}

// No drive has been mounted in this test, so the request for drive 0 must be refused.
TEST_F(Workflows, DriveWithoutLetterCannotBeOpened) { EXPECT_FALSE(app_->OpenDrive(0)); }

// The archiver request through real named objects, read back by name the way
// the archiver reads it.
std::wstring ReadSharedText(const std::wstring& name) {
    // Returns the text up to the first null in the view; the marker "<no mapping>" stands for a
    // name that could not be opened.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping) return L"<no mapping>";
    std::wstring text;
    if (const wchar_t* view = static_cast<const wchar_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
        text = view;
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return text;
}

std::vector<std::wstring> HexDecodeList(const std::wstring& hex) {
    std::vector<std::wstring> list;
    std::wstring current;
    // Each unit is read from a full group of eight hex digits; a trailing shorter group is
    // ignored.
    for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
        unsigned unit = std::stoul(hex.substr(i, 8), nullptr, 16);
        // A zero unit ends the current string; characters after the last zero are never pushed, so
        // every returned string was terminated.
        if (unit == 0) {
            list.push_back(current);
            current.clear();
        } else {
            current += wchar_t(unit);
        }
    }
    return list;
}

TEST(ArchiverRequestFormat, HexText) {
    EXPECT_EQ(HexEncodeList({}), L"");
    EXPECT_EQ(HexEncodeList({L""}), L"00000000");
    EXPECT_EQ(HexEncodeList({L"E", L"T"}),
              L"000000450000000000000054"
              L"00000000");
    // Each UTF-16 unit becomes eight lower-case hex digits and each string is followed by
    // 00000000, with no extra terminator for the list.
    EXPECT_EQ(HexEncodeList({L"\x4e2d:\xfffe"}), L"00004e2d0000003a0000fffe00000000");
}

TEST(ArchiverRequestFormat, UniqueNamesAreRegistryFormGuids) {
    std::wstring a = UniqueObjectName(), b = UniqueObjectName();
    // Thirty-eight characters: two braces, thirty-two hex digits and four hyphens at positions 9,
    // 14, 19 and 24.
    ASSERT_EQ(a.size(), 38u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.front(), L'{');
    EXPECT_EQ(a.back(), L'}');
    for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(a[i], L'-');
    for (wchar_t c : a) EXPECT_FALSE(c >= L'a' && c <= L'f') << "upper-case hex digits";
}

TEST(ArchiverRequestFormat, RequestNamesEveryObjectItCreated) {
    const std::wstring image = L"C:\\My Images\\disc one.iso";
    ArchiverRequest request;
    ASSERT_TRUE(request.Create(image));

    std::wstring text = ReadSharedText(request.requestName());
    const std::wstring marker = L".FROM DRAVIKEXT.";
    ASSERT_EQ(text.compare(0, marker.size(), marker), 0) << std::string(text.begin(), text.end());
    // After the marker comes a hex list of six strings: the command, the image's folder, the names
    // of the file list and the event, the folder again, and a trailing command.
    EXPECT_EQ(HexDecodeList(text.substr(marker.size())),
              (std::vector<std::wstring>{L"E", L"C:\\My Images\\", request.fileListName(), request.eventName(),
                                         L"C:\\My Images\\", L"T"}));
    EXPECT_EQ(HexDecodeList(ReadSharedText(request.fileListName())), std::vector<std::wstring>{image});

    // The event is opened by name with wait access only, the way a separate process would find it.
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, request.eventName().c_str());
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // manual reset, not signalled
    CloseHandle(event);
}

// The archiver found through the suite's install path in the registry, started
// for real; it records what it decoded.
class OpenInArchiver : public Workflows {
protected:
    void SetUp() override {
        Workflows::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\DravikEmu\\Archiver");
        // The existing install path, if any, is saved here so TearDown can put it back or delete
        // the value it created.
        hadPath_ = ReadInstallPath(&previousPath_);
        std::wstring runDir = DK_RUN_DIR;
        runDir.pop_back();  // the install path is stored without the separator
        ASSERT_TRUE(WriteInstallPath(runDir));
    }
    void TearDown() override {
        if (hadPath_)
            WriteInstallPath(previousPath_);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", L"Path");
        Workflows::TearDown();
    }

    static bool ReadInstallPath(std::wstring* path) {
        wchar_t buffer[MAX_PATH + 1] = {};
        // One character is held back from the byte count so the buffer is always null-terminated.
        DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", L"Path", RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
            ERROR_SUCCESS)
            return false;
        *path = buffer;
        return true;
    }
    static bool WriteInstallPath(const std::wstring& path) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", L"Path", REG_SZ, path.c_str(),
                               DWORD((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

    bool hadPath_ = false;
    std::wstring previousPath_;

    static std::wstring Recorded(const wchar_t* name) {
        wchar_t buffer[1024] = {};
        DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\DravikEmu\\Archiver", name, RRF_RT_ANY, nullptr, buffer,
                         &bytes) != ERROR_SUCCESS)
            return L"<absent>";
        // A value missing from the archiver's key reads as "<absent>", which keeps failed reads
        // distinguishable from empty strings.
        return buffer;
    }
};

TEST_F(OpenInArchiver, ArchiverTakesTheRequest) {
    // The run directory ends with a separator, so the archiver path is that directory with the
    // program name appended.
    EXPECT_EQ(FindArchiverProgram(), std::wstring(DK_RUN_DIR) + L"Dravik.exe");
    std::wstring image = Image(L"for archiver.iso");
    std::wstring directory = dir_.path();

    app_->OpenInArchiver(image);  // returns once the archiver signalled, or after 10 s

    EXPECT_EQ(Recorded(L"Command"), L"E");
    EXPECT_EQ(Recorded(L"Directory"), directory);
    EXPECT_EQ(Recorded(L"Files"), image);  // first string of the list
    EXPECT_TRUE(Balloons().empty());
}

// What the program asked the shell to start, and whether the asking thread had
// COM initialised (the shell wants it for verbs of shell extensions).
struct ShellStart {
    std::wstring parameters;
    bool comReady;
};
std::vector<ShellStart> g_shellStarts;

BOOL WINAPI RecordShellStart(SHELLEXECUTEINFOW* info) {
    // S_FALSE, or another apartment: the caller had initialised COM already.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE means COM was already initialised in this apartment and RPC_E_CHANGED_MODE that it
    // was in another; a plain S_OK means it was not ready before.
    const bool ready = hr == S_FALSE || hr == RPC_E_CHANGED_MODE;
    // Any successful initialisation, S_FALSE included, adds a reference that must be balanced
    // here.
    if (SUCCEEDED(hr)) CoUninitialize();
    g_shellStarts.push_back({info->lpParameters ? info->lpParameters : L"", ready});
    // No process handle is returned, so the caller has nothing to wait on or close.
    info->hProcess = nullptr;
    return TRUE;
}

TEST_F(Workflows, RepairOfferIsSuppressedForTheAmCommandOnlyAndStartsWithCom) {
    // The relaunched copy hands its command back with "AM": that command is not
    // offered the repair again; a bus check after it (the taskbar coming back,
    // a menu) is, from a thread that has COM for the shell.
    auto setBusFault = GetExport<int (*)(int)>(library_, "DravikEmuSetBusFault");
    ASSERT_NE(setBusFault, nullptr);
    // The fault is set through the library's export before the hook is installed and is called
    // again with -1 after the hook is removed.
    ASSERT_EQ(setBusFault(103), 0);
    g_shellStarts.clear();
    SetShellExecuteFunction(&RecordShellStart);
    // The command and the later bus check run on a separate thread, mirroring the listener thread
    // that receives handed-over commands.
    std::thread listener([&] {
        app_->ParseCommandLine(L"T -am", false);
        app_->ExecuteCommand();
        app_->CheckDriverBus(true);  // outside the command: like the icon's re-add
    });
    listener.join();
    app_->CheckDriverBus(true);  // and once more from the test's own thread
    SetShellExecuteFunction(nullptr);
    setBusFault(-1);
    // Exactly two starts: none for the AM command itself, one for each bus check after it.
    ASSERT_EQ(g_shellStarts.size(), 2u);
    for (const ShellStart& start : g_shellStarts) {
        // The program's own text carries "-am" already: not added twice, which
        // the child's parse would refuse.
        EXPECT_EQ(start.parameters, L"T -am");
        EXPECT_TRUE(start.comReady);
    }
}

TEST_F(Workflows, AmCommandIsNotOfferedTheRepair) {
    auto setBusFault = GetExport<int (*)(int)>(library_, "DravikEmuSetBusFault");
    ASSERT_NE(setBusFault, nullptr);
    ASSERT_EQ(setBusFault(103), 0);
    g_shellStarts.clear();
    SetShellExecuteFunction(&RecordShellStart);
    // With no answer the file dialog stub cancels, so the mount ends without a dialog blocking the
    // test.
    openImage_.answer.clear();  // the mount then asks for a file and is cancelled
    app_->ParseCommandLine(L"L -am", false);
    app_->ExecuteCommand();
    SetShellExecuteFunction(nullptr);
    setBusFault(-1);
    // Under the bus fault the AM command still never offers the repair.
    EXPECT_TRUE(g_shellStarts.empty());
}

}  // namespace
