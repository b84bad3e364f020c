// Where configuration files live, with real directories, real processes and the
// test prefix's registry.
#include <gtest/gtest.h>

#include "config/ConfigLocation.h"
#include "config/ConsoleUser.h"
#include "config/FileAccess.h"
#include <psapi.h>
#include <shlobj.h>
#include <memory>
#include <algorithm>
#include <fstream>
#include "TestSupport.h"

namespace {

// Upper bound on every wait for a child process or an event, so that a stuck child fails the test
// instead of hanging it.
constexpr DWORD kWaitMs = 60000;
// The per-user registry key under HKEY_CURRENT_USER whose "AppData" value AppDataEntry saves,
// replaces and restores.
const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// True only when the path exists and its attributes include the directory flag.
bool DirectoryExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
// The pattern is appended directly, so dir must end with a backslash. A missing directory or no
// match gives 0.
int CountEntries(const std::wstring& dir, const wchar_t* pattern) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n;
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return n;
}

// Sets (or with a null value removes) the user's "AppData" shell folder entry
// while it lives.
class AppDataEntry {
public:
    // Saves the current value and its type, up to 1024 wide characters, before replacing or
    // deleting it. The size written includes the terminating zero.
    AppDataEntry(DWORD type, const wchar_t* value) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD size = sizeof(old_);
        had_ = RegQueryValueExW(key_, L"AppData", nullptr, &oldType_, reinterpret_cast<BYTE*>(old_), &size) ==
               ERROR_SUCCESS;
        // The byte length actually read, so the destructor writes back exactly what was there.
        oldSize_ = size;
        if (value)
            RegSetValueExW(key_, L"AppData", 0, type, reinterpret_cast<const BYTE*>(value),
                           DWORD((wcslen(value) + 1) * sizeof(wchar_t)));
        else
            RegDeleteValueW(key_, L"AppData");
    }
    // Restores the saved value with its original type, or deletes the value if there was none
    // before.
    ~AppDataEntry() {
        if (had_)
            RegSetValueExW(key_, L"AppData", 0, oldType_, reinterpret_cast<const BYTE*>(old_), oldSize_);
        else
            RegDeleteValueW(key_, L"AppData");
        RegCloseKey(key_);
    }

private:
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD oldType_ = 0, oldSize_ = 0;
    wchar_t old_[1024] = {};
};

// Writes the answers of one process's lookups, one per line, to the file in args[0].
// args[1..]: pairs of module name ("-" for none) and create flag.
DK_CHILD(ConfigDirectory) {
    // Fails with 90 when there is not even an output path.
    const auto& args = dktest::ChildArgs();
    if (args.empty()) return 90;
    std::wofstream out(std::string(args[0].begin(), args[0].end()));
    // Arguments are read in pairs. A lone trailing argument is ignored.
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        std::wstring module = args[i] == L"-" ? L"" : args[i];
        out << GetConfigDirectory(module, args[i + 1] == L"1") << L"\n";
    }
    // The last line is always the suite file path, so n lookups give n + 1 lines.
    out << GetSuiteConfigFilePath(L"") << L"\n";
    // Returns 0 only if every write to the stream succeeded.
    return out ? 0 : 91;
}

// Runs until the named event is set; a copy of the test program run this way
// under the name explorer.exe stands for the console user's shell.
DK_CHILD(WaitForEvent) {
    // Fails with 90 when either event name is missing.
    const auto& args = dktest::ChildArgs();
    if (args.size() < 2) return 90;
    // Both events are manual-reset. CreateEventW opens the parent's existing events by name.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, args[0].c_str());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, args[1].c_str());
    SetEvent(ready);
    DWORD r = WaitForSingleObject(quit, kWaitMs);
    CloseHandle(ready);
    CloseHandle(quit);
    // Returns 92 when the quit event is not set within the wait limit.
    return r == WAIT_OBJECT_0 ? 0 : 92;
}

// A copy of this test program in its own "program directory", so that the
// directory beside the program is one the test controls.
class ProgramCopy {
public:
    // dir_ is declared before exe_, so the temporary folder exists before exe_ is built from it.
    // The copy's result is not checked.
    ProgramCopy() : exe_(dir_ / L"DravikCD-test.exe") {
        CopyFileW(dktest::ThisExecutable().c_str(), exe_.c_str(), FALSE);
    }
    const std::wstring& dir() const { return dir_.path(); }
    // The fallback folder beside the copied program, ending with a backslash as the lookups return
    // it.
    std::wstring config() const { return dir_ / L"config\\"; }

