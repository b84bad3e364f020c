#pragma once

#include <string>
#include <windows.h>

// Grants the logged-on user (config/ConsoleUser.h) full access to every entry
// of directory (one level); nothing before an impersonation captured the user.
void GrantDirectoryAccess(const std::wstring& directory);
// Gives the account one explicit GENERIC_ALL entry in the file's DACL, merged
// into what is there: explicit deny entries first and kept (the account's
// too: a refusal someone set stays a refusal), then the other explicit
// entries less the account's own allow entries, then the new one, then the
// inherited entries; the DACL's protection and inheritance flags as they were.
bool GrantFileAccess(const std::wstring& path, PSID account);

// For tests: replace how GrantFileAccess reads and writes a file's security
// descriptor (GetFileSecurityW, SetFileSecurityW); null restores those. Each
// returns the previous function.
using FileSecurityReader = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
using FileSecurityWriter = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
FileSecurityReader SetFileSecurityReader(FileSecurityReader reader);
FileSecurityWriter SetFileSecurityWriter(FileSecurityWriter writer);
