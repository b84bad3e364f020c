#include "config/ConfigLocation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <cwchar>
#include <vector>
#include <shlobj.h>
#include <shellapi.h>
#include <winternl.h>
#include "base/CriticalSection.h"
#include "base/FileOps.h"
#include "base/FindFile.h"
#include "base/Module.h"
#include "base/OsVersion.h"
#include "base/Path.h"

namespace {

// Process-wide state of the lookups; changed only under DirectoryLock().
std::wstring g_directoryCache;
LONG g_impersonationDepth = 0;
std::wstring g_loggedOnUser;

KvCriticalSection& DirectoryLock() {
    static KvCriticalSection lock;
    return lock;
}

// The SID of a token's user, copied into sid; false when it cannot be read.
bool TokenUserSid(HANDLE token, std::vector<BYTE>* sid) {
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    if (!IsValidSid(user)) return false;
    const BYTE* bytes = static_cast<const BYTE*>(user);
    sid->assign(bytes, bytes + GetLengthSid(user));
    return true;
}

// True when the thread token belongs to the same user as the process.
bool IsProcessUser(HANDLE threadToken) {
    HANDLE processToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &processToken)) return false;
    std::vector<BYTE> own, impersonated;
    bool same = TokenUserSid(processToken, &own) && TokenUserSid(threadToken, &impersonated) && own == impersonated;
    CloseHandle(processToken);
    return same;
}

// The folder the shell keeps for the process's own user: the "AppData" entry of
// its user shell folders, with environment references expanded. Empty when the
// entry is missing, does not expand or names no existing directory; the shell
// then answers instead (it, too, gives no folder that does not exist).
std::wstring OwnAppDataFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                      0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t value[MAX_PATH + 1] = {};
    DWORD type = 0, size = sizeof(value) - sizeof(wchar_t);
    LSTATUS status = RegQueryValueExW(key, L"AppData", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_EXPAND_SZ && type != REG_SZ)) return std::wstring();
    std::wstring folder = value;
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[MAX_PATH] = {};
        DWORD n = ExpandEnvironmentStringsW(value, expanded, MAX_PATH);
        if (n == 0 || n > MAX_PATH || std::wcschr(expanded, L'%')) return std::wstring();
        folder = expanded;
    }
    if (folder.empty() || folder.size() >= MAX_PATH || !DirExists(folder)) return std::wstring();
    return folder;
}

}  // namespace

// The application-data folder as the calling thread sees it: while it
// impersonates, the folder of the impersonated user. For the process's own user
// the folder is read where the shell keeps it, which spares every start the
// shell's library and the window manager's library that it loads.
std::wstring ApplicationDataFolder() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE, TRUE, &token)) token = nullptr;
    std::wstring folder;
    if (!token || IsProcessUser(token)) folder = OwnAppDataFolder();
    if (folder.empty()) {
        wchar_t buffer[MAX_PATH + 1] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, token, SHGFP_TYPE_CURRENT, buffer))) folder = buffer;
    }
    if (token) CloseHandle(token);
    return folder;
}

namespace {

std::wstring ModuleConfigDirectory(const std::wstring& moduleName) {
    HMODULE module = moduleName.empty() ? nullptr : GetModuleHandleW(moduleName.c_str());
    std::wstring path = GetModulePath(module);
    if (path.empty() && module) path = GetModulePath(nullptr);
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return std::wstring();
    path.resize(slash + 1);
    NormalizePath(path, kPathOneTrailingSlash);
    return path + L"config\\";
}

// One shell copy of everything in source into target; the result is not used.
void CopyDirectoryContent(const std::wstring& source, const std::wstring& target) {
    std::wstring from = source + L"*.*";
    from.push_back(L'\0');  // both lists end in two zeros
    std::wstring to = target;
    to.push_back(L'\0');
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&op);
}

// The security functions of advapi32, looked up by name once per process.
struct SecurityFunctions {
    decltype(&LookupAccountNameW) lookupAccountName = nullptr;
    decltype(&GetFileSecurityW) getFileSecurity = nullptr;
    decltype(&SetFileSecurityW) setFileSecurity = nullptr;
    decltype(&InitializeSecurityDescriptor) initializeSecurityDescriptor = nullptr;
    decltype(&GetSecurityDescriptorDacl) getSecurityDescriptorDacl = nullptr;
    decltype(&SetSecurityDescriptorDacl) setSecurityDescriptorDacl = nullptr;
    decltype(&GetSecurityDescriptorControl) getSecurityDescriptorControl = nullptr;
    decltype(&SetSecurityDescriptorControl) setSecurityDescriptorControl = nullptr;  // optional
    decltype(&GetAclInformation) getAclInformation = nullptr;
    decltype(&InitializeAcl) initializeAcl = nullptr;
    decltype(&GetAce) getAce = nullptr;
    decltype(&AddAce) addAce = nullptr;
    decltype(&AddAccessAllowedAce) addAccessAllowedAce = nullptr;
    decltype(&EqualSid) equalSid = nullptr;
    decltype(&IsValidSid) isValidSid = nullptr;
    decltype(&GetLengthSid) getLengthSid = nullptr;
    bool complete = false;
};