    // Runs the lookups in a fresh process; returns the lines it wrote.
    std::vector<std::wstring> Lookups(const std::wstring& calls) {
        // Removes earlier answers, so that a child that writes nothing cannot leave stale lines
        // behind.
        std::wstring outPath = dir_ / L"answers.txt";
        DeleteFileW(outPath.c_str());
        int code = dktest::RunProcess(exe_, L"--dk-child ConfigDirectory \"" + outPath + L"\" " + calls, kWaitMs);
        EXPECT_EQ(code, 0);
        std::vector<std::wstring> lines;
        std::wifstream in(std::string(outPath.begin(), outPath.end()));
        // Each line is one answer, in the order of the calls.
        for (std::wstring line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    dktest::TempDir dir_;
    std::wstring exe_;
};

// Holds a file open the way another program might: reading, sharing reading only.
class OpenElsewhere {
public:
    // Reading access with read-only sharing makes any open for writing elsewhere fail. OPEN_ALWAYS
    // creates the file if it is missing, so a suite file can be held before it exists.
    explicit OpenElsewhere(const std::wstring& path)
        : h_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr)) {}
    ~OpenElsewhere() { CloseHandle(h_); }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

TEST(ConfigLocation, UsableDirectoryLeavesNoTemporaryFile) {
    dktest::TempDir dir;
    EXPECT_TRUE(IsConfigDirectoryUsable(dir.path()));
    EXPECT_TRUE(IsConfigDirectoryUsable(dir.path().substr(0, dir.path().size() - 1)));  // without the backslash
    EXPECT_EQ(CountEntries(dir.path(), L"*.*"), 2);                                     // only . and ..
    EXPECT_FALSE(IsConfigDirectoryUsable(dir / L"missing\\"));
    // An existing suite file that can be opened for writing is fine.
    ASSERT_TRUE(dktest::WriteBytes(dir / L"Dravik.dkc", "x", 1));
    EXPECT_TRUE(IsConfigDirectoryUsable(dir.path()));
}

DK_CHILD(HoldOpen) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 3) return 90;
    OpenElsewhere file(args[0]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, args[1].c_str());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, args[2].c_str());
    // If the open failed, the child returns 91 before setting the ready event, so the parent's
    // wait for ready does not succeed.
    if (!file.ok()) return 91;
    SetEvent(ready);
    DWORD r = WaitForSingleObject(quit, kWaitMs);
    CloseHandle(ready);
    CloseHandle(quit);
    return r == WAIT_OBJECT_0 ? 0 : 92;
}

TEST(ConfigLocation, SuiteFileHeldByAnotherProcessMakesTheDirectoryUnusable) {
    dktest::TempDir dir;
    std::wstring suite = dir / L"Dravik.dkc";
    ASSERT_TRUE(dktest::WriteBytes(suite, "x", 1));
    // The process id in the event names keeps test runs that overlap from sharing events.
    std::wstring ready = L"dktest-hold-ready-" + std::to_wstring(GetCurrentProcessId());
    std::wstring quit = L"dktest-hold-quit-" + std::to_wstring(GetCurrentProcessId());
    HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    HANDLE quitEvent = CreateEventW(nullptr, TRUE, FALSE, quit.c_str());
    HANDLE child = dktest::StartChild("HoldOpen", L"\"" + suite + L"\" " + ready + L" " + quit);
    ASSERT_TRUE(child);
    // Waits until the child holds the file, so the check below runs while it is open.
    ASSERT_EQ(WaitForSingleObject(readyEvent, kWaitMs), WAIT_OBJECT_0);
    // The suite file cannot be opened for writing while the child holds it, so the folder counts
    // as unusable.
    EXPECT_FALSE(IsConfigDirectoryUsable(dir.path()));
    SetEvent(quitEvent);
    EXPECT_EQ(WaitForSingleObject(child, kWaitMs), WAIT_OBJECT_0);
    CloseHandle(child);
    CloseHandle(readyEvent);
    CloseHandle(quitEvent);
    // Once the child has exited, the same folder is usable again.
    EXPECT_TRUE(IsConfigDirectoryUsable(dir.path()));
}

