#pragma once
// What a hostile program of the same session does to a named channel, for
// tests: keeps its mutex from a process of its own, or makes its objects first
// under another account's name. Include it in one source file per test
// executable (it registers the child "hold_mutex").
#include <windows.h>
#include <sddl.h>

#include <string>

#include "TestSupport.h"

namespace dktest {

// Child: takes the named mutex (args[0]), says so (event args[1]) and keeps it
// until told (event args[2]) or a minute has passed.
DK_CHILD(hold_mutex) {
    const auto& args = ChildArgs();
    if (args.size() < 3) return 2;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, args[0].c_str());
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[1].c_str());
    HANDLE letGo = OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str());
    if (!mutex || !held || !letGo) return 3;
    const DWORD r = WaitForSingleObject(mutex, 30000);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return 4;
    SetEvent(held);
    WaitForSingleObject(letGo, 60000);
    ReleaseMutex(mutex);
    return 0;
}

// A second process that holds a named mutex for as long as this object lives
// (or until LetGo).
class MutexHeldElsewhere {
public:
    explicit MutexHeldElsewhere(const std::wstring& mutexName) {
        const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
        const std::wstring heldName = L"dktest-held-" + suffix, letGoName = L"dktest-let-go-" + suffix;
        held_ = CreateEventW(nullptr, TRUE, FALSE, heldName.c_str());
        letGo_ = CreateEventW(nullptr, TRUE, FALSE, letGoName.c_str());
        process_ = StartChild("hold_mutex", L"\"" + mutexName + L"\" " + heldName + L" " + letGoName);
        holding_ = process_ && WaitForSingleObject(held_, 30000) == WAIT_OBJECT_0;
    }
    ~MutexHeldElsewhere() {
        LetGo();
        CloseHandle(held_);
        CloseHandle(letGo_);
    }
    MutexHeldElsewhere(const MutexHeldElsewhere&) = delete;
    MutexHeldElsewhere& operator=(const MutexHeldElsewhere&) = delete;

    bool holding() const { return holding_; }
    void LetGo() {
        if (!process_) return;
        SetEvent(letGo_);
        if (WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        CloseHandle(process_);
        process_ = nullptr;
    }

private:
    HANDLE held_ = nullptr;
    HANDLE letGo_ = nullptr;
    HANDLE process_ = nullptr;
    bool holding_ = false;
};

// A security descriptor whose owner is another account (the built-in Guests
// group), open to everyone: an object made with it is someone else's that this
// process can still open. Windows lets a process name another owner only with
// the restore privilege; Wine lets anyone, which is what these tests need.
class ForeignOwnerDescriptor {
public:
    ForeignOwnerDescriptor() {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BGD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor_,
                                                             nullptr);
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~ForeignOwnerDescriptor() { LocalFree(descriptor_); }
    ForeignOwnerDescriptor(const ForeignOwnerDescriptor&) = delete;
    ForeignOwnerDescriptor& operator=(const ForeignOwnerDescriptor&) = delete;

    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Runs a program with a pipe for its standard error and waits for it; returns
// its exit code (or kTimedOut, kNotStarted) and what it wrote there.
inline int RunCapturingStandardError(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs,
                                     std::string* errorText) {
    errorText->clear();
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return kNotStarted;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + exe + L"\" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);  // the child's copy is the only writer left
    if (!started) {
        CloseHandle(readEnd);
        return kNotStarted;
    }
    CloseHandle(process.hThread);
    int code = kTimedOut;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        code = int(exitCode);
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hProcess);
    // Only what is there: a process the child started may still hold the
    // pipe open, and a plain read would wait for it.
    char chunk[256];
    DWORD available = 0, got = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available &&
           ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got)
        errorText->append(chunk, got);
    CloseHandle(readEnd);
    return code;
}

}  // namespace dktest
