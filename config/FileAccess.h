#pragma once

#include <string>
#include <windows.h>

// Grants the logged-on user (config/ConsoleUser.h) full access to every entry
// of directory (one level); nothing before an impersonation captured the user.
void GrantDirectoryAccess(const std::wstring& directory);
// Gives accountName one explicit GENERIC_ALL entry in the file's DACL.
bool GrantFileAccess(const std::wstring& path, const std::wstring& accountName);

// For tests: replace how GrantFileAccess reads and writes a file's security
// descriptor (GetFileSecurityW, SetFileSecurityW); null restores those. Each
// returns the previous function.
using FileSecurityReader = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
using FileSecurityWriter = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
FileSecurityReader SetFileSecurityReader(FileSecurityReader reader);
FileSecurityWriter SetFileSecurityWriter(FileSecurityWriter writer);