TEST(ConfigLocation, UsablePerUserDirectoryWinsAndIsCached) {
    dktest::TempDir appData;
    ProgramCopy program;
    // Points the user's application-data folder at a temporary folder, so the per-user folder is a
    // subfolder the test creates.
    AppDataEntry redirect(REG_EXPAND_SZ, appData.path().c_str());
    std::wstring perUser = appData / L"Dravik\\";
    ASSERT_TRUE(CreateDirectoryW(perUser.c_str(), nullptr));
    // Three lookups: no module with create, kernel32.dll without create, and no module without
    // create. With the suite path line that makes four answers.
    auto answers = program.Lookups(L"- 1 kernel32.dll 0 - 0");
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], perUser);
    EXPECT_EQ(answers[1], perUser);  // cached, whatever the module
    EXPECT_EQ(answers[2], perUser);
    EXPECT_EQ(answers[3], perUser + L"Dravik.dkc");
    // Because the per-user folder was usable, the folder beside the program was never created.
    EXPECT_FALSE(DirectoryExists(program.config()));
}

TEST(ConfigLocation, WritableConfigBesideTheProgramIsTheFallback) {
    dktest::TempDir appData;
    ProgramCopy program;
    AppDataEntry redirect(REG_EXPAND_SZ, appData.path().c_str());
    // "config" does not exist yet: the lookup creates it (one level) and uses it.
    auto answers = program.Lookups(L"- 1 - 0");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], program.config());
    EXPECT_EQ(answers[1], program.config());
    EXPECT_TRUE(DirectoryExists(program.config()));
    // The per-user folder was not created, because the fallback was usable.
    EXPECT_FALSE(DirectoryExists(appData / L"Dravik"));
}

TEST(ConfigLocation, UnusablePerUserDirectoryLosesToAUsableFallback) {
    dktest::TempDir appData;
    ProgramCopy program;
    AppDataEntry redirect(REG_EXPAND_SZ, appData.path().c_str());
    ASSERT_TRUE(CreateDirectoryW((appData / L"Dravik").c_str(), nullptr));
    // The per-user folder exists, but its suite file is held without write sharing.
    OpenElsewhere held(appData / L"Dravik\\Dravik.dkc");
    ASSERT_TRUE(held.ok());
    // One lookup with create plus the suite path line gives two answers.
    auto answers = program.Lookups(L"- 1");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], program.config());
}

TEST(ConfigLocation, WithNeitherThePerUserDirectoryIsCreatedAndSeeded) {
    dktest::TempDir appData;
    ProgramCopy program;
    AppDataEntry redirect(REG_EXPAND_SZ, appData.path().c_str());
    // The fallback folder exists and holds both files, but its suite file is held below, which
    // makes it unusable.
    ASSERT_TRUE(CreateDirectoryW(program.config().c_str(), nullptr));
    // 20 is the length of the text: 10 + 2 + 6 + 2 bytes.
    ASSERT_TRUE(dktest::WriteBytes(program.config() + L"DravikLang.ini", "[language]\r\nfile=x\r\n", 20));
    ASSERT_TRUE(dktest::WriteBytes(program.config() + L"Dravik.dkc", "suite", 5));
    // The fallback's suite file is held without write sharing: not usable.
    OpenElsewhere held(program.config() + L"Dravik.dkc");
    ASSERT_TRUE(held.ok());
    std::wstring perUser = appData / L"Dravik\\";
    auto answers = program.Lookups(L"- 1 - 0");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], perUser);
    EXPECT_EQ(answers[1], perUser);
    EXPECT_TRUE(DirectoryExists(perUser));
    // The per-user folder was created and both files were copied into it from the fallback, at the
    // sizes written above.
    EXPECT_EQ(dktest::ReadBytes(perUser + L"DravikLang.ini").size(), 20u);
    EXPECT_EQ(dktest::ReadBytes(perUser + L"Dravik.dkc").size(), 5u);
}

