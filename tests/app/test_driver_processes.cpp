// Driver installation and removal and start with Windows, with the real
// DravikCD.exe and the emulated driver library in a program directory of their
// own, as separate processes.
//
// The processes that a start spawns (the elevated relaunch, the temporary
// uninstaller) end on their own within moments, so they are watched as a
// debugger watches them: every process of the tree reports its creation while
// it is still stopped, which gives its command line without racing its exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>
#include <winternl.h>
#include <shlobj.h>

#include "AppTestSupport.h"
#include "PendingRenames.h"
#include "Emulation.h"
#include "Environment.h"
#include "ProgramDir.h"
#include "TestSupport.h"
#include "base/FileOps.h"
#include "base/Module.h"
#include "driver/DriverSetup.h"

namespace {

constexpr DWORD kWaitMs = 30000;

// ---- Watching a tree of processes ----

struct WatchedProcess {
    DWORD pid = 0;
    std::wstring commandLine;
    DWORD exitCode = STILL_ACTIVE;
};

// Reads another process's command line from its parameter block.
std::wstring CommandLineOf(HANDLE process) {
    // Looked up at run time: the import library of ntdll is not linked.
    typedef NTSTATUS(NTAPI * QueryFn)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    static const auto query = GetExport<QueryFn>(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION info{};
    ULONG length = 0;
    if (!query || query(process, ProcessBasicInformation, &info, sizeof(info), &length) != 0) return L"";
    RTL_USER_PROCESS_PARAMETERS* params = nullptr;
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, &info.PebBaseAddress->ProcessParameters, &params, sizeof(params), &got)) return L"";
    UNICODE_STRING text{};
    if (!ReadProcessMemory(process, &params->CommandLine, &text, sizeof(text), &got)) return L"";
    std::wstring result(text.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, text.Buffer, result.data(), text.Length, &got)) return L"";
    return result;
}

// A program of the system's own directory.
bool IsSystemProgram(const std::wstring& commandLine) {
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::wstring line = commandLine;
    if (!line.empty() && line[0] == L'"') line.erase(0, 1);
    return line.size() > n && _wcsnicmp(line.c_str(), windows, n) == 0 && line[n] == L'\\';
}

// Starts a program as a debuggee on a thread of its own, so that the program
// and every process it starts report their creation and exit. Processes still
// running when the watch ends are terminated.
class ProcessTree {
public:
    ProcessTree(const std::wstring& exe, const std::wstring& args) : exe_(exe), args_(args) {
        started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &ProcessTree::ThreadMain, this, 0, nullptr);
        WaitForSingleObject(started_, kWaitMs);
    }
    ~ProcessTree() { Finish(0); }
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    bool started() const { return startedOk_; }

    // Waits until every process of the tree has ended; false on timeout, after
    // which the remaining ones are terminated.
    bool Finish(DWORD timeoutMs) {
        if (!thread_) return finishedInTime_;
        finishedInTime_ = WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0;
        if (!finishedInTime_) {
            InterlockedExchange(&stop_, 1);
            WaitForSingleObject(thread_, kWaitMs);
        }
        CloseHandle(thread_);
        CloseHandle(started_);
        thread_ = nullptr;
        return finishedInTime_;
    }

    // Copies, for reading while the tree runs.
    std::vector<WatchedProcess> processes() {
        lock_.Enter();
        std::vector<WatchedProcess> copy = processes_;
        lock_.Leave();
        return copy;
    }