// Looks up an export into a typed pointer; false when it is missing.
template <class F>
bool Lookup(HMODULE module, const char* name, F* function) {
    *function = GetExport<F>(module, name);
    return *function != nullptr;
}

FileSecurityReader g_testReader = nullptr;
FileSecurityWriter g_testWriter = nullptr;

const SecurityFunctions& LoadedSecurity() {
    static const SecurityFunctions functions = [] {
        SecurityFunctions f;
        HMODULE advapi = LoadLibraryW(L"advapi32.dll");  // kept until the process ends
        if (!advapi) return f;
        Lookup(advapi, "SetSecurityDescriptorControl", &f.setSecurityDescriptorControl);
        f.complete = Lookup(advapi, "LookupAccountNameW", &f.lookupAccountName) &&
                     Lookup(advapi, "GetFileSecurityW", &f.getFileSecurity) &&
                     Lookup(advapi, "SetFileSecurityW", &f.setFileSecurity) &&
                     Lookup(advapi, "InitializeSecurityDescriptor", &f.initializeSecurityDescriptor) &&
                     Lookup(advapi, "GetSecurityDescriptorDacl", &f.getSecurityDescriptorDacl) &&
                     Lookup(advapi, "SetSecurityDescriptorDacl", &f.setSecurityDescriptorDacl) &&
                     Lookup(advapi, "GetSecurityDescriptorControl", &f.getSecurityDescriptorControl) &&
                     Lookup(advapi, "GetAclInformation", &f.getAclInformation) &&
                     Lookup(advapi, "InitializeAcl", &f.initializeAcl) && Lookup(advapi, "GetAce", &f.getAce) &&
                     Lookup(advapi, "AddAce", &f.addAce) &&
                     Lookup(advapi, "AddAccessAllowedAce", &f.addAccessAllowedAce) &&
                     Lookup(advapi, "EqualSid", &f.equalSid) && Lookup(advapi, "IsValidSid", &f.isValidSid) &&
                     Lookup(advapi, "GetLengthSid", &f.getLengthSid);
        return f;
    }();
    return functions;
}

SecurityFunctions Security() {
    SecurityFunctions f = LoadedSecurity();
    if (g_testReader) f.getFileSecurity = g_testReader;
    if (g_testWriter) f.setFileSecurity = g_testWriter;
    return f;
}

// A zeroed block from the process heap, freed with the object.
class HeapBlock : private KvNonCopyable {
public:
    explicit HeapBlock(DWORD size) : data_(size ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size) : nullptr) {}
    ~HeapBlock() {
        if (data_) HeapFree(GetProcessHeap(), 0, data_);
    }
    void* get() const { return data_; }
    template <class T>
    T* as() const { return static_cast<T*>(data_); }

private:
    void* data_;
};

// The SID of an allowed, denied, audit or alarm entry (all keep it after the mask).
PSID AceSid(const SecurityFunctions& f, void* ace) {
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType > SYSTEM_ALARM_ACE_TYPE || header->AceSize < sizeof(ACCESS_ALLOWED_ACE)) return nullptr;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    return f.isValidSid(sid) ? sid : nullptr;
}

}  // namespace

std::wstring GetConfigDirectory(const std::wstring& moduleName, bool create) {
    KvCriticalSectionLock hold(&DirectoryLock());
    if (!g_directoryCache.empty()) {
        if (create && !DirExists(g_directoryCache)) DirCreateAll(g_directoryCache);
        return g_directoryCache;
    }

    KvImpersonationScope scope;
    if (IsWindowsXPOrLater()) scope.Begin();

    std::wstring perUser = ApplicationDataFolder();
    if (!perUser.empty()) {
        NormalizePath(perUser, kPathOneTrailingSlash);
        perUser += L"Dravik\\";
    }
    std::wstring result;
    if (!perUser.empty() && DirExists(perUser) && IsConfigDirectoryUsable(perUser)) {
        if (create) g_directoryCache = perUser;
        result = perUser;
    } else {
        std::wstring beside = ModuleConfigDirectory(moduleName);
        if (!create) {
            result = beside;
        } else {
            if (!beside.empty() && !DirExists(beside)) DirCreate(beside);
            if (!beside.empty() && DirExists(beside) && IsConfigDirectoryUsable(beside)) {
                g_directoryCache = beside;
                result = beside;
            } else if (perUser.empty()) {
                // Without an application-data folder there is nothing to repair or
                // seed; never fall through to acting on the current directory.
                result = beside;
            } else {
                if (!DirExists(perUser)) DirCreateAll(perUser);
                if (!IsConfigDirectoryUsable(perUser)) GrantDirectoryAccess(perUser);
                if (DirExists(perUser)) {
                    if (!beside.empty()) CopyDirectoryContent(beside, perUser);
                    g_directoryCache = perUser;
                }
                result = perUser;
            }
        }
    }
    scope.End();
    return result;
}