TEST(ConfigLocation, LookupWithoutCreateFormsTheFallbackAndCreatesNothing) {
    dktest::TempDir appData;
    ProgramCopy program;
    AppDataEntry redirect(REG_EXPAND_SZ, appData.path().c_str());
    // Two lookups without create. Nothing exists, so the fallback path is formed but not made.
    auto answers = program.Lookups(L"- 0 - 0");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], program.config());
    EXPECT_EQ(answers[1], program.config());  // nothing was cached
    EXPECT_EQ(answers[2], program.config() + L"Dravik.dkc");
    // Without create, neither folder is made.
    EXPECT_FALSE(DirectoryExists(program.config()));
    EXPECT_FALSE(DirectoryExists(appData / L"Dravik"));
}

// --- the console user's context ---

bool ThreadImpersonates() {
    // Succeeds only when the thread has its own token, that is, while it impersonates. Otherwise
    // the thread has no token and the call fails.
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
    CloseHandle(token);
    return true;
}

bool ExplorerRuns() {
    DWORD ids[1024], bytes = 0;
    // Looks at up to 1024 process ids.
    if (!EnumProcesses(ids, sizeof(ids), &bytes)) return false;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        // Processes that cannot be opened are skipped.
        if (!p) continue;
        wchar_t name[MAX_PATH] = {};
        GetModuleBaseNameW(p, nullptr, name, MAX_PATH);
        CloseHandle(p);
        // Compares the base module name case-insensitively.
        if (lstrcmpiW(name, L"explorer.exe") == 0) return true;
    }
    return false;
}

// A process named explorer.exe in this session, for as long as the object lives.
class StandInShell {
public:
    StandInShell() {
        std::wstring exe = dir_ / L"explorer.exe";
        CopyFileW(dktest::ThisExecutable().c_str(), exe.c_str(), FALSE);
        // The process id and tick count make the event names unique to this object.
        std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
        ready_ = CreateEventW(nullptr, TRUE, FALSE, (L"dktest-shell-ready-" + id).c_str());
        quit_ = CreateEventW(nullptr, TRUE, FALSE, (L"dktest-shell-quit-" + id).c_str());
        process_ = dktest::StartProcess(
            exe, L"--dk-child WaitForEvent dktest-shell-ready-" + id + L" dktest-shell-quit-" + id);
        // Counts as running only once the child has set its ready event.
        running_ = process_ && WaitForSingleObject(ready_, kWaitMs) == WAIT_OBJECT_0;
    }
    ~StandInShell() {
        // Sets quit first, so the child returns on its own. It is terminated only if it has not
        // exited within the wait limit.
        SetEvent(quit_);
        if (process_ && WaitForSingleObject(process_, kWaitMs) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        if (process_) {
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
        }
        CloseHandle(ready_);
        CloseHandle(quit_);
    }
    bool running() const { return running_; }

private:
    dktest::TempDir dir_;
    HANDLE ready_ = nullptr, quit_ = nullptr, process_ = nullptr;
    bool running_ = false;
};

TEST(ConfigLocation, WithoutAShellInTheSessionNothingIsImpersonated) {
    // With a real shell in the session a token would be found, so the check below could not hold.
    if (ExplorerRuns()) GTEST_SKIP() << "the prefix runs its own explorer.exe";
    EXPECT_FALSE(FindConsoleUserToken().valid());
    KvImpersonationScope scope;
    EXPECT_FALSE(scope.Begin());
    // End without a successful Begin must not revert anything.
    scope.End();  // harmless without a Begin
    EXPECT_FALSE(ThreadImpersonates());
}

TEST(ConfigLocation, ImpersonationScopesNestAndOnlyTheOutermostReverts) {
    StandInShell shell;
    ASSERT_TRUE(shell.running());
    ASSERT_TRUE(FindConsoleUserToken().valid());

    EXPECT_FALSE(ThreadImpersonates());
    {
        KvImpersonationScope outer;
        ASSERT_TRUE(outer.Begin());
        // The outer scope found the token itself.
        EXPECT_TRUE(outer.holdsToken());
        EXPECT_TRUE(ThreadImpersonates());
        {
            KvImpersonationScope inner;
            EXPECT_TRUE(inner.Begin());
            EXPECT_FALSE(inner.holdsToken());  // no second search for a token
            // Ending the inner scope must leave the outer impersonation in place.
            inner.End();
            EXPECT_TRUE(ThreadImpersonates());
            KvImpersonationScope never;  // destroyed without Begin: changes nothing
        }
        // The inner scopes, including the one that never began, have all been destroyed without
        // reverting.
        EXPECT_TRUE(ThreadImpersonates());
    }
    // Destroying the outer scope, with no End called, reverted the thread.
    EXPECT_FALSE(ThreadImpersonates());

    // The first successful impersonation named the logged-on user.
    wchar_t name[260];
    DWORD size = 260;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(LoggedOnUserName(), name);
}

TEST(ConfigLocation, LookupUnderImpersonationStillFindsTheUsersFolder) {
    // With the shell running, the child's lookup can impersonate the console user, who is the same
    // user with the same redirected AppData entry.
    StandInShell shell;
    ASSERT_TRUE(shell.running());
    dktest::TempDir appData;
    ProgramCopy program;
    AppDataEntry redirect(REG_EXPAND_SZ, appData.path().c_str());
    std::wstring perUser = appData / L"Dravik\\";
    ASSERT_TRUE(CreateDirectoryW(perUser.c_str(), nullptr));
    auto answers = program.Lookups(L"- 1");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], perUser);
}

