// End to end with real processes: a resident program, then later starts of
// the real DravikCD.exe that hand their commands over to it.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "AppTestSupport.h"
#include "LoggedResident.h"
#include "NotifyRecorder.h"
#include "ProgramDir.h"
#include "app/Application.h"
#include "config/ConfigFile.h"
#include "config/ConfigLocation.h"
#include "driver/DriverLibrary.h"
#include "lang/Language.h"
#include "ui/NotifyIcon.h"
#include "ui/ResourceModule.h"

namespace {

const wchar_t kChannelBufferName[] = L"{6528755F-78BD-48d9-A737-080B2B1B46E2}";

// The program runs from a private copy of the run directory, so that its
// configuration file (beside it, unless the per-user directory exists) is this
// test's own.
class ProgramCopy {
public:
    bool ok() const { return dir_.ok(); }
    const std::wstring& directory() const { return dir_.path(); }
    std::wstring program() const { return dir_.exe(); }

    // Where the program keeps DravikCD.dkc: "Dravik" under the user's
    // application-data folder when that directory exists, else "config"
    // beside the program (Wine has no per-user directory until one is made).
    std::wstring ConfigFile() const {
        wchar_t appData[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData))) {
            std::wstring perUser = std::wstring(appData) + L"\\Dravik\\";
            DWORD attributes = GetFileAttributesW(perUser.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return perUser + L"DravikCD.dkc";
        }
        CreateDirectoryW((dir_.path() + L"config").c_str(), nullptr);
        return dir_.path() + L"config\\DravikCD.dkc";
    }

private:
    dktest::ProgramDir dir_;
};

// This test executable's own configuration file (the resident child's).
std::wstring OwnConfigFile() { return GetConfigDirectory(L"", true) + L"DravikCD.dkc"; }

const ProgramCopy& Copy() {
    static ProgramCopy copy;
    return copy;
}
std::wstring Program() { return Copy().program(); }

bool ResidentListening() {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName);
    if (!mutex) return false;
    CloseHandle(mutex);
    HANDLE channel = OpenFileMappingW(FILE_MAP_READ, FALSE, kChannelBufferName);
    if (!channel) return false;
    CloseHandle(channel);
    return true;
}

// Runs a later start of the program; it hands its command line over and ends.
int SecondStart(const std::wstring& parameters) {
    return dktest::RunProcess(Program(), parameters, 30000, Copy().directory());
}

// A resident instance for the length of a test; ended with "QUIT", and killed
// if it does not end by itself.
class Resident {
public:
    explicit Resident(HANDLE process) : process_(process) {}
    ~Resident() {
        if (!process_) return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            SecondStart(L"QUIT");
            if (WaitForSingleObject(process_, 15000) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
        }
        CloseHandle(process_);
    }
    Resident(const Resident&) = delete;
    Resident& operator=(const Resident&) = delete;

    HANDLE process() const { return process_; }

    // "QUIT" handed over ends it; returns its exit code.
    int Quit() {
        EXPECT_EQ(SecondStart(L"QUIT"), 0);
        if (WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0) return dktest::kTimedOut;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return int(code);
    }

private:
    HANDLE process_;
};

class EndToEndMount : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ResidentListening()) << "another resident instance runs";
        library_ = LoadDriverLibraryFrom(DK_RUN_DIR);
        ASSERT_TRUE(library_);
        emulation_ = dktest::EmuLibrary(library_);
        ASSERT_TRUE(InitLanguage(L"", DK_RUN_DIR));
        ASSERT_TRUE(emulation_.Reset());
        ASSERT_TRUE(Copy().ok()) << "copy of the run directory";
        // Start with Windows is switched on by the first resident start of a
        // user; that is not what these tests are about, and the test prefix's
        // Run key stays as it was.
        for (const std::wstring& file : {Copy().ConfigFile(), OwnConfigFile()}) {
            DeleteFileW(file.c_str());
            KvConfigFile config;
            ASSERT_TRUE(config.Load(file));
            config.SetInt(L"set_section", L"autorun", 1);
            ASSERT_TRUE(config.Save());
        }
        image_ = dir_ / L"disc.iso";
        ASSERT_TRUE(apptest::MakeIsoImage(image_));
    }
    void TearDown() override { emulation_.Reset(); }

    std::wstring StoredHistory() {
        KvConfigFile config;
        return config.Load(Copy().ConfigFile()) ? config.GetString(L"history_section", L"file_list", L"") : L"";
    }

    HMODULE library_ = nullptr;
    dktest::EmuLibrary emulation_{HMODULE(nullptr)};
    dktest::TempDir dir_;
    std::wstring image_;
};

