/*
 * String and file-system helpers for Windows paths. NormalizePath rewrites a path in place by
 * flags, and JoinPath and the existence checks build on it. FullPath resolves a path through the
 * system into a fixed buffer that DirectoryPart and FileNamePart split, and DirCreateAll walks the
 * path creating each missing ancestor.
 */
#include "base/Path.h"

#include <cwctype>
#include <windows.h>
#include "base/FindFile.h"

namespace {
bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

void StripTrailingSlashes(std::wstring& path) {
    size_t n = path.size();
    while (n && IsSlash(path[n - 1])) --n;
    path.resize(n);
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }
}  // namespace

// Flags apply in a fixed order, so with both trailing-slash flags none is left; "C:\dir//" with
// kPathOneTrailingSlash becomes "C:\dir\", and an empty path stays empty.
void NormalizePath(std::wstring& path, unsigned flags) {
    if (flags & kPathLower)
        for (wchar_t& c : path) c = wchar_t(towlower(c));
    if (flags & kPathUpper)
        for (wchar_t& c : path) c = wchar_t(towupper(c));
    if ((flags & kPathUnquote) && path.size() > 1 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
    if (flags & kPathOneTrailingSlash) {
        StripTrailingSlashes(path);
        if (!path.empty()) path += L'\\';
    }
    if (flags & kPathNoTrailingSlash) StripTrailingSlashes(path);
}

bool IsAbsolutePath(const std::wstring& path) {
    // A leading double backslash or a drive letter followed by a separator counts as absolute;
    // "C:foo" and "\foo" do not.
    if (path.size() > 1 && path[0] == L'\\' && path[1] == L'\\') return true;
    return path.size() > 2 && path[1] == L':' && IsSlash(path[2]);
}

std::wstring JoinPath(const std::wstring& base, const std::wstring& name) {
    std::wstring n = name;
    NormalizePath(n, kPathUnquote);
    if (IsAbsolutePath(n)) return n;
    std::wstring b = base;
    NormalizePath(b, kPathUnquote);
    NormalizePath(b, kPathOneTrailingSlash);
    size_t lead = 0;
    while (lead < n.size() && IsSlash(n[lead])) ++lead;
    n.erase(0, lead);
    return b.empty() ? n : b + n;
}

bool FullPath(const std::wstring& path, std::wstring* full, size_t* filePart) {
    wchar_t buffer[520];
    wchar_t* file = nullptr;
    DWORD n = GetFullPathNameW(path.c_str(), 520, buffer, &file);
    // Results needing 520 characters or more fail.
    if (n == 0 || n > 519) return false;
    if (full) full->assign(buffer, n);
    // With no file part the offset is the whole length, so DirectoryPart keeps everything and
    // FileNamePart returns empty.
    if (filePart) *filePart = file ? size_t(file - buffer) : size_t(n);
    return true;
}

bool DirectoryPart(std::wstring& path) {
    std::wstring full;
    size_t file = 0;
    if (!FullPath(path, &full, &file)) return false;
    path = full.substr(0, file);
    return true;
}

bool FileNamePart(std::wstring& path) {
    std::wstring full;
    size_t file = 0;
    if (!FullPath(path, &full, &file)) return false;
    path = full.substr(file);
    return true;
}

std::wstring ExtensionPart(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    size_t dot = path.rfind(L'.');
    // A dot before the last separator belongs to a directory: "a.b\c" gives "" and "x.tar.gz"
    // gives ".gz".
    if (dot == std::wstring::npos || dot < start) return L"";
    return path.substr(dot);
}

bool PathExists(const std::wstring& path) {
    std::wstring p = path;
    NormalizePath(p, kPathUnquote | kPathNoTrailingSlash);
    return Attributes(p) != INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const std::wstring& path) {
    std::wstring p = path;
    NormalizePath(p, kPathUnquote | kPathNoTrailingSlash);
    DWORD a = Attributes(p);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const std::wstring& path) {
    std::wstring p = path;
    NormalizePath(p, kPathUnquote | kPathNoTrailingSlash);
    DWORD a = Attributes(p);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathOrPatternExists(const std::wstring& path) {
    // Wildcards go through a directory search; unlike the other checks, the path is neither
    // unquoted nor trimmed.
    if (path.find_first_of(L"*?") != std::wstring::npos) {
        KvFindFile find;
        KvFindData data;
        return find.FindFirst(path, &data);  // the search closes with the object
    }
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool DirCreate(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

bool DirCreateAll(const std::wstring& path) {
    // Every ancestor first; the drive prefix ("C:") simply fails to be made.
    for (size_t i = 0; i < path.size(); ++i) {
        // Skipping position 0 keeps a leading separator from making an empty prefix; failures on
        // ancestors are ignored, and only the last step reports.
        if (!IsSlash(path[i]) || i == 0) continue;
        std::wstring prefix = path.substr(0, i);
        if (!PathExists(prefix)) DirCreate(prefix);
    }
    if (!PathExists(path) && !DirCreate(path)) return false;
    // Checking again makes an existing file of the same name count as a failure.
    return DirExists(path);
}
