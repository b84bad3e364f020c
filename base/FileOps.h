#pragma once

#include <cstdint>
#include <string>

// Whole-file operations. All report failure by a false result.
bool FileCopy(const std::wstring& source, const std::wstring& target);  // fails if target exists
bool FileRename(const std::wstring& source, const std::wstring& target);
bool FileReplace(const std::wstring& source, const std::wstring& target);
bool FileDelete(const std::wstring& path);
bool FileSetAttributes(const std::wstring& path, uint32_t attributes);
bool UniquePath(std::wstring& path);
bool TempDirectory(std::wstring* path);  // ends in a backslash
bool TempFileName(const std::wstring& directory, const std::wstring& prefix, std::wstring* path);
bool WindowsDirectory(std::wstring* path);

// A new directory in parent (which ends in a backslash) named prefix and 32
// random hexadecimal digits, that only the user running this process and the
// administrators may open; what is created inside inherits that. Never an
// existing directory: someone else's, made beforehand under the same name,
// could hold anything. *path gets its path with a trailing backslash.
bool CreatePrivateDirectory(const std::wstring& parent, const std::wstring& prefix, std::wstring* path);
// True when path (a directory, with or without its trailing backslash) is one
// CreatePrivateDirectory made in parent with prefix, judged by its name.
bool IsPrivateDirectoryName(const std::wstring& path, const std::wstring& parent, const std::wstring& prefix);
