#pragma once

#include <string>
#include <windows.h>
#include "base/NonCopyable.h"

// Where configuration files live: "Dravik" under the console user's
// application-data folder, else "config" beside the program.
std::wstring GetConfigDirectory(const std::wstring& moduleName, bool create);
std::wstring GetSuiteConfigFilePath(const std::wstring& moduleName);
bool IsConfigDirectoryUsable(const std::wstring& directory);

// The application-data folder as the calling thread sees it (the impersonated
// user's while it impersonates); empty when it cannot be determined.
std::wstring ApplicationDataFolder();

// Makes the calling thread act as the user logged on at the console (the owner
// of the console session's explorer.exe) until End. Scopes nest: only the
// outermost one looks for a token and only its End reverts.
class KvImpersonationScope : private KvNonCopyable {
public:
    KvImpersonationScope() = default;
    ~KvImpersonationScope() { End(); }

    bool Begin();
    void End();

    bool holdsToken() const { return token_ != nullptr; }

private:
    HANDLE token_ = nullptr;
    bool active_ = false;  // Begin succeeded and End has not run yet
};

// The token of the console session's explorer.exe, or null. The caller closes it.
HANDLE FindConsoleUserToken();
// The user name captured by the first successful impersonation; empty before.
std::wstring LoggedOnUserName();
// Grants the logged-on user full access to every entry of directory (one level).
void GrantDirectoryAccess(const std::wstring& directory);
// Gives accountName one explicit GENERIC_ALL entry in the file's DACL.
bool GrantFileAccess(const std::wstring& path, const std::wstring& accountName);

// Test seam: replaces how GrantFileAccess reads and writes a file's security
// descriptor (GetFileSecurityW and SetFileSecurityW of advapi32); null restores them.
using FileSecurityReader = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
using FileSecurityWriter = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
void SetFileSecurityFunctionsForTest(FileSecurityReader reader, FileSecurityWriter writer);
