#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <windows.h>
#include "TestPaths.h"

namespace dktest {

// A fresh directory under the system temporary directory, removed with all its
// contents when the object goes. path() ends in a backslash.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

private:
    std::wstring path_;
};

bool RemoveTree(const std::wstring& dir);

std::vector<uint8_t> ReadBytes(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const void* data, size_t size);
inline bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& b) {
    return WriteBytes(path, b.data(), b.size());
}

// Starts a program and waits for it. Returns its exit code, or kTimedOut.
constexpr int kTimedOut = -999;
constexpr int kNotStarted = -998;
int RunProcess(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs = 60000,
               const std::wstring& workDir = L"");
// Starts a program without waiting; the caller owns the returned process handle.
HANDLE StartProcess(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir = L"");

// Re-runs this test executable as a child that calls the function registered
// with DK_CHILD(name), passing args; returns its exit code.
int RunChild(const std::string& name, const std::wstring& args = L"", DWORD timeoutMs = 60000);
HANDLE StartChild(const std::string& name, const std::wstring& args = L"");
// Arguments given to the running child (after its name).
const std::vector<std::wstring>& ChildArgs();

using ChildFunction = int (*)();
struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildFunction fn);
};

std::wstring ThisExecutable();

// A monotonic clock in milliseconds, for benchmarks.
double NowMs();

// True while a resident DravikCD holds its instance mutex in this session.
bool InstanceRuns();

// A top-level window of the process (only a visible one, if asked); null when
// it has none.
HWND TopLevelWindowOf(DWORD pid, bool visibleOnly = false);

}  // namespace dktest

// Defines a function that runs in a child process of the test executable.
#define DK_CHILD(name)                                                        \
    static int DkChild_##name();                                              \
    static ::dktest::ChildRegistrar dkChildReg_##name(#name, DkChild_##name); \
    static int DkChild_##name()