private:
    struct Lock {
        Lock() { InitializeCriticalSection(&cs); }
        ~Lock() { DeleteCriticalSection(&cs); }
        void Enter() { EnterCriticalSection(&cs); }
        void Leave() { LeaveCriticalSection(&cs); }
        CRITICAL_SECTION cs;
    };

    static DWORD WINAPI ThreadMain(void* self) {
        static_cast<ProcessTree*>(self)->Watch();
        return 0;
    }

    void Watch() {
        std::wstring cmd = L"\"" + exe_ + L"\" " + args_;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        // DEBUG_PROCESS (unlike DEBUG_ONLY_THIS_PROCESS) extends to the processes it starts.
        startedOk_ = CreateProcessW(exe_.c_str(), cmd.data(), nullptr, nullptr, FALSE, DEBUG_PROCESS, nullptr, nullptr,
                                    &si, &pi);
        SetEvent(started_);
        if (!startedOk_) return;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        std::vector<std::pair<DWORD, HANDLE>> live;  // handles owned by the debugging system
        bool terminating = false;
        DWORD terminateStart = 0;
        for (;;) {
            if (stop_ && !terminating) {
                terminating = true;
                terminateStart = GetTickCount();
                for (auto& [pid, h] : live) TerminateProcess(h, 1);
            }
            if (terminating && GetTickCount() - terminateStart > 10000) {
                for (auto& [pid, h] : live) DebugActiveProcessStop(pid);
                return;
            }
            DEBUG_EVENT ev{};
            if (!WaitForDebugEvent(&ev, 100)) continue;
            DWORD status = DBG_CONTINUE;
            switch (ev.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT: {
                WatchedProcess p;
                p.pid = ev.dwProcessId;
                p.commandLine = CommandLineOf(ev.u.CreateProcessInfo.hProcess);
                if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
                if (IsSystemProgram(p.commandLine)) {
                    // Started on the side by the system (Wine's desktop process for the
                    // first window of a session): let it go on undebugged.
                    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
                    DebugActiveProcessStop(ev.dwProcessId);
                    CloseHandle(ev.u.CreateProcessInfo.hProcess);
                    CloseHandle(ev.u.CreateProcessInfo.hThread);
                    continue;
                }
                live.emplace_back(ev.dwProcessId, ev.u.CreateProcessInfo.hProcess);
                if (terminating) TerminateProcess(ev.u.CreateProcessInfo.hProcess, 1);
                lock_.Enter();
                processes_.push_back(p);
                lock_.Leave();
                break;
            }
            case EXIT_PROCESS_DEBUG_EVENT:
                lock_.Enter();
                for (auto& p : processes_)
                    if (p.pid == ev.dwProcessId) p.exitCode = ev.u.ExitProcess.dwExitCode;
                lock_.Leave();
                for (size_t i = 0; i < live.size(); ++i)
                    if (live[i].first == ev.dwProcessId) live.erase(live.begin() + i--);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
                break;
            case EXCEPTION_DEBUG_EVENT:
                // Only the loader's breakpoints are ours; every other exception
                // goes back to the program as if no debugger were there.
                if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            default:
                break;
            }
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
            if (ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && live.empty()) return;
        }
    }

    std::wstring exe_, args_;
    HANDLE started_ = nullptr;
    HANDLE thread_ = nullptr;
    bool startedOk_ = false;
    bool finishedInTime_ = false;
    volatile LONG stop_ = 0;
    Lock lock_;
    std::vector<WatchedProcess> processes_;
};

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool StartsWithNoCase(const std::wstring& s, const std::wstring& head) {
    return s.size() >= head.size() && _wcsnicmp(s.c_str(), head.c_str(), head.size()) == 0;
}
std::string Narrow(const std::wstring& s) { return testing::PrintToString(s); }

std::string Describe(const std::vector<WatchedProcess>& list) {
    std::string out;
    for (const auto& p : list) out += Narrow(p.commandLine) + " exit " + std::to_string(p.exitCode) + "\n";
    return out;
}

// ---- The resident program ----

// The resident program has created its tray window, which comes after the
// first-run step and after its listener started; false if it ended or timed out.
bool WaitUntilResident(DWORD pid, HANDLE process) {
    for (DWORD waited = 0; waited < kWaitMs; waited += 50) {
        if (dktest::TopLevelWindowOf(pid)) return true;
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return false;
        Sleep(50);
    }
    return false;
}

// Ends the resident through a "QUIT" start; terminates it as a last resort.
void QuitResident(const std::wstring& exe, HANDLE process) {
    EXPECT_EQ(dktest::RunProcess(exe, L"QUIT", kWaitMs), 0);
    if (process && WaitForSingleObject(process, kWaitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the resident program did not end on QUIT";
        TerminateProcess(process, 1);
    }
}

// Keeps the per-user configuration file of the prefix as it was: a resident
// start records there that it switched start with Windows on. (Without a
// per-user directory the program keeps its configuration beside itself, in the
// test's own program directory.)
class UserConfigGuard {
public:
    UserConfigGuard() {
        wchar_t appData[MAX_PATH] = {};
        if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData) != S_OK) return;
        path_ = std::wstring(appData) + L"\\Dravik\\DravikCD.dkc";
        had_ = GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (had_) {
            saved_ = dktest::ReadBytes(path_);
            DeleteFileW(path_.c_str());  // a first start, as far as the program can tell
        }
    }
    ~UserConfigGuard() {
        if (path_.empty()) return;
        if (had_)
            dktest::WriteBytes(path_, saved_);
        else
            DeleteFileW(path_.c_str());
    }
    UserConfigGuard(const UserConfigGuard&) = delete;
    UserConfigGuard& operator=(const UserConfigGuard&) = delete;

