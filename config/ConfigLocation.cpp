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
#include "base/Handle.h"
#include "base/FileOps.h"
#include "base/FindFile.h"
#include "base/Module.h"
#include "base/OsVersion.h"
#include "base/Path.h"
#include "base/Registry.h"
#include "base/TokenSid.h"
#include "config/ConsoleUser.h"
#include "config/FileAccess.h"

namespace {

// The directory chosen once for the process; changed only under DirectoryLock().
std::wstring g_directoryCache;

KvCriticalSection& DirectoryLock() {
    static KvCriticalSection lock;
    return lock;
}

// True when the thread token belongs to the same user as the process.
bool IsProcessUser(HANDLE threadToken) {
    const std::vector<uint8_t> own = ProcessTokenSid();
    return !own.empty() && own == TokenSid(threadToken);
}

// The folder the shell keeps for the process's own user: the "AppData" entry of
// its user shell folders, with environment references expanded. Empty when the
// entry is missing, does not expand or names no existing directory; the shell
// then answers instead (it, too, gives no folder that does not exist).
std::wstring OwnAppDataFolder() {
    KvRegKey key;
    std::wstring value;
    DWORD type = 0;
    if (!key.Open(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                  KEY_QUERY_VALUE) ||
        !key.ReadString(L"AppData", &value, MAX_PATH, &type))
        return std::wstring();
    std::wstring folder = value;
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[MAX_PATH] = {};
        DWORD n = ExpandEnvironmentStringsW(value.c_str(), expanded, MAX_PATH);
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
    KvHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE, TRUE, token.Receive())) token.Reset();
    std::wstring folder;
    if (!token.valid() || IsProcessUser(token.get())) folder = OwnAppDataFolder();
    if (folder.empty()) {
        wchar_t buffer[MAX_PATH + 1] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, token.get(), SHGFP_TYPE_CURRENT, buffer)))
            folder = buffer;
    }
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
        const KvHandle h(CreateFileW(suiteFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) return false;
    }
    std::wstring probe;
    if (!TempFileName(directory, L"DK~", &probe)) return false;
    FileDelete(probe);
    return true;
}
