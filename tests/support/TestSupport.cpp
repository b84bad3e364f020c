/*
 * Shared helpers for test processes: temporary folders, whole-file reads and writes, process
 * starts with a timeout, a clock and window lookups. Child processes go through a name registry
 * that DK_CHILD's static registrars fill before main runs. StartChild and RunChild re-run this
 * executable with "--dk-child name". DispatchChild, called first in main, finds that name, keeps
 * the remaining arguments for ChildArgs and runs the registered function in place of the tests.
 */
#include "TestSupport.h"

#include <cstdio>
#include <map>
#include <shellapi.h>

namespace dktest {

namespace {
// A function-local static, so registrars in other files' static initialisers find it built
// whatever the order of initialisation.
std::map<std::string, ChildFunction>& Registry() {
    static std::map<std::string, ChildFunction> r;
    return r;
}
std::vector<std::wstring>& MutableChildArgs() {
    static std::vector<std::wstring> a;
    return a;
}
}  // namespace

// A second registration under the same name replaces the first.
ChildRegistrar::ChildRegistrar(const char* name, ChildFunction fn) { Registry()[name] = fn; }

const std::vector<std::wstring>& ChildArgs() { return MutableChildArgs(); }

// Called from main: returns true (and the exit code) when this process is a child.
bool DispatchChild(int* exitCode) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return false;
    bool child = false;
    if (argc >= 3 && std::wstring(argv[1]) == L"--dk-child") {
        std::wstring wname = argv[2];
        // Narrowed one character at a time, so only ASCII names match their registry entries.
        std::string name(wname.begin(), wname.end());
        for (int i = 3; i < argc; ++i) MutableChildArgs().push_back(argv[i]);
        auto it = Registry().find(name);
        *exitCode = it == Registry().end() ? 97 : it->second();
        child = true;
    }
    LocalFree(argv);
    return child;
}

std::wstring ThisExecutable() {
    // 32768 characters covers the longest extended-length path; n is the copied length, so the
    // resize drops the unused tail.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    buf.resize(n);
    return buf;
}

TempDir::TempDir() {
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    // The process id, a counter shared by every TempDir and the tick count make the name; when a
    // folder of that name exists, CreateDirectoryW fails and the loop tries the next counter
    // value.
    static LONG counter = 0;
    for (;;) {
        wchar_t name[64];
        swprintf(name, 64, L"dktest-%lu-%ld-%lu\\", GetCurrentProcessId(), InterlockedIncrement(&counter),
                 GetTickCount());
        path_ = std::wstring(tmp) + name;
        if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
}

TempDir::~TempDir() { RemoveTree(path_); }

bool RemoveTree(const std::wstring& dir) {
    std::wstring base = dir;
    // The trailing backslash lets base plus a name form child paths.
    if (!base.empty() && base.back() != L'\\') base += L'\\';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((base + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::wstring p = base + n;
            // Attributes are cleared first because DeleteFileW refuses a read-only file.
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(p);
            else
                DeleteFileW(p.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    // The result covers this directory only; contents that could not be deleted make this final
    // call fail.
    return RemoveDirectoryW(base.c_str()) != 0;
}

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size)) {
        // One ReadFile for the whole size; got then trims the vector to what arrived, and a failed
        // read leaves it empty.
        out.resize(size_t(size.QuadPart));
        DWORD got = 0;
        if (!out.empty() && !ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr)) got = 0;
        out.resize(got);
    }
    CloseHandle(h);
    return out;
}

bool WriteBytes(const std::wstring& path, const void* data, size_t size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // A zero-length write is skipped, since CREATE_ALWAYS alone already leaves an empty file.
    bool ok = size == 0 || (WriteFile(h, data, DWORD(size), &put, nullptr) && put == size);
    CloseHandle(h);
    return ok;
}

HANDLE StartProcess(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir) {
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!args.empty()) cmd += L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // Now and then (about one start in two thousand here) Wine's new process
    // dies before it runs a line of its program, with "failed to map the
    // shared user data" (c0000018): something of the Linux process already
    // lies where Wine puts that page. CreateProcess then fails; the start
    // says nothing about the program, so it is made again. A program that
    // cannot start fails every attempt.
    for (int attempt = 1;; ++attempt) {
        std::wstring line = cmd;  // CreateProcessW may write into it
        if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           workDir.empty() ? nullptr : workDir.c_str(), &si, &pi))
            break;
        const DWORD error = GetLastError();
        // Three attempts in all, 100 ms apart; the message gives the number of the attempt about
        // to be made.
        if (attempt == 3) return nullptr;
        fprintf(stderr, "[dktest] starting %ls failed (error %lu), attempt %d of 3\n", exe.c_str(),
                static_cast<unsigned long>(error), attempt + 1);
        Sleep(100);
    }
    // Only the process handle is returned; the caller must close it.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int RunProcess(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs, const std::wstring& workDir) {
    HANDLE p = StartProcess(exe, args, workDir);
    if (!p) return kNotStarted;
    int rc = kTimedOut;
    // A process still running at the timeout is terminated and reported as kTimedOut.
    if (WaitForSingleObject(p, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(p, &code);
        rc = int(code);
    } else {
        TerminateProcess(p, 1);
    }
    CloseHandle(p);
    return rc;
}

HANDLE StartChild(const std::string& name, const std::wstring& args) {
    // Builds the "--dk-child name args" line that DispatchChild looks for in the child.
    std::wstring a = L"--dk-child " + std::wstring(name.begin(), name.end());
    if (!args.empty()) a += L" " + args;
    return StartProcess(ThisExecutable(), a);
}

int RunChild(const std::string& name, const std::wstring& args, DWORD timeoutMs) {
    std::wstring a = L"--dk-child " + std::wstring(name.begin(), name.end());
    if (!args.empty()) a += L" " + args;
    return RunProcess(ThisExecutable(), a, timeoutMs);
}

double NowMs() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    // The frequency is read once; ticks times 1000 over ticks per second gives milliseconds, so
    // 3,000,000 ticks at 10 MHz is 300 ms.
    return double(t.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

bool InstanceRuns() {
    // The suite's name for the instance mutex; the program never owns it longer than it runs.
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, L"{63001212-D20D-4e4d-9359-46C12BB2C1CA}");
    if (h) CloseHandle(h);
    return h != nullptr;
}

HWND TopLevelWindowOf(DWORD pid, bool visibleOnly) {
    struct Search {
        DWORD pid;
        bool visibleOnly;
        HWND found;
    } search{pid, visibleOnly, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == s->pid && (!s->visibleOnly || IsWindowVisible(w))) s->found = w;
            // Returning FALSE after the first match stops the enumeration, so the first matching
            // window is kept.
            return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace dktest
