/*
 * Tests the driver install, uninstall, bus check and relaunch steps against the emulated driver
 * library, with the shell start swapped for a recorder that keeps each start's verb, file,
 * parameters, directory, mask and owner. The DriverSetup fixture installs that recorder, sets the
 * reported OS version to 6.1 and resets the emulation before each test, then undoes all three
 * afterwards. Each test builds a DriverSetupContext through Context(), calls one setup function,
 * and checks the recorded starts, balloons, unmount count and the emulation's bus state.
 * RuntimeCopy checks, on real temporary folders, the file copy that the temporary uninstaller
 * relies on.
 */
#include <gtest/gtest.h>
#include <memory>

#include <string>
#include <utility>
#include <vector>
#include <windows.h>
#include <aclapi.h>

#include "PendingRenames.h"
#include "TestSupport.h"
#include "base/FileOps.h"
#include "base/Module.h"
#include "base/OsVersion.h"
#include "Emulation.h"
#include "Environment.h"
#include "driver/DriverSetup.h"
#include "driver/Operator.h"
#include "langmod/LangIds.h"

// Installing and removing the driver, against the emulated driver library. The
// shell start is the one thing replaced: a test must see what would be started
// (verb, file, parameters, flags) without a real elevated copy of the test
// program running off on its own. Real starts are covered by the app's process tests.