private:
    std::wstring path_;
    bool had_ = false;
    std::vector<uint8_t> saved_;
};

class DriverProcesses : public testing::Test {
protected:
    void SetUp() override {
        // The desktop process of the session comes up with the first window; start
        // it from here, outside the process trees watched below.
        GetDesktopWindow();
        ASSERT_TRUE(emulation_.loaded());
        ASSERT_TRUE(emulation_.Reset());
        ASSERT_FALSE(dktest::InstanceRuns()) << "a resident program is left over from elsewhere";
    }

    void TearDown() override { emulation_.Reset(); }

    dktest::RunValueGuard keepRunValue_;
    UserConfigGuard keepUserConfig_;
    dktest::EmuLibrary emulation_;
    dktest::ProgramDir program_;
};

TEST_F(DriverProcesses, InstallRelaunchesItselfElevatedAndTheCopyInstalls) {
    ASSERT_EQ(emulation_.Call("UninstallDriver"), 0);
    ASSERT_EQ(emulation_.Bus(), 104);

    ProcessTree tree(program_.exe(), L"LD");
    ASSERT_TRUE(tree.started());
    ASSERT_TRUE(tree.Finish(kWaitMs));
    const auto list = tree.processes();
    // Wine runs the "runas" start without a prompt, as an administrator; on
    // Windows the consent prompt would come in between.
    ASSERT_EQ(list.size(), 2u) << Describe(list);
    EXPECT_TRUE(EndsWith(list[0].commandLine, L" LD")) << Describe(list);
    EXPECT_TRUE(StartsWithNoCase(list[1].commandLine, L"\"" + program_.exe() + L"\"")) << Describe(list);
    EXPECT_TRUE(EndsWith(list[1].commandLine, L" LD -am")) << Describe(list);
    EXPECT_EQ(list[0].exitCode, 0u);
    EXPECT_EQ(list[1].exitCode, 0u);
    // The relaunched copy handed the program directory to InstallDriver: the
    // emulation installs only for an existing directory.
    EXPECT_EQ(emulation_.Bus(), 0);
}