std::wstring GetSuiteConfigFilePath(const std::wstring& moduleName) {
    std::wstring directory = GetConfigDirectory(moduleName, false);
    return directory.empty() ? directory : directory + L"Dravik.dkc";
}

bool IsConfigDirectoryUsable(const std::wstring& directory) {
    std::wstring suiteFile = JoinPath(directory, L"Dravik.dkc");
    if (FileExists(suiteFile)) {
        HANDLE h = CreateFileW(suiteFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
    }
    std::wstring probe;
    if (!TempFileName(directory, L"DK~", &probe)) return false;
    FileDelete(probe);
    return true;
}

bool KvImpersonationScope::Begin() {
    if (active_) return true;
    if (g_impersonationDepth > 0) {
        ++g_impersonationDepth;
        active_ = true;
        return true;
    }
    HANDLE token = FindConsoleUserToken();
    if (!token) return false;
    if (!ImpersonateLoggedOnUser(token)) {
        CloseHandle(token);
        return false;
    }
    g_impersonationDepth = 1;
    if (token_) CloseHandle(token_);
    token_ = token;
    active_ = true;
    if (g_loggedOnUser.empty()) {
        wchar_t name[260] = {};
        DWORD size = 260;
        if (GetUserNameW(name, &size)) {
            name[259] = L'\0';
            g_loggedOnUser = name;
        }
    }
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
    if (token_) {
        CloseHandle(token_);
        token_ = nullptr;
    }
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
    using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG kSystemProcessInformation = 5;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    constexpr size_t kMostProcesses = 1024;

    std::vector<DWORD> found;
    QueryFn query = nullptr;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !Lookup(ntdll, "NtQuerySystemInformation", &query)) return found;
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
HANDLE FindConsoleUserToken() {
    using ActiveSessionFn = DWORD(WINAPI*)();
    using ImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
    using ModuleFileNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
    using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
    using TokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

    ActiveSessionFn activeSession = nullptr;
    HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    if (!kernel || !Lookup(kernel, "WTSGetActiveConsoleSessionId", &activeSession)) return nullptr;
    DWORD consoleSession = activeSession();
    if (consoleSession == 0xFFFFFFFF) return nullptr;

    // The image's file is the main module's file. The system hands its name out
    // in one call; reading the main module's name walks the other process's
    // memory. Before Vista only the latter exists (psapi's, or kernel32's
    // own copy of it).
    ImageNameFn imageName = nullptr;
    ModuleFileNameFn moduleFileName = nullptr;
    HMODULE psapi = nullptr;
    if (!Lookup(kernel, "QueryFullProcessImageNameA", &imageName) &&
        !Lookup(kernel, "K32GetModuleFileNameExA", &moduleFileName)) {
        psapi = LoadLibraryW(L"psapi.dll");
        if (psapi) Lookup(psapi, "GetModuleFileNameExA", &moduleFileName);
    }
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    HANDLE result = nullptr;
    OpenProcessTokenFn openProcessToken = nullptr;
    TokenInformationFn tokenInformation = nullptr;
    std::vector<DWORD> shells;
    if ((imageName || moduleFileName) && advapi && Lookup(advapi, "OpenProcessToken", &openProcessToken) &&
        Lookup(advapi, "GetTokenInformation", &tokenInformation))
        shells = ProcessesNamed(L"explorer.exe");
    for (DWORD id : shells) {
        HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, id);
        if (!process) continue;
        // The image name only preselects; the file decides.
        char file[261] = {};
        DWORD size = sizeof(file);
        bool named = imageName ? imageName(process, 0, file, &size) != FALSE
                               : moduleFileName(process, nullptr, file, sizeof(file)) != 0;
        HANDLE token = nullptr;
        if (named) {
            file[260] = '\0';
            if (IsShellFileName(file) &&
                openProcessToken(process, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | READ_CONTROL, &token)) {
                DWORD session = 0xFFFFFFFF, got = 0;
                if (tokenInformation(token, TokenSessionId, &session, sizeof(session), &got) &&
                    session == consoleSession) {
                    result = token;
                    token = nullptr;
                }
            }
        }
        if (token) CloseHandle(token);
        CloseHandle(process);
        if (result) break;
    }
    if (advapi) FreeLibrary(advapi);
    if (psapi) FreeLibrary(psapi);
    return result;
}

