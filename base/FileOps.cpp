#include "base/FileOps.h"

#include <windows.h>
#include "base/Path.h"

bool FileCopy(const std::wstring& source, const std::wstring& target) {
    return CopyFileW(source.c_str(), target.c_str(), TRUE) != 0;
}

bool FileRename(const std::wstring& source, const std::wstring& target) {
    return MoveFileW(source.c_str(), target.c_str()) != 0;
}

bool FileReplace(const std::wstring& source, const std::wstring& target) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return true;
    // The direct move can fail on a target that is still open elsewhere; such
    // a target can often still be renamed aside, freeing its name.
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    std::wstring aside = target;
    if (!UniquePath(aside) || !FileRename(target, aside)) return false;
    if (FileRename(source, target)) {
        FileDelete(aside);
        return true;
    }
    FileRename(aside, target);
    return false;
}

bool FileDelete(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return true;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!SetFileAttributesW(path.c_str(), 0)) return false;
    if (DeleteFileW(path.c_str())) return true;
    // Never leave the file with its attributes cleared.
    FileSetAttributes(path, attributes);
    return false;
}

bool FileSetAttributes(const std::wstring& path, uint32_t attributes) {
    // Encrypted, compressed, reparse point, sparse, device and directory can't
    // be set this way.
    constexpr uint32_t kNotSettable = 0x4E50;
    return SetFileAttributesW(path.c_str(), attributes & ~kNotSettable) != 0;
}

bool UniquePath(std::wstring& path) {
    const std::wstring extension = ExtensionPart(path);
    const std::wstring stem = path.substr(0, path.size() - extension.size());
    for (unsigned n = 1; n <= 1048576; ++n) {
        std::wstring candidate = stem + L"(" + std::to_wstring(n) + L")" + extension;
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            path = candidate;
            return true;
        }
    }
    return false;
}

bool TempDirectory(std::wstring* path) {
    wchar_t shortForm[261];
    DWORD n = GetTempPathW(261, shortForm);
    if (n == 0 || n > 260) return false;
    wchar_t longForm[520];
    // A return of the buffer size or more is the size needed, not a result.
    DWORD m = GetLongPathNameW(shortForm, longForm, 520);
    std::wstring result = (m >= 1 && m < 520) ? std::wstring(longForm, m) : std::wstring(shortForm, n);
    if (result.back() != L'\\') result += L'\\';
    if (path) *path = result;
    return true;
}

bool TempFileName(const std::wstring& directory, const std::wstring& prefix, std::wstring* path) {
    wchar_t buffer[262];
    if (!GetTempFileNameW(directory.c_str(), prefix.c_str(), 0, buffer)) return false;
    if (path) *path = buffer;
    return true;
}

bool WindowsDirectory(std::wstring* path) {
    wchar_t buffer[261];
    UINT n = GetWindowsDirectoryW(buffer, 261);
    if (n == 0 || n > 260) return false;
    if (path) path->assign(buffer, n);
    return true;
}
