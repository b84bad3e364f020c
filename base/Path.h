/*
 * Declarations of wide-string path helpers: a normaliser driven by the bit flags below, and
 * queries and operations on paths, most of them returning bool.
 */
#pragma once

#include <string>

// Path normalisation flags, applied in this order.
enum : unsigned {
    kPathLower = 0x1,
    kPathUpper = 0x2,
    kPathUnquote = 0x4,
    // Each flag is a single bit, so flags combine with bitwise OR; the value 0x8 is not used by
    // any flag here.
    kPathOneTrailingSlash = 0x10,
    kPathNoTrailingSlash = 0x20,
};

// The path is changed in place; flags is an OR of the values above.
void NormalizePath(std::wstring& path, unsigned flags);
bool IsAbsolutePath(const std::wstring& path);
std::wstring JoinPath(const std::wstring& base, const std::wstring& name);
// full and filePart are out-parameters passed as pointers.
bool FullPath(const std::wstring& path, std::wstring* full, size_t* filePart);
bool DirectoryPart(std::wstring& path);
bool FileNamePart(std::wstring& path);
std::wstring ExtensionPart(const std::wstring& path);

bool PathExists(const std::wstring& path);
bool FileExists(const std::wstring& path);
bool DirExists(const std::wstring& path);
bool PathOrPatternExists(const std::wstring& path);
bool DirCreate(const std::wstring& path);
bool DirCreateAll(const std::wstring& path);