std::wstring LoggedOnUserName() {
    KvCriticalSectionLock hold(&DirectoryLock());
    return g_loggedOnUser;
}

void GrantDirectoryAccess(const std::wstring& directory) {
    KvCriticalSectionLock hold(&DirectoryLock());
    if (g_loggedOnUser.empty()) return;
    std::wstring base = directory;
    NormalizePath(base, kPathOneTrailingSlash);
    KvFindFile find;
    KvFindData entry;
    for (bool more = find.FindFirst(base + L"*.*", &entry); more; more = find.FindNext(&entry)) {
        if (!entry.IsDots()) GrantFileAccess(base + entry.name, g_loggedOnUser);
    }
}

bool GrantFileAccess(const std::wstring& path, const std::wstring& accountName) {
    const SecurityFunctions f = Security();
    if (!f.complete || path.empty() || accountName.empty()) return false;

    // The account's SID: the first call only reports the sizes.
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    if (f.lookupAccountName(nullptr, accountName.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    HeapBlock sid(sidSize), domain(domainSize * sizeof(wchar_t));
    if (!sid.get() || !f.lookupAccountName(nullptr, accountName.c_str(), sid.get(), &sidSize,
                                           domain.as<wchar_t>(), &domainSize, &use))
        return false;

    // The file's descriptor with its DACL.
    DWORD descriptorSize = 0;
    if (f.getFileSecurity(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &descriptorSize) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    HeapBlock oldDescriptor(descriptorSize);
    if (!oldDescriptor.get() || !f.getFileSecurity(path.c_str(), DACL_SECURITY_INFORMATION,
                                                   oldDescriptor.get(), descriptorSize, &descriptorSize))
        return false;
    SECURITY_DESCRIPTOR newDescriptor;
    if (!f.initializeSecurityDescriptor(&newDescriptor, SECURITY_DESCRIPTOR_REVISION)) return false;

    BOOL present = FALSE, defaulted = FALSE;
    PACL oldAcl = nullptr;
    if (!f.getSecurityDescriptorDacl(oldDescriptor.get(), &present, &oldAcl, &defaulted)) return false;
    if (!present) oldAcl = nullptr;
    ACL_SIZE_INFORMATION sizeInfo = {0, 8, 0};
    if (oldAcl && !f.getAclInformation(oldAcl, &sizeInfo, sizeof(sizeInfo), AclSizeInformation)) return false;

    DWORD newSize = sizeInfo.AclBytesInUse + 8 + f.getLengthSid(sid.get());
    HeapBlock newAcl(newSize);
    if (!newAcl.get() || !f.initializeAcl(newAcl.as<ACL>(), newSize, ACL_REVISION)) return false;

    // Explicit entries first (less any for the account), then the new one, then
    // the inherited entries unchanged.
    DWORD index = 0;
    for (; index < sizeInfo.AceCount; ++index) {
        void* ace = nullptr;
        if (!f.getAce(oldAcl, index, &ace)) return false;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceFlags & INHERITED_ACE) break;
        PSID aceSid = AceSid(f, ace);
        if (aceSid && f.equalSid(aceSid, sid.get())) continue;
        if (!f.addAce(newAcl.as<ACL>(), ACL_REVISION, MAXDWORD, ace, header->AceSize)) return false;
    }
    if (!f.addAccessAllowedAce(newAcl.as<ACL>(), ACL_REVISION, GENERIC_ALL, sid.get())) return false;
    for (; index < sizeInfo.AceCount; ++index) {
        void* ace = nullptr;
        if (!f.getAce(oldAcl, index, &ace) ||
            !f.addAce(newAcl.as<ACL>(), ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize))
            return false;
    }
    if (!f.setSecurityDescriptorDacl(&newDescriptor, TRUE, newAcl.as<ACL>(), FALSE)) return false;

    if (f.setSecurityDescriptorControl) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!f.getSecurityDescriptorControl(oldDescriptor.get(), &control, &revision)) return false;
        if (control & SE_DACL_AUTO_INHERITED) {
            SECURITY_DESCRIPTOR_CONTROL bits = SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
            if (!f.setSecurityDescriptorControl(&newDescriptor, bits, bits)) return false;
        } else if (control & SE_DACL_PROTECTED) {
            if (!f.setSecurityDescriptorControl(&newDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return false;
        }
    }
    return f.setFileSecurity(path.c_str(), DACL_SECURITY_INFORMATION, &newDescriptor) != FALSE;
}

void SetFileSecurityFunctionsForTest(FileSecurityReader reader, FileSecurityWriter writer) {
    g_testReader = reader;
    g_testWriter = writer;
}