TEST_F(DriverProcesses, RemovalRunsFromAPrivateCopyThatIsDeletedAtRestart) {
    dktest::PendingRenamesGuard keepPending;
    dktest::TempDir temp;
    dktest::TempRedirect redirect(temp.path());
    // Stale, read-only copies where an earlier version put them: left alone,
    // never started.
    const std::string stale = "stale";
    for (const wchar_t* name : {L"cduninst.exe", L"DravikCD.dll"}) {
        ASSERT_TRUE(dktest::WriteBytes(temp / name, stale.data(), stale.size()));
        ASSERT_TRUE(SetFileAttributesW((temp / name).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_EQ(emulation_.Bus(), 0);

    ProcessTree tree(program_.exe(), L"UD");
    ASSERT_TRUE(tree.started());
    ASSERT_TRUE(tree.Finish(kWaitMs));
    const auto list = tree.processes();
    ASSERT_EQ(list.size(), 2u) << Describe(list);
    EXPECT_TRUE(EndsWith(list[0].commandLine, L" UD")) << Describe(list);
    // The copy runs from a folder of its own in the temporary directory.
    const std::wstring head = L"\"" + temp.path() + kUninstallerFolderPrefix;
    ASSERT_TRUE(StartsWithNoCase(list[1].commandLine, head)) << Describe(list);
    const size_t end = list[1].commandLine.find(L"\\cduninst.exe\"", head.size());
    ASSERT_NE(end, std::wstring::npos) << Describe(list);
    const std::wstring folder = list[1].commandLine.substr(1, end);  // with its backslash
    EXPECT_TRUE(IsPrivateDirectoryName(folder, temp.path(), kUninstallerFolderPrefix)) << Describe(list);
    EXPECT_TRUE(EndsWith(list[1].commandLine, L" UD -u")) << "no -am for the uninstaller: " << Describe(list);
    EXPECT_EQ(list[0].exitCode, 0u);
    EXPECT_EQ(list[1].exitCode, 0u);

    // Only the files that exist beside the program were copied.
    EXPECT_EQ(dktest::ReadBytes(folder + L"cduninst.exe"), dktest::ReadBytes(program_.exe()));
    EXPECT_EQ(dktest::ReadBytes(folder + L"DravikCD.dll"), dktest::ReadBytes(program_.path() + L"DravikCD.dll"));
    for (const wchar_t* absent : {L"msvcr80.dll", L"Microsoft.VC80.CRT.manifest", L"msvcr110.dll", L"msvcp110.dll"})
        EXPECT_EQ(GetFileAttributesW((folder + absent).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(dktest::ReadBytes(temp / L"cduninst.exe"), std::vector<uint8_t>(stale.begin(), stale.end()));

    // The copy removed the driver and left its files, then its folder, to the
    // next restart.
    EXPECT_EQ(emulation_.Bus(), 104);
    EXPECT_TRUE(dktest::PendingDeletionOf(folder + L"cduninst.exe"));
    EXPECT_TRUE(dktest::PendingDeletionOf(folder + L"DravikCD.dll"));
    EXPECT_TRUE(dktest::PendingDeletionOf(folder.substr(0, folder.size() - 1)));
    EXPECT_FALSE(dktest::PendingDeletionOf(temp / L"cduninst.exe"));
    EXPECT_FALSE(dktest::PendingDeletionOf(program_.exe())) << "the program itself stays";
    const auto pending = dktest::PendingDeletions();
    size_t fileAt = pending.size(), folderAt = pending.size();
    for (size_t i = 0; i < pending.size(); ++i) {
        if (dktest::PendingNames(pending[i], folder + L"cduninst.exe")) fileAt = i;
        if (dktest::PendingNames(pending[i], folder.substr(0, folder.size() - 1))) folderAt = i;
    }
    EXPECT_LT(fileAt, folderAt) << "the folder can only go once it is empty";
}

TEST_F(DriverProcesses, HostileParameterTextsStartAtMostOneChild) {
    // Texts whose appended switch the parser would drop: behind a "--" marker,
    // inside an open quote. A child that does not see its switch starts a
    // child again, without end.
    const wchar_t* texts[] = {L"LD --", L"LD \"", L"LD \"\" --", L"LD -- -am", L"UD --", L"UD \"", L"UD -- -u"};
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        dktest::PendingRenamesGuard keepPending;
        dktest::TempDir temp;
        dktest::TempRedirect redirect(temp.path());
        ASSERT_TRUE(emulation_.Reset());
        ProcessTree tree(program_.exe(), text);
        ASSERT_TRUE(tree.started());
        // A chain never ends by itself: then the watch runs out and stops it.
        EXPECT_TRUE(tree.Finish(kWaitMs)) << Describe(tree.processes());
        const auto list = tree.processes();
        EXPECT_LE(list.size(), 2u) << Describe(list);
        EXPECT_GE(list.size(), 1u);
    }
}

TEST_F(DriverProcesses, LibrariesPlantedUnderSystemNamesAreNeverLoaded) {
    dktest::PendingRenamesGuard keepPending;
    dktest::TempDir temp;
    dktest::TempRedirect redirect(temp.path());
    std::wstring marker = dktest::ThisExecutable();  // built beside this test
    marker.resize(marker.find_last_of(L'\\') + 1);
    marker += L"planted_library.dll";
    std::vector<std::wstring> planted;
    for (const std::wstring& dir : {program_.path(), temp.path()})
        for (const wchar_t* name : {L"Cryptdll.dll", L"version.dll", L"psapi.dll"}) {
            planted.push_back(dir + name);
            ASSERT_TRUE(CopyFileW(marker.c_str(), planted.back().c_str(), FALSE));
        }
    auto loaded = [&planted] {
        std::string found;
        for (const std::wstring& p : planted)
            if (GetFileAttributesW((p + L".loaded").c_str()) != INVALID_FILE_ATTRIBUTES) found += Narrow(p) + " ";
        return found;
    };

    // The tray program, through a start that becomes the resident.
    HANDLE resident = dktest::StartProcess(program_.exe(), L"BT");
    ASSERT_NE(resident, nullptr);
    EXPECT_TRUE(WaitUntilResident(GetProcessId(resident), resident));
    QuitResident(program_.exe(), resident);
    CloseHandle(resident);
    EXPECT_EQ(loaded(), "") << "in the tray program";
    // The elevated install.
    EXPECT_EQ(dktest::RunProcess(program_.exe(), L"LD -am", kWaitMs), 0);
    EXPECT_EQ(loaded(), "") << "in \"LD -am\"";
    // The removal and its copy in the temporary directory.
    ProcessTree tree(program_.exe(), L"UD");
    ASSERT_TRUE(tree.started());
    ASSERT_TRUE(tree.Finish(kWaitMs));
    EXPECT_EQ(tree.processes().size(), 2u) << Describe(tree.processes());
    EXPECT_EQ(loaded(), "") << "in the uninstaller copy";

    // The marker does tell: loaded by its path, it leaves its file.
    HMODULE own = LoadLibraryW(planted[0].c_str());
    ASSERT_NE(own, nullptr);
    FreeLibrary(own);
    EXPECT_NE(loaded(), "");
}

TEST_F(DriverProcesses, DriverCommandsEndWithOneWhenTheirWorkFailed) {
    // An installer runs «LD» and «UD» and sees nothing but exit codes. A
    // process that handed the work to a copy of itself ends with 0 once the
    // copy started; the copy's own code says how the work went.
    dktest::PendingRenamesGuard keepPending;
    dktest::TempDir temp;
    const struct Case {
        const char* what;
        const wchar_t* args;
        int installFault;              // what InstallDriver answers; -1: it works
        bool tempMissing;              // the temporary folder does not exist
        std::vector<DWORD> exitCodes;  // this process, then the copy it started
        int busAfter;
    } cases[] = {
        {"installed", L"LD -am", -1, false, {0}, DK_BUS_INSTALLED},
        {"install refused by the library", L"LD -am", 1603, false, {1}, DK_BUS_NOT_INSTALLED},
        {"refused in the elevated copy", L"LD", 1603, false, {0, 1}, DK_BUS_NOT_INSTALLED},
        {"removed by the temporary copy", L"UD -am", -1, false, {0, 0}, DK_BUS_NOT_INSTALLED},
        {"no temporary copy could be made", L"UD -am", -1, true, {1}, DK_BUS_INSTALLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(emulation_.Reset());
        if (c.args[0] == L'L') {
            ASSERT_EQ(emulation_.Call("UninstallDriver"), 0);
        }
        if (c.installFault >= 0) {
            ASSERT_TRUE(emulation_.SetInstallFault(c.installFault));
        }
        dktest::TempRedirect redirect(c.tempMissing ? temp / L"missing" : temp.path());

        ProcessTree tree(program_.exe(), c.args);
        ASSERT_TRUE(tree.started());
        ASSERT_TRUE(tree.Finish(kWaitMs));
        const auto list = tree.processes();
        std::vector<DWORD> codes;
        for (const auto& p : list) codes.push_back(p.exitCode);
        EXPECT_EQ(codes, c.exitCodes) << Describe(list);
        EXPECT_EQ(emulation_.Bus(), c.busAfter);
    }
}

TEST_F(DriverProcesses, ResidentStartWithoutTheBusRelaunchesTheInstall) {
    ASSERT_EQ(emulation_.Call("UninstallDriver"), 0);
    ASSERT_EQ(emulation_.Bus(), 104);

    // Creating the tray icon checks the bus and offers the repair: balloon
    // 30030 (seen by the tray tests) and a start of "LD" with "-am" added.
    ProcessTree tree(program_.exe(), L"");
    ASSERT_TRUE(tree.started());
    std::vector<WatchedProcess> list;
    for (DWORD waited = 0; waited < kWaitMs; waited += 50) {
        list = tree.processes();
        if (list.size() >= 2 && list[1].exitCode != STILL_ACTIVE) break;
        Sleep(50);
    }
    ASSERT_GE(list.size(), 2u) << Describe(list);
    ASSERT_TRUE(WaitUntilResident(list[0].pid, nullptr));
    QuitResident(program_.exe(), nullptr);
    ASSERT_TRUE(tree.Finish(kWaitMs)) << Describe(tree.processes());
    list = tree.processes();
    ASSERT_EQ(list.size(), 2u) << Describe(list);
    EXPECT_TRUE(StartsWithNoCase(list[1].commandLine, L"\"" + program_.exe() + L"\"")) << Describe(list);
    EXPECT_TRUE(EndsWith(list[1].commandLine, L" LD -am")) << Describe(list);
    EXPECT_EQ(list[0].exitCode, 0u);
    EXPECT_EQ(list[1].exitCode, 0u);
    EXPECT_EQ(emulation_.Bus(), 0);
}

TEST_F(DriverProcesses, FirstStartWithAMountChecksTheBusOnce) {
    // The icon's bus check and the mount command's would each offer the
    // repair: one check per start, one balloon, one relaunch. The bus stays
    // missing whatever the relaunched copy installs, so a second check would
    // always relaunch again.
    HMODULE library = LoadLibraryW((std::wstring(DK_RUN_DIR) + L"DravikCD.dll").c_str());
    ASSERT_NE(library, nullptr);
    auto setBusFault = GetExport<int(__cdecl*)(int)>(library, "DravikEmuSetBusFault");
    ASSERT_NE(setBusFault, nullptr);
    ASSERT_EQ(setBusFault(104), 0);
    FreeLibrary(library);
    ASSERT_EQ(emulation_.Bus(), 104);
    dktest::TempDir images;
    const std::wstring image = images / L"disc.iso";
    ASSERT_TRUE(apptest::MakeIsoImage(image));

    ProcessTree tree(program_.exe(), L"L -P\"" + image + L"\"");
    ASSERT_TRUE(tree.started());
    std::vector<WatchedProcess> list;
    for (DWORD waited = 0; waited < kWaitMs && list.empty(); waited += 50) {
        list = tree.processes();
        if (list.empty()) Sleep(50);
    }
    ASSERT_FALSE(list.empty());
    ASSERT_TRUE(WaitUntilResident(list[0].pid, nullptr));
    // The own command has run before the message loop takes the "QUIT".
    QuitResident(program_.exe(), nullptr);
    ASSERT_TRUE(tree.Finish(kWaitMs)) << Describe(tree.processes());
    list = tree.processes();
    ASSERT_EQ(list.size(), 2u) << Describe(list);
    EXPECT_TRUE(EndsWith(list[1].commandLine, L" LD -am")) << Describe(list);
}

TEST_F(DriverProcesses, FirstResidentStartSwitchesStartWithWindowsOnOnce) {
    // Each row is one resident start: the Run value before it, and after it.
    struct Step {
        const char* what;
        const wchar_t* before;  // null: absent; L"=": the program's path in capitals
        bool enabledAfter;
    } steps[] = {
        {"already on: nothing written, the first start is still to come", L"=", true},
        {"first start: switched on", nullptr, true},
        {"later start: left off", nullptr, false},
    };
    std::wstring upper = program_.exe();
    for (auto& c : upper) c = towupper(c);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.before)
            dktest::WriteRunValue(upper);
        else
            dktest::DeleteRunValue();
        HANDLE resident = dktest::StartProcess(program_.exe(), L"");
        ASSERT_NE(resident, nullptr);
        EXPECT_TRUE(WaitUntilResident(GetProcessId(resident), resident));
        std::wstring value;
        const bool present = dktest::ReadRunValue(&value);
        EXPECT_EQ(present, step.enabledAfter);
        if (step.before) {
            EXPECT_EQ(value, upper) << "an equal value in other letter case is not rewritten";
        } else if (present) {
            EXPECT_EQ(value, program_.exe());
        }
        QuitResident(program_.exe(), resident);
        CloseHandle(resident);
    }
}

class StartWithWindowsCommands : public testing::Test {
protected:
    int Run(const std::wstring& args) { return dktest::RunProcess(program_.exe(), args, kWaitMs); }

    dktest::RunValueGuard keepRunValue_;
    dktest::ProgramDir program_;
};

TEST_F(StartWithWindowsCommands, ArWritesTheProgramPathAndNrRemovesIt) {
    dktest::DeleteRunValue();
    EXPECT_EQ(Run(L"AR"), 0);
    std::wstring value;
    ASSERT_TRUE(dktest::ReadRunValue(&value));
    EXPECT_EQ(value, program_.exe());
    EXPECT_EQ(Run(L"NR"), 0);
    EXPECT_FALSE(dktest::ReadRunValue(&value));
    EXPECT_EQ(Run(L"NR"), 0) << "nothing to remove is no error";
    EXPECT_FALSE(dktest::ReadRunValue(&value));
}

}  // namespace
