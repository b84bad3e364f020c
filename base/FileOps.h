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