// --- the application-data folder ---

// What the shell itself answers for the calling thread.
std::wstring ShellAppDataFolder() {
    HANDLE token = nullptr;
    // Uses the thread's token while it impersonates. Otherwise it passes no token, so the
    // process's user is asked.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE, TRUE, &token)) token = nullptr;
    wchar_t buffer[MAX_PATH + 1] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_APPDATA, token, SHGFP_TYPE_CURRENT, buffer);
    if (token) CloseHandle(token);
    // An empty string when the shell cannot answer.
    return SUCCEEDED(hr) ? std::wstring(buffer) : std::wstring();
}

// The folder is read from the user's shell folders where that is what the shell
// would answer; every case must give the shell's own answer.
TEST(ConfigLocation, ApplicationDataFolderIsTheShellsAnswer) {
    dktest::TempDir folder;
    // Drops the trailing backslash, so the variable plus "\\sub" forms a single path.
    const std::wstring base = folder.path().substr(0, folder.path().size() - 1);
    ASSERT_TRUE(SetEnvironmentVariableW(L"DKTEST_APPDATA_BASE", base.c_str()));
    // REG_EXPAND_SZ entries contain variables that must be expanded before the path is used.
    const std::wstring viaVariable = L"%DKTEST_APPDATA_BASE%\\sub";
    ASSERT_TRUE(CreateDirectoryW((folder / L"sub").c_str(), nullptr));
    const std::wstring missing = folder / L"not-there";
    struct Case {
        const char* what;
        bool change;
        DWORD type;
        const wchar_t* value;
    } cases[] = {
        {"the prefix's own entry", false, 0, nullptr},
        {"a plain path", true, REG_SZ, folder.path().c_str()},
        {"a path through an environment variable", true, REG_EXPAND_SZ, viaVariable.c_str()},
        {"a folder that does not exist", true, REG_EXPAND_SZ, missing.c_str()},
        {"no entry at all", true, 0, nullptr},
    };
    // Each changed entry is restored when its unique_ptr is destroyed at the end of the iteration,
    // so every case starts from the registry's own entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<AppDataEntry> entry;
        if (c.change) entry = std::make_unique<AppDataEntry>(c.type, c.value);
        std::wstring expected = ShellAppDataFolder();
        EXPECT_EQ(ApplicationDataFolder(), expected);
        // Pointer equality picks out the two cases whose entry names a known existing folder.
        // There, the answer must be that folder, compared case-insensitively without trailing
        // backslashes.
        if (c.value == folder.path().c_str() || c.value == viaVariable.c_str()) {
            std::wstring a = expected, b = c.value == folder.path().c_str() ? folder.path() : folder / L"sub";
            while (!a.empty() && a.back() == L'\\') a.pop_back();
            while (!b.empty() && b.back() == L'\\') b.pop_back();
            EXPECT_EQ(lstrcmpiW(a.c_str(), b.c_str()), 0) << "the entry was not used";
        }
    }
    // With every entry restored, a folder must still be found.
    EXPECT_FALSE(ApplicationDataFolder().empty());

    // Impersonating the console user, who here is the process's own user.
    StandInShell shell;
    ASSERT_TRUE(shell.running());
    // Destroyed after the scope, in reverse order of declaration, so impersonation ends before the
    // entry is restored.
    AppDataEntry entry(REG_SZ, folder.path().c_str());
    KvImpersonationScope scope;
    ASSERT_TRUE(scope.Begin());
    EXPECT_EQ(ApplicationDataFolder(), ShellAppDataFolder());
    // Removes the variable so later tests do not see it.
    SetEnvironmentVariableW(L"DKTEST_APPDATA_BASE", nullptr);
}