namespace {

// ---- Shell start recorder ----

struct ShellCall {
    // Copied from the SHELLEXECUTEINFOW fields through Text, so a null pointer reads "(null)" and
    // stays distinct from an empty string; an expected directory of L"" therefore means the caller
    // passed an empty string, not null.
    std::wstring verb, file, parameters, directory;
    ULONG mask = 0;
    int show = 0;
    HWND owner = nullptr;
    // Null unless the start succeeded and asked for a process handle; HandleClosed later checks it
    // to prove the caller closed it.
    HANDLE handedOut = nullptr;    // the process handle given back to the caller
    // Set by trying to open the file for writing with full sharing, which works only if nothing
    // open on it denies write sharing.
    bool fileReplaceable = false;  // another writer could change the file as it starts
};

// Global because the hook is a plain function pointer with no context; SetUp clears it, and loops
// clear it again before each case.
std::vector<ShellCall> g_calls;
// When false, the recorder still records the start, then fails it with ERROR_CANCELLED.
bool g_shellSucceeds = true;

std::wstring Text(const wchar_t* s) { return s ? s : L"(null)"; }

// Installed through SetShellExecuteFunction in SetUp and removed in TearDown; it records every
// call, including failed ones.
BOOL WINAPI RecordShellExecute(SHELLEXECUTEINFOW* info) {
    ShellCall call;
    call.verb = Text(info->lpVerb);
    call.file = Text(info->lpFile);
    call.parameters = Text(info->lpParameters);
    call.directory = Text(info->lpDirectory);
    call.mask = info->fMask;
    call.show = info->nShow;
    call.owner = info->hwnd;
    // OPEN_EXISTING with GENERIC_WRITE: a missing file or a caller's handle without write sharing
    // both leave fileReplaceable false.
    HANDLE writer = CreateFileW(info->lpFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    call.fileReplaceable = writer != INVALID_HANDLE_VALUE;
    if (call.fileReplaceable) CloseHandle(writer);
    // Duplicating the current-process pseudo-handle yields a real, closable handle with no child
    // process started.
    if (g_shellSucceeds && (info->fMask & SEE_MASK_NOCLOSEPROCESS)) {
        // A real handle, so the test can see that the caller closes it at once.
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &info->hProcess, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        call.handedOut = info->hProcess;
    }
    g_calls.push_back(call);
    if (!g_shellSucceeds) {
        SetLastError(ERROR_CANCELLED);  // as when the user refuses elevation
        return FALSE;
    }
    return TRUE;
}

// The program's parser builds a child's parameters (its cases are tested with
// the command line); here, for the plain texts these tests use, the switch is
// appended. g_refuseChildren stands for a text the parser cannot pass on.
bool g_refuseChildren = false;

// Stands in for the real parser: kNoElevation appends " -am", any other switch appends " -u", so
// "UD" for the uninstaller becomes "UD -u".
bool AppendChildSwitch(const std::wstring& parameters, ChildSwitch added, std::wstring* child) {
    if (g_refuseChildren) return false;
    *child = parameters + (added == ChildSwitch::kNoElevation ? L" -am" : L" -u");
    return true;
}

// The folders in dir (which ends in a backslash).
std::vector<std::wstring> FoldersIn(const std::wstring& dir) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((dir + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::wstring name = entry.cFileName;
        // Only real subfolders count; each is returned with a trailing backslash so a file name
        // can be appended directly.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            found.push_back(dir + name + L"\\");
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// GetHandleInformation fails on a handle that is no longer open, so true means the caller closed
// it.
bool HandleClosed(HANDLE h) {
    DWORD flags = 0;
    return !GetHandleInformation(h, &flags);
}

// ---- Environment: the OS version ----

void SetVersion(unsigned major, unsigned minor) {
    // Only major and minor are set; valid must be true for the override to describe a version at
    // all.
    OsVersionInfo v;
    v.valid = true;
    v.major = major;
    v.minor = minor;
    SetOsVersionOverride(&v);
}

class DriverSetup : public testing::Test {
protected:
    // The default version 6.1 means elevation is needed unless a test says otherwise; the
    // emulation must have loaded before its reset can run.
    void SetUp() override {
        g_calls.clear();
        g_shellSucceeds = true;
        g_refuseChildren = false;
        SetShellExecuteFunction(&RecordShellExecute);
        SetVersion(6, 1);
        ASSERT_NE(emu_.handle(), nullptr);
        emu_.Call("DravikEmuReset");
    }
    // The emulation is reset here too, so an installed or faulted driver left by one test cannot
    // affect the next.
    void TearDown() override {
        emu_.Call("DravikEmuReset");
        SetShellExecuteFunction(nullptr);
        SetOsVersionOverride(nullptr);
    }

    // Each call adds an operator to operators_, so ctx.driver stays valid for the whole test even
    // when contexts are built inside loops.
    DriverSetupContext Context(HMODULE library, const std::wstring& parameters, bool noElevation = false) {
        DriverSetupContext ctx;
        operators_.push_back(std::make_unique<DravikCDOperator>(library));
        ctx.driver = operators_.back().get();
        ctx.parameterText = parameters;
        ctx.childParameters = &AppendChildSwitch;
        ctx.noElevation = noElevation;
        // Balloons and unmounts are only recorded, letting tests count them and check their string
        // ids.
        ctx.balloon = [this](unsigned title, unsigned text) { balloons_.emplace_back(title, text); };
        ctx.unmountEverything = [this] { ++unmounts_; };
        return ctx;
    }

    dktest::EmuLibrary emu_;
    std::vector<std::unique_ptr<DravikCDOperator>> operators_;  // what the contexts point at
    std::vector<std::pair<unsigned, unsigned>> balloons_;
    int unmounts_ = 0;
};

// Versions below 6 never need elevation; 6 and above need it unless the process was started with
// noElevation set.
TEST_F(DriverSetup, ElevationIsNeededAfterVersion5UnlessStartedForIt) {
    struct Case {
        unsigned major, minor;
        bool noElevation, expected;
    } cases[] = {
        {5, 0, false, false}, {5, 1, false, false}, {5, 2, false, false}, {6, 0, false, true},
        {6, 1, false, true},  {10, 0, false, true}, {6, 1, true, false},  {5, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " AM=" << c.noElevation);
        SetVersion(c.major, c.minor);
        EXPECT_EQ(NeedsElevation(c.noElevation), c.expected);
    }
}

TEST_F(DriverSetup, RelaunchStartsItselfWithAmAndClosesTheHandle) {
    for (bool elevate : {true, false}) {
        SCOPED_TRACE(elevate ? "elevate" : "plain");
        g_calls.clear();
        EXPECT_TRUE(RelaunchSelf(Context(emu_.handle(), L""), L"L -Pd:\\images\\disc.iso", elevate));
        ASSERT_EQ(g_calls.size(), 1u);
        const ShellCall& c = g_calls[0];
        EXPECT_EQ(c.verb, elevate ? L"runas" : L"open");
        EXPECT_EQ(c.file, GetModulePath(nullptr));
        EXPECT_EQ(c.parameters, L"L -Pd:\\images\\disc.iso -am");
        EXPECT_EQ(c.directory, L"");
        EXPECT_EQ(c.show, SW_SHOWNORMAL);
        EXPECT_EQ(c.owner, nullptr);
        // 0x540 is SEE_MASK_FLAG_NO_UI, SEE_MASK_NOASYNC and SEE_MASK_NOCLOSEPROCESS together.
        EXPECT_EQ(c.mask, 0x540u);
        EXPECT_TRUE(HandleClosed(c.handedOut)) << "the caller must not keep the child's handle";
    }
    g_shellSucceeds = false;  // refused elevation: false, nothing else
    EXPECT_FALSE(RelaunchSelf(Context(emu_.handle(), L""), L"LD", true));
}

// A refusing parser and a null childParameters both make the function return false before anything
// is started or copied.
TEST_F(DriverSetup, ParametersThatCannotBePassedOnStartNothing) {
    g_refuseChildren = true;
    dktest::TempDir temp;
    // Any uninstaller folder would be made under temp, where FoldersIn can prove none appeared.
    dktest::TempRedirect redirect(temp.path());
    EXPECT_FALSE(RelaunchSelf(Context(emu_.handle(), L""), L"LD", true));
    EXPECT_FALSE(LaunchTemporaryUninstaller(Context(emu_.handle(), L""), L"UD", true));
    DriverSetupContext noParser = Context(emu_.handle(), L"LD");
    noParser.childParameters = nullptr;
    EXPECT_FALSE(InstallDriverOperation(noParser, L""));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(FoldersIn(temp.path()).empty()) << "nothing is copied for a child that does not start";
}

// ---- The copy step of the temporary uninstaller ----

class RuntimeCopy : public testing::Test {
protected:
    // A program directory holding the named files, each with its own content.
    RuntimeFileList MakeProgram(std::initializer_list<int> present) {
        // Entry 0 has a source named DravikCD.exe, while every other entry uses its target name,
        // so the copy must rename entry 0.
        RuntimeFileList sources;
        sources[0] = program_ / L"DravikCD.exe";
        for (int i = 1; i < kRuntimeFileCount; ++i) sources[i] = program_ / kRuntimeTargetNames[i];
        for (int i : present) EXPECT_TRUE(dktest::WriteBytes(sources[i], Content(i)));
        return sources;
    }
    // A distinct content per index shows that each target received the right source.
    static std::vector<uint8_t> Content(int i) {
        std::string s = "runtime file " + std::to_string(i);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    std::wstring Target(int i) const { return target_ / kRuntimeTargetNames[i]; }
    bool TargetExists(int i) const { return GetFileAttributesW(Target(i).c_str()) != INVALID_FILE_ATTRIBUTES; }

    dktest::TempDir program_, target_;
};

TEST_F(RuntimeCopy, CopiesWhatExistsUnderTheTargetNames) {
    struct Case {
        const char* what;
        std::initializer_list<int> present;
    } cases[] = {
        {"only the driver library beside the executable: two files", {0, 1}},
        {"every runtime file", {0, 1, 2, 3, 4, 5}},
        {"some runtime files", {0, 1, 3, 5}},
    };
    // Fresh folders per case, so one case's copies cannot satisfy the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dktest::TempDir program, target;
        RuntimeFileList sources;
        sources[0] = program / L"DravikCD.exe";
        for (int i = 1; i < kRuntimeFileCount; ++i) sources[i] = program / kRuntimeTargetNames[i];
        std::vector<bool> there(kRuntimeFileCount, false);
        for (int i : c.present) {
            ASSERT_TRUE(dktest::WriteBytes(sources[i], Content(i)));
            there[i] = true;
        }
        // Missing optional files do not fail the copy; they simply produce no target.
        EXPECT_TRUE(CopyRuntimeFiles(sources, target.path()));
        for (int i = 0; i < kRuntimeFileCount; ++i) {
            const std::wstring t = target / kRuntimeTargetNames[i];
            if (there[i])
                EXPECT_EQ(dktest::ReadBytes(t), Content(i)) << i;
            else
                EXPECT_EQ(GetFileAttributesW(t.c_str()), INVALID_FILE_ATTRIBUTES) << i;
        }
    }
}

// Existing targets are read-only and hidden, so the copy has to overwrite them anyway.
TEST_F(RuntimeCopy, ReplacesStaleReadOnlyCopies) {
    RuntimeFileList sources = MakeProgram({0, 1, 4});
    for (int i : {0, 1, 4}) {
        const std::string stale = "stale";
        ASSERT_TRUE(dktest::WriteBytes(Target(i), stale.data(), stale.size()));
        ASSERT_TRUE(SetFileAttributesW(Target(i).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    }
    EXPECT_TRUE(CopyRuntimeFiles(sources, target_.path()));
    for (int i : {0, 1, 4}) EXPECT_EQ(dktest::ReadBytes(Target(i)), Content(i)) << i;
}

// Entry 3 fails while the others succeed; the copies already made in this run of 0, 1, 2, 4 and 5
// must then all be gone.
TEST_F(RuntimeCopy, AFailedCopyRemovesTheCopiesOfThisRun) {
    RuntimeFileList sources = MakeProgram({0, 1, 2, 3, 4, 5});
    // The target of entry 3 is a directory with content: it can be neither
    // deleted nor overwritten, so that copy fails.
    ASSERT_TRUE(CreateDirectoryW(Target(3).c_str(), nullptr));
    ASSERT_TRUE(dktest::WriteBytes(Target(3) + L"\\keep", Content(9)));
    EXPECT_FALSE(CopyRuntimeFiles(sources, target_.path()));
    for (int i : {0, 1, 2, 4, 5}) EXPECT_FALSE(TargetExists(i)) << i;
    EXPECT_EQ(dktest::ReadBytes(Target(3) + L"\\keep"), Content(9)) << "nothing of its own is touched";
}

// With the executable absent the copy fails and copies none of the other present files.
TEST_F(RuntimeCopy, WithoutTheExecutableNothingIsCopied) {
    RuntimeFileList sources = MakeProgram({1, 2});
    const std::string stale = "stale";
    ASSERT_TRUE(dktest::WriteBytes(Target(0), stale.data(), stale.size()));
    EXPECT_FALSE(CopyRuntimeFiles(sources, target_.path()));
    EXPECT_FALSE(TargetExists(1));
    EXPECT_FALSE(TargetExists(2));
}

// Runs once with elevation and once without; each pass gets its own temp folder.
TEST_F(DriverSetup, TemporaryUninstallerIsCopiedToAFreshPrivateFolderAndStartedWithU) {
    for (bool elevate : {true, false}) {
        SCOPED_TRACE(elevate ? "elevate" : "plain");
        dktest::TempDir temp;
        dktest::TempRedirect redirect(temp.path());
        // A stale copy where older versions put it, and a folder someone made
        // beforehand: neither is used.
        ASSERT_TRUE(dktest::WriteBytes(temp / L"cduninst.exe", "stale", 5));
        // A folder with a name of the private form, made in advance, must not be reused.
        ASSERT_TRUE(CreateDirectoryW((temp / L"DravikCD-00000000000000000000000000000000").c_str(), nullptr));
        g_calls.clear();
        EXPECT_TRUE(LaunchTemporaryUninstaller(Context(emu_.handle(), L""), L"UD", elevate));
        std::wstring folder;
        for (const std::wstring& f : FoldersIn(temp.path()))
            if (f != temp / L"DravikCD-00000000000000000000000000000000\\") folder = f;
        ASSERT_TRUE(IsPrivateDirectoryName(folder, temp.path(), kUninstallerFolderPrefix))
            << testing::PrintToString(folder);
        // The uninstaller is a byte-for-byte copy of the running executable, named cduninst.exe.
        EXPECT_EQ(dktest::ReadBytes(folder + L"cduninst.exe"), dktest::ReadBytes(GetModulePath(nullptr)));
        ASSERT_EQ(g_calls.size(), 1u);
        const ShellCall& c = g_calls[0];
        EXPECT_EQ(c.verb, elevate ? L"runas" : L"open");
        EXPECT_EQ(c.file, folder + L"cduninst.exe");
        EXPECT_EQ(c.parameters, L"UD -u") << "no -am for the uninstaller";
        EXPECT_EQ(c.directory, L"");
        EXPECT_EQ(c.show, SW_SHOWNORMAL);
        // 0x440 is SEE_MASK_FLAG_NO_UI and SEE_MASK_NOCLOSEPROCESS, without the SEE_MASK_NOASYNC
        // that a relaunch sets.
        EXPECT_EQ(c.mask, 0x440u);
        EXPECT_TRUE(HandleClosed(c.handedOut));
        EXPECT_FALSE(c.fileReplaceable) << "the copy is held against writers until it has started";
        // The stale cduninst.exe in the temp root is neither used nor changed.
        EXPECT_EQ(dktest::ReadBytes(temp / L"cduninst.exe"), std::vector<uint8_t>({'s', 't', 'a', 'l', 'e'}));

        // A refused start leaves no folder of its own behind.
        g_shellSucceeds = false;
        EXPECT_FALSE(LaunchTemporaryUninstaller(Context(emu_.handle(), L""), L"UD", elevate));
        EXPECT_EQ(FoldersIn(temp.path()).size(), 2u) << "the first copy's folder and the planted one only";
        g_shellSucceeds = true;
    }
}

TEST_F(DriverSetup, ThePrivateFolderIsOpenToTheUserAndAdministratorsOnly) {
    dktest::TempDir temp;
    std::wstring folder;
    // Two calls with the same base and prefix must each return a new folder.
    ASSERT_TRUE(CreatePrivateDirectory(temp.path(), L"x-", &folder));
    std::wstring second;
    ASSERT_TRUE(CreatePrivateDirectory(temp.path(), L"x-", &second));
    EXPECT_NE(folder, second) << "every folder is new";

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    uint8_t user[256];
    DWORD size = sizeof(user);
    // The 256-byte buffer holds the TOKEN_USER record followed by the user's SID.
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
    CloseHandle(token);
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    uint8_t admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof(admins), systemSize = sizeof(system);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize));
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
    // Windows keeps the list as written: the user and the administrators.
    // Wine keeps no list on files; it shows one made from the Unix mode our
    // list set (owner only): the system account and the user. Either way
    // nobody else is let in, not even through entries inherited from the
    // shared parent.
    bool userAllowed = false;
    // Every entry must allow access and name the user, the administrators or the system account;
    // the user also needs an entry granting full file access.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = &ace->SidStart;
        EXPECT_TRUE(EqualSid(sid, userSid) || EqualSid(sid, admins) || EqualSid(sid, system)) << "entry " << i;
        userAllowed = userAllowed || (EqualSid(sid, userSid) && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    EXPECT_TRUE(userAllowed);
    LocalFree(descriptor);
    // The name check accepts the created folder but rejects the base itself and a prefixed name
    // whose suffix is too short.
    EXPECT_TRUE(IsPrivateDirectoryName(folder, temp.path(), L"x-"));
    EXPECT_FALSE(IsPrivateDirectoryName(temp.path(), temp.path(), L"x-"));
    EXPECT_FALSE(IsPrivateDirectoryName(temp / L"x-0123", temp.path(), L"x-"));
}

// ---- Bus check ----

TEST_F(DriverSetup, BusCheckOffersTheRepairByCode) {
    // The command this process runs, which a damaged-bus repair passes on to the copy it starts.
    const std::wstring own = L"L -Pd:\\images\\disc.iso";
    // Code 104 is a missing bus and 103 a damaged one; without prompt, every case except a healthy
    // bus returns false and shows and starts nothing.
    struct Case {
        const char* what;
        int code;  // -1: healthy without a fault; 4096: the export is missing
        bool prompt, noElevation;
        unsigned major;
        bool expected;
        unsigned balloonText;  // 0: no balloon
        const wchar_t* verb;   // null: nothing started
        std::wstring parameters;
    } cases[] = {
        {"healthy", -1, true, false, 6, true, 0, nullptr, L""},
        {"healthy, no prompt", -1, false, false, 6, true, 0, nullptr, L""},
        {"missing bus, elevation needed", 104, true, false, 6, true, IDS_BUS_INSTALL, L"runas", L"LD -am"},
        {"missing bus on version 5", 104, true, false, 5, true, IDS_BUS_INSTALL, L"open", L"LD -am"},
        {"missing bus, started for elevation", 104, true, true, 6, true, IDS_BUS_INSTALL, L"open", L"LD -am"},
        {"missing bus, no prompt", 104, false, false, 6, false, 0, nullptr, L""},
        {"damaged bus", 103, true, false, 6, true, IDS_BUS_REPAIR, L"runas", own + L" -am"},
        {"damaged bus on version 5 still elevates", 103, true, false, 5, true, IDS_BUS_REPAIR, L"runas", own + L" -am"},
        {"damaged bus, no prompt", 103, false, false, 6, false, 0, nullptr, L""},
        // The copy started for the repair runs the same command again; it must not
        // start yet another copy.
        {"damaged bus in the copy started for the repair", 103, true, true, 6, false, 0, nullptr, L""},
        {"other code counts as healthy", 7, true, false, 6, true, 0, nullptr, L""},
        {"other code, no prompt", 7, false, false, 6, false, 0, nullptr, L""},
        {"missing export counts as healthy", 4096, true, false, 6, true, 0, nullptr, L""},
        {"missing export, no prompt", 4096, false, false, 6, false, 0, nullptr, L""},
    };
    // A library lacking the CheckVirtualBus export, used for the code 4096 cases.
    dktest::EmuLibrary noBusExport(dktest::LibraryWithout("CheckVirtualBus"));
    ASSERT_NE(noBusExport.handle(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        balloons_.clear();
        SetVersion(c.major, 1);
        // For 4096 the emulation reports healthy, since the check goes to noBusExport and never
        // reaches it.
        ASSERT_TRUE(emu_.SetBusFault(c.code == 4096 ? -1 : c.code));
        HMODULE library = c.code == 4096 ? noBusExport.handle() : emu_.handle();
        EXPECT_EQ(CheckDriverBus(Context(library, own, c.noElevation), c.prompt), c.expected);
        if (c.balloonText) {
            ASSERT_EQ(balloons_.size(), 1u);
            // Both repair balloons share the same title id; only the text id differs.
            EXPECT_EQ(balloons_[0].first, 30000u);
            EXPECT_EQ(balloons_[0].second, c.balloonText);
        } else {
            EXPECT_TRUE(balloons_.empty());
        }
        if (c.verb) {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].verb, c.verb);
            EXPECT_EQ(g_calls[0].file, GetModulePath(nullptr));
            EXPECT_EQ(g_calls[0].parameters, c.parameters);
            // Bus repairs start the executable itself with the same mask as a relaunch.
            EXPECT_EQ(g_calls[0].mask, 0x540u);
        } else {
            EXPECT_TRUE(g_calls.empty());
        }
    }
}

// The balloon is shown even though the start is refused, and the check then returns false.
TEST_F(DriverSetup, BusCheckReportsARefusedRepair) {
    g_shellSucceeds = false;
    for (int code : {103, 104}) {
        SCOPED_TRACE(code);
        balloons_.clear();
        ASSERT_TRUE(emu_.SetBusFault(code));
        EXPECT_FALSE(CheckDriverBus(Context(emu_.handle(), L"T"), true));
        EXPECT_EQ(balloons_.size(), 1u) << "the balloon comes before the start";
    }
}

// ---- Install ----

TEST_F(DriverSetup, InstallRelaunchesElevatedWhenNeeded) {
    // Precondition: no driver installed, so the bus check reports 104.
    ASSERT_EQ(emu_.Call("UninstallDriver"), 0);
    ASSERT_EQ(emu_.Call("CheckVirtualBus"), 104);
    EXPECT_TRUE(InstallDriverOperation(Context(emu_.handle(), L"LD"), L""));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].verb, L"runas");
    EXPECT_EQ(g_calls[0].parameters, L"LD -am");
    EXPECT_EQ(g_calls[0].mask, 0x540u);
    EXPECT_EQ(emu_.Call("CheckVirtualBus"), 104) << "the first process leaves the work to the elevated one";
}

TEST_F(DriverSetup, InstallCallsTheLibraryWithTheProgramDirectory) {
    struct Case {
        const char* what;
        bool noElevation;
        unsigned major;
    } cases[] = {{"started for elevation", true, 6}, {"version 5 needs none", false, 5}};
    // With noElevation set or on version 5, the library installs in this process and nothing is
    // started.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        SetVersion(c.major, 1);
        ASSERT_EQ(emu_.Call("UninstallDriver"), 0);
        // The emulation installs only when given an existing directory.
        EXPECT_TRUE(InstallDriverOperation(Context(emu_.handle(), L"LD -am", c.noElevation), L""));
        EXPECT_EQ(emu_.Call("CheckVirtualBus"), 0);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST_F(DriverSetup, InstallFailsOnAMissingDirectoryOrExport) {
    ASSERT_EQ(emu_.Call("UninstallDriver"), 0);
    // An existing but wrong subdirectory fails, and the driver stays uninstalled.
    EXPECT_FALSE(InstallDriverOperation(Context(emu_.handle(), L"LD -am", true), L"no-such-subdirectory"));
    EXPECT_EQ(emu_.Call("CheckVirtualBus"), 104);

    // A library lacking the InstallDriver export also fails, and in neither case is anything
    // started.
    dktest::EmuLibrary noInstall(dktest::LibraryWithout("InstallDriver"));
    ASSERT_NE(noInstall.handle(), nullptr);
    EXPECT_FALSE(InstallDriverOperation(Context(noInstall.handle(), L"LD -am", true), L""));
    EXPECT_EQ(emu_.Call("CheckVirtualBus"), 104);
    EXPECT_TRUE(g_calls.empty());
}

// ---- Uninstall ----

TEST_F(DriverSetup, UninstallFirstProcessUnmountsAndStartsTheCopy) {
    struct Case {
        bool noElevation;
        unsigned major;
        const wchar_t* verb;
    } cases[] = {{false, 6, L"runas"}, {true, 6, L"open"}, {false, 5, L"open"}};
    // The verb follows NeedsElevation: runas only on version 6 without noElevation.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AM=" << c.noElevation << " major=" << c.major);
        dktest::TempDir temp;
        dktest::TempRedirect redirect(temp.path());
        g_calls.clear();
        unmounts_ = 0;
        SetVersion(c.major, 1);
        EXPECT_TRUE(UninstallDriverOperation(Context(emu_.handle(), L"UD", c.noElevation)));
        EXPECT_EQ(unmounts_, 1);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].verb, c.verb);
        const auto folders = FoldersIn(temp.path());
        ASSERT_EQ(folders.size(), 1u);
        // The started file lies in the single fresh folder under the redirected temp.
        EXPECT_EQ(g_calls[0].file, folders[0] + L"cduninst.exe");
        EXPECT_EQ(g_calls[0].parameters, L"UD -u");
        EXPECT_EQ(g_calls[0].mask, 0x440u);
        EXPECT_EQ(emu_.Call("CheckVirtualBus"), 0) << "the driver stays until the copy removes it";
    }
}