TEST_F(EndToEndMount, HandedOverMountAndUnmountReachTheDriverAndTheFile) {
    Resident resident(dktest::StartProcess(Program(), L"", Copy().directory()));
    ASSERT_TRUE(resident.process());
    ASSERT_TRUE(apptest::WaitFor(ResidentListening));

    EXPECT_EQ(SecondStart(L"L -P" + image_), 0);
    EXPECT_TRUE(apptest::WaitFor([&] { return emulation_.IsMounted(image_); }));
    const std::wstring front = L"\"" + image_ + L"\"";
    EXPECT_TRUE(apptest::WaitFor([&] { return StoredHistory().compare(0, front.size(), front) == 0; }))
        << "file_list: " << testing::PrintToString(StoredHistory());
    {
        KvConfigFile config;
        ASSERT_TRUE(config.Load(Copy().ConfigFile()));
        EXPECT_EQ(config.GetInt(L"set_section", L"persistent", 1), 1);
    }
    // Mounted as persistent: a restart of the system keeps it.
    ASSERT_TRUE(emulation_.Restart());
    EXPECT_TRUE(emulation_.IsMounted(image_));

    EXPECT_EQ(SecondStart(L"U -P" + image_), 0);
    EXPECT_TRUE(apptest::WaitFor([&] { return !emulation_.IsMounted(image_); }));

    EXPECT_EQ(resident.Quit(), 0);
    EXPECT_FALSE(ResidentListening());
}

// The resident as a child of this test, every notification-icon call logged.
std::wstring CallLine(const dktest::NotifyCall& c) {
    wchar_t line[600];
    int n = swprintf(line, 600, L"%lu %u %u\t%ls\t%ls\n", static_cast<unsigned long>(c.message), c.flags, c.iconId,
                     c.infoTitle.c_str(), c.info.c_str());
    return n > 0 ? std::wstring(line, size_t(n)) : std::wstring();
}

DK_CHILD(resident) { return apptest::RunLoggedResident(L"", &CallLine); }

struct LoggedCall {
    unsigned message = 0, flags = 0, icon = 0;
    std::wstring title, text;
};

std::vector<LoggedCall> ReadLog(const std::wstring& path) {
    std::vector<uint8_t> bytes = dktest::ReadBytes(path);
    std::wstring all(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<LoggedCall> calls;
    size_t start = 0;
    for (size_t end; (end = all.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        std::wstring line = all.substr(start, end - start);
        LoggedCall c;
        size_t tab1 = line.find(L'\t'), tab2 = line.find(L'\t', tab1 + 1);
        if (tab1 == std::wstring::npos || tab2 == std::wstring::npos) continue;
        swscanf(line.c_str(), L"%u %u %u", &c.message, &c.flags, &c.icon);
        c.title = line.substr(tab1 + 1, tab2 - tab1 - 1);
        c.text = line.substr(tab2 + 1);
        calls.push_back(c);
    }
    return calls;
}

TEST_F(EndToEndMount, TrayShowsTheDriveIconAndBalloonAfterAHandedOverMount) {
    const std::wstring log = dir_ / L"notify.log";
    Resident resident(dktest::StartChild("resident", L"\"" + log + L"\""));
    ASSERT_TRUE(resident.process());
    ASSERT_TRUE(apptest::WaitFor(ResidentListening));

    // Started without drives: the neutral icon, then the program's title as tooltip.
    ASSERT_TRUE(apptest::WaitFor([&] {
        for (const LoggedCall& c : ReadLog(log))
            if (c.message == NIM_MODIFY && (c.flags & NIF_TIP)) return true;
        return false;
    }));
    std::vector<LoggedCall> calls = ReadLog(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].message, unsigned(NIM_ADD));
    EXPECT_EQ(calls[0].icon, 102u);

    EXPECT_EQ(SecondStart(L"L -P" + image_), 0);
    auto mountShown = [&] {
        bool balloon = false, icon = false;
        for (const LoggedCall& c : ReadLog(log)) {
            if ((c.flags & NIF_INFO) && c.title == LoadLangString(30015) && c.text == image_) balloon = true;
            if (balloon && (c.flags & NIF_ICON)) icon = c.icon == 109;
        }
        return balloon && icon;
    };
    EXPECT_TRUE(apptest::WaitFor(mountShown)) << "balloon 30015 with the image, then icon 109";
    EXPECT_TRUE(emulation_.IsMounted(image_));

    EXPECT_EQ(resident.Quit(), 0);
    calls = ReadLog(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().message, unsigned(NIM_DELETE));
}

}  // namespace