// --- file access rights ---

struct RecordedAce {
    // The raw ACE header type, its flags and its access mask.
    BYTE type, flags;
    ACCESS_MASK mask;
    // The SID as bytes, so entries compare by value.
    std::vector<BYTE> sid;
};

std::vector<BYTE> SidBytes(PSID sid) {
    auto* p = static_cast<BYTE*>(sid);
    // Copies exactly as many bytes as the SID's own length.
    return std::vector<BYTE>(p, p + GetLengthSid(sid));
}

std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    // A well-known SID that needs no domain. size is set to the SID's real length.
    CreateWellKnownSid(type, nullptr, buffer, &size);
    return std::vector<BYTE>(buffer, buffer + size);
}

std::vector<BYTE> UserSid(const std::wstring& name) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    // An empty vector when the name cannot be resolved.
    if (!LookupAccountNameW(nullptr, name.c_str(), sid, &sidSize, domain, &domainSize, &use)) return {};
    return SidBytes(sid);
}

std::vector<RecordedAce> ReadAces(PACL acl) {
    std::vector<RecordedAce> out;
    // A null ACL gives no entries.
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(acl, i, reinterpret_cast<void**>(&ace));
        // Allowed and denied ACEs share the same layout of header, mask and then SID, so one
        // structure reads both.
        out.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, SidBytes(&ace->SidStart)});
    }
    return out;
}

// The descriptor the fake reader hands out, and what the fake writer received.
std::vector<BYTE> g_fakeDescriptor;
// g_written holds the entries of the last DACL passed to FakeWrite, and g_writtenPaths every path
// it was called for.
std::vector<RecordedAce> g_written;
std::vector<std::wstring> g_writtenPaths;
bool g_writtenHasDacl = false;
SECURITY_DESCRIPTOR_CONTROL g_writtenControl = 0;

// Follows the two-call pattern of a security reader: it always reports the needed size, fails with
// ERROR_INSUFFICIENT_BUFFER when the buffer is too small, and otherwise copies the prepared
// descriptor.
BOOL WINAPI FakeRead(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR sd, DWORD size, LPDWORD needed) {
    *needed = DWORD(g_fakeDescriptor.size());
    if (size < g_fakeDescriptor.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(sd, g_fakeDescriptor.data(), g_fakeDescriptor.size());
    return TRUE;
}

// Always succeeds, and records the path, whether a non-null DACL was present, its entries and the
// control bits.
BOOL WINAPI FakeWrite(LPCWSTR path, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR sd) {
    g_writtenPaths.push_back(path);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted);
    g_writtenHasDacl = present && acl;
    g_written = ReadAces(acl);
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &g_writtenControl, &revision);
    return TRUE;
}

// Builds a self-relative descriptor around these entries (none: no DACL at all).
void SetFakeDescriptor(const std::vector<RecordedAce>* aces, SECURITY_DESCRIPTOR_CONTROL control) {
    // Builds an absolute descriptor on the stack with the ACL in a 1024-byte buffer, then converts
    // it into g_fakeDescriptor.
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    std::vector<BYTE> aclBuffer(1024);
    auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
    if (aces) {
        InitializeAcl(acl, DWORD(aclBuffer.size()), ACL_REVISION);
        for (const RecordedAce& a : *aces) {
            // Entries are added in the given order, so a deny entry placed after allow entries
            // stays there, which is the order the merge must correct.
            if (a.type == ACCESS_DENIED_ACE_TYPE)
                AddAccessDeniedAceEx(acl, ACL_REVISION, a.flags, a.mask, const_cast<BYTE*>(a.sid.data()));
            else
                AddAccessAllowedAceEx(acl, ACL_REVISION, a.flags, a.mask, const_cast<BYTE*>(a.sid.data()));
        }
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    }
    // Sets exactly the given control bits.
    if (control) SetSecurityDescriptorControl(&sd, control, control);
    DWORD size = 0;
    // The first call, with no buffer, only reports the size needed.
    MakeSelfRelativeSD(&sd, nullptr, &size);
    g_fakeDescriptor.assign(size, 0);
    MakeSelfRelativeSD(&sd, g_fakeDescriptor.data(), &size);
}