// The copy process itself unmounts, removes the driver through the library and schedules its own
// runtime files for deletion, starting nothing.
TEST_F(DriverSetup, UninstallerCopyRemovesTheDriverAndSchedulesItsFiles) {
    dktest::PendingRenamesGuard keepPending;
    struct Case {
        const char* what;
        bool withExport;
        bool expected;
    } cases[] = {{"driver removed", true, true}, {"export missing: fails, files still go", false, false}};
    dktest::EmuLibrary noUninstall(dktest::LibraryWithout("UninstallDriver"));
    ASSERT_NE(noUninstall.handle(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu_.Call("DravikEmuReset");
        unmounts_ = 0;
        DriverSetupContext ctx = Context(c.withExport ? emu_.handle() : noUninstall.handle(), L"UD -u");
        ctx.uninstallerCopy = true;
        EXPECT_EQ(UninstallDriverOperation(ctx), c.expected);
        EXPECT_EQ(unmounts_, 1);
        EXPECT_TRUE(g_calls.empty());
        // After a successful removal the emulated bus check reports 104; when the export is
        // missing, the driver stays and reports 0.
        EXPECT_EQ(emu_.Call("CheckVirtualBus"), c.withExport ? 104 : 0);
        // This process's runtime files: the test executable, and nothing of the
        // other five sits beside it.
        int mine = 0;
        // At least one pending deletion must name this process's executable, whether or not
        // removal succeeded.
        for (const std::wstring& p : dktest::PendingDeletions())
            if (dktest::PendingNames(p, GetModulePath(nullptr))) ++mine;
        EXPECT_GE(mine, 1);
    }
}

}  // namespace
