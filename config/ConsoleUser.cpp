// The user logged on at the console: found through the shell process of the
// console session, and impersonated for the time a scope is open.
#include "config/ConsoleUser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <winternl.h>
#include "base/CriticalSection.h"
#include "base/Handle.h"
#include "base/SystemFunctions.h"
#include "base/TokenSid.h"

namespace {

// How many scopes are open; only the outermost impersonates and reverts.
LONG g_impersonationDepth = 0;
// Captured by the first successful impersonation.
std::wstring g_loggedOnUser;
std::vector<uint8_t> g_loggedOnUserSid;

KvCriticalSection& UserLock() {
    static KvCriticalSection lock;
    return lock;
}

}  // namespace

bool KvImpersonationScope::Begin() {
    if (active_) return true;
    if (g_impersonationDepth > 0) {
        ++g_impersonationDepth;
        active_ = true;
        return true;
    }
    KvHandle token = FindConsoleUserToken();
    if (!token.valid() || !ImpersonateLoggedOnUser(token.get())) return false;
    g_impersonationDepth = 1;
    token_ = std::move(token);
    active_ = true;
    wchar_t name[260] = {};
    DWORD size = 260;
    if (GetUserNameW(name, &size)) {
        name[259] = L'\0';
        KvCriticalSectionLock hold(&UserLock());
        if (g_loggedOnUser.empty()) g_loggedOnUser = name;
    }
    std::vector<uint8_t> sid = TokenSid(token_.get());
    KvCriticalSectionLock hold(&UserLock());
    if (g_loggedOnUserSid.empty()) g_loggedOnUserSid = std::move(sid);
    return true;
}

// Only a scope whose Begin succeeded counts down, and only once: a scope that
// never began (or ends twice) must not revert an outer scope's impersonation.
void KvImpersonationScope::End() {
    if (active_) {
        active_ = false;
        if (--g_impersonationDepth <= 0) {
            g_impersonationDepth = 0;
            RevertToSelf();
        }
    }
    token_.Close();
}

namespace {

// True when a main module's file name is explorer.exe: its name part
// "explorer" and its extension ".exe", both without regard to case.
bool IsShellFileName(const char* file) {
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    const char* dot = std::strrchr(base, '.');
    std::string name(base, dot ? size_t(dot - base) : std::strlen(base));
    std::string extension(dot ? dot : "");
    return lstrcmpiA(name.c_str(), "explorer") == 0 && lstrcmpiA(extension.c_str(), ".exe") == 0;
}

// The identifiers of the processes whose image file is named imageName (without
// regard to case), in the order the system lists the processes, which is the
// order EnumProcesses gives (it reads the same list); at most the first 1024
// processes are looked at. The list carries every image's name, so a caller
// need not open every process to find the ones it wants. Empty when the list
// cannot be read.
std::vector<DWORD> ProcessesNamed(const wchar_t* imageName) {
    constexpr ULONG kSystemProcessInformation = 5;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    constexpr size_t kMostProcesses = 1024;

    std::vector<DWORD> found;
    auto query = sysfn::NtQuerySystemInformation();
    if (!query) return found;
    // Room for a few hundred processes at the first call; the pages are only
    // touched as far as the system fills them.
    size_t capacity = 256 * 1024;
    std::unique_ptr<uint8_t[]> buffer;
    ULONG filled = 0;
    LONG status = kInfoLengthMismatch;
    for (int attempt = 0; attempt < 4 && status == kInfoLengthMismatch; ++attempt) {
        buffer.reset(new (std::nothrow) uint8_t[capacity]);
        if (!buffer) return found;
        ULONG needed = 0;
        status = query(kSystemProcessInformation, buffer.get(), static_cast<ULONG>(capacity), &needed);
        filled = needed;
        // The list may grow between the calls: leave some room.
        if (status == kInfoLengthMismatch) capacity = std::max<size_t>(needed + 16 * 1024, capacity * 2);
    }
    if (status < 0) return found;

    const size_t size = filled ? std::min<size_t>(filled, capacity) : capacity;
    const uint8_t* begin = buffer.get();
    const uint8_t* end = begin + size;
    const size_t nameLength = wcslen(imageName);
    size_t offset = 0;
    for (size_t seen = 0; seen < kMostProcesses && offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= size; ++seen) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(begin + offset);
        const UNICODE_STRING& name = entry->ImageName;
        const auto* text = reinterpret_cast<const uint8_t*>(name.Buffer);
        if (text && text >= begin && text + name.Length <= end && name.Length == nameLength * sizeof(wchar_t) &&
            lstrcmpiW(std::wstring(name.Buffer, nameLength).c_str(), imageName) == 0)
            found.push_back(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId)));
        if (entry->NextEntryOffset == 0) break;
        offset += entry->NextEntryOffset;
    }
    return found;
}

}  // namespace

// Only the processes whose image is named explorer.exe are opened and asked
// for their image's file; a start does not open every process of the machine,
// which costs more than everything else a start does.
KvHandle FindConsoleUserToken() {
    auto activeSession = sysfn::WTSGetActiveConsoleSessionId();
    if (!activeSession) return KvHandle();
    DWORD consoleSession = activeSession();
    if (consoleSession == 0xFFFFFFFF) return KvHandle();

    // The image's file is the main module's file. The system hands its name out
    // in one call; reading the main module's name walks the other process's
    // memory. Before Vista only the latter exists (psapi's, or kernel32's
    // own copy of it).
    auto imageName = sysfn::QueryFullProcessImageNameA();
    auto moduleFileName = imageName ? nullptr : sysfn::GetModuleFileNameExA();
    if (!imageName && !moduleFileName) return KvHandle();
    for (DWORD id : ProcessesNamed(L"explorer.exe")) {
        KvHandle process(OpenProcess(MAXIMUM_ALLOWED, FALSE, id));
        if (!process.valid()) continue;
        // The image name only preselects; the file decides.
        char file[261] = {};
        DWORD size = sizeof(file);
        bool named = imageName ? imageName(process.get(), 0, file, &size) != FALSE
                               : moduleFileName(process.get(), nullptr, file, sizeof(file)) != 0;
        if (!named) continue;
        file[260] = '\0';
        KvHandle token;
        if (!IsShellFileName(file) ||
            !OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | READ_CONTROL,
                              token.Receive()))
            continue;
        DWORD session = 0xFFFFFFFF, got = 0;
        if (GetTokenInformation(token.get(), TokenSessionId, &session, sizeof(session), &got) &&
            session == consoleSession)
            return token;
    }
    return KvHandle();
}

std::wstring LoggedOnUserName() {
    KvCriticalSectionLock hold(&UserLock());
    return g_loggedOnUser;
}

std::vector<uint8_t> LoggedOnUserSid() {
    KvCriticalSectionLock hold(&UserLock());
    return g_loggedOnUserSid;
}