class GrantWithFakeSecurity : public testing::Test {
protected:
    // Routes GrantFileAccess's reads and writes of security through the fakes, and clears what
    // earlier tests recorded.
    void SetUp() override {
        wchar_t name[260];
        DWORD size = 260;
        GetUserNameW(name, &size);
        user_ = name;
        userSid_ = UserSid(user_);
        SetFileSecurityReader(FakeRead);
        SetFileSecurityWriter(FakeWrite);
        g_written.clear();
        g_writtenPaths.clear();
    }
    void TearDown() override {
        // Restores the default reader and writer.
        SetFileSecurityReader(nullptr);
        SetFileSecurityWriter(nullptr);
    }
    std::wstring user_;
    std::vector<BYTE> userSid_;
};

TEST_F(GrantWithFakeSecurity, MergesTheAccountsEntryKeepingDenyEntriesFirstAndTheFlags) {
    ASSERT_FALSE(userSid_.empty());
    const auto everyone = WellKnown(WinWorldSid), admins = WellKnown(WinBuiltinAdministratorsSid);
    const BYTE deny = ACCESS_DENIED_ACE_TYPE;
    const std::vector<RecordedAce> before = {
        {0, 0, FILE_GENERIC_READ, everyone},
        {0, 0, FILE_GENERIC_READ, userSid_},   // the account's own allow entry gives way
        {deny, 0, FILE_WRITE_DATA, userSid_},  // a refusal stays, ahead of every allow entry
        {deny, 0, FILE_WRITE_DATA, everyone},
        {0, INHERITED_ACE, FILE_ALL_ACCESS, admins},
        {0, INHERITED_ACE, FILE_GENERIC_READ, userSid_},  // inherited ones stay, unfiltered
    };
    struct Expected {
        BYTE type, flags;
        ACCESS_MASK mask;
        std::vector<BYTE> sid;
    } after[] = {
        {deny, 0, FILE_WRITE_DATA, userSid_},        {deny, 0, FILE_WRITE_DATA, everyone},
        {0, 0, FILE_GENERIC_READ, everyone},         {0, 0, GENERIC_ALL, userSid_},
        {0, INHERITED_ACE, FILE_ALL_ACCESS, admins}, {0, INHERITED_ACE, FILE_GENERIC_READ, userSid_},
    };
    // Where AUTO_INHERITED is set, the written descriptor also gets AUTO_INHERIT_REQ. PROTECTED is
    // kept as it is.
    const SECURITY_DESCRIPTOR_CONTROL both = SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
    struct Flags {
        SECURITY_DESCRIPTOR_CONTROL before, after;
    } flags[] = {
        {SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED},
        {SE_DACL_PROTECTED, SE_DACL_PROTECTED},
        {both, both | SE_DACL_AUTO_INHERIT_REQ},  // protection was lost here once
        {0, 0},
    };
    for (const Flags& f : flags) {
        SCOPED_TRACE(testing::Message() << "control " << f.before);
        // The same six entries are merged under each combination of control bits.
        SetFakeDescriptor(&before, f.before);
        ASSERT_TRUE(GrantFileAccess(L"C:\\any\\file.txt", userSid_.data()));
        ASSERT_TRUE(g_writtenHasDacl);
        ASSERT_EQ(g_written.size(), std::size(after));
        for (size_t i = 0; i < std::size(after); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g_written[i].type, after[i].type);
            EXPECT_EQ(g_written[i].flags, after[i].flags);
            EXPECT_EQ(g_written[i].mask, after[i].mask);
            EXPECT_EQ(g_written[i].sid, after[i].sid);
        }
        // Only these three bits are compared.
        const SECURITY_DESCRIPTOR_CONTROL kept = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
        EXPECT_EQ(g_writtenControl & kept, f.after);
    }
}

TEST_F(GrantWithFakeSecurity, WithoutADaclTheNewOneHoldsOnlyTheAccount) {
    // A descriptor with no DACL at all.
    SetFakeDescriptor(nullptr, 0);
    ASSERT_TRUE(GrantFileAccess(L"C:\\any\\file.txt", userSid_.data()));
    ASSERT_TRUE(g_writtenHasDacl);
    // The new DACL holds one allow entry for the account with full access.
    ASSERT_EQ(g_written.size(), 1u);
    EXPECT_EQ(g_written[0].sid, userSid_);
    EXPECT_EQ(g_written[0].mask, ACCESS_MASK(GENERIC_ALL));
}

TEST_F(GrantWithFakeSecurity, RefusesAnEmptyPathAndAMissingOrDamagedIdentifier) {
    SetFakeDescriptor(nullptr, 0);
    EXPECT_FALSE(GrantFileAccess(L"", userSid_.data()));
    EXPECT_FALSE(GrantFileAccess(L"C:\\x", nullptr));
    std::vector<BYTE> damaged = userSid_;
    damaged[0] = 9;  // no such revision
    EXPECT_FALSE(GrantFileAccess(L"C:\\x", damaged.data()));
    // Every refusal happens before anything is written.
    EXPECT_TRUE(g_written.empty());
}

TEST_F(GrantWithFakeSecurity, DirectoryGrantCoversEachEntryOnceTheUserIsKnown) {
    SetFakeDescriptor(nullptr, 0);
    dktest::TempDir dir;
    ASSERT_TRUE(dktest::WriteBytes(dir / L"Dravik.dkc", "x", 1));
    ASSERT_TRUE(dktest::WriteBytes(dir / L"DravikLang.ini", "x", 1));
    ASSERT_TRUE(CreateDirectoryW((dir / L"sub").c_str(), nullptr));
    ASSERT_TRUE(dktest::WriteBytes(dir / L"sub\\deeper.txt", "x", 1));
    // The name is empty until an impersonation has succeeded in this process.
    if (LoggedOnUserName().empty()) {
        // No impersonation has succeeded in this process: nobody to grant to.
        GrantDirectoryAccess(dir.path());
        // With no known user, nothing is granted.
        EXPECT_TRUE(g_writtenPaths.empty());
        StandInShell shell;
        ASSERT_TRUE(shell.running());
        KvImpersonationScope scope;
        // The scope ends at the close of the block, but the recorded user stays.
        ASSERT_TRUE(scope.Begin());
    }
    ASSERT_EQ(LoggedOnUserName(), user_);
    // Taken from the token impersonated, not looked up by the name.
    EXPECT_EQ(LoggedOnUserSid(), userSid_);
    GrantDirectoryAccess(dir.path());
    // The enumeration order is not fixed, so the paths are sorted before comparing.
    std::sort(g_writtenPaths.begin(), g_writtenPaths.end());
    // Only the folder's direct entries are granted, not the folder itself and not files inside the
    // subfolder.
    EXPECT_EQ(g_writtenPaths, (std::vector<std::wstring>{dir / L"Dravik.dkc", dir / L"DravikLang.ini", dir / L"sub"}));
}

TEST(ConfigLocation, GrantOnARealFileGivesTheAccountFullAccess) {
    dktest::TempDir dir;
    std::wstring path = dir / L"Dravik.dkc";
    ASSERT_TRUE(dktest::WriteBytes(path, "x", 1));
    wchar_t name[260];
    DWORD size = 260;
    GetUserNameW(name, &size);
    std::vector<BYTE> sid = UserSid(name);
    ASSERT_TRUE(GrantFileAccess(path, sid.data()));
    // Wine does not keep the DACL that was written: it reports one made from the
    // file's Unix permission bits. What holds on both is that the account ends up
    // with full access to the file.
    DWORD needed = 0;
    // The first call, with no buffer, only reports the size needed.
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<BYTE> sd(needed);
    ASSERT_TRUE(GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), needed, &needed));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted));
    bool full = false;
    // Full access counts either as a GENERIC_ALL mask or as a mask holding every FILE_ALL_ACCESS
    // bit.
    for (const RecordedAce& a : ReadAces(acl))
        if (a.type == ACCESS_ALLOWED_ACE_TYPE && a.sid == sid &&
            (a.mask == GENERIC_ALL || (a.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS))
            full = true;
    EXPECT_TRUE(full);
}

}  // namespace
