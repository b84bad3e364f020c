/*
 * Wraps the system's directory search in a handle owner: FindFirst opens a search and fills the
 * first entry, FindNext walks the rest on the same handle, and Close or the destructor ends it.
 */
#include "base/FindFile.h"

namespace {
void Fill(const WIN32_FIND_DATAW& fd, KvFindData* data) {
    // Joins the two 32-bit size halves; a high word of 1 and a low word of 0 give 4294967296.
    data->size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    data->creationTime = fd.ftCreationTime;
    data->lastAccessTime = fd.ftLastAccessTime;
    data->lastWriteTime = fd.ftLastWriteTime;
    data->attributes = fd.dwFileAttributes;
    data->name = fd.cFileName;
}
}  // namespace

bool KvFindData::IsDots() const { return IsDirectory() && (name == L"." || name == L".."); }

KvFindFile::~KvFindFile() { Close(); }

bool KvFindFile::FindFirst(const std::wstring& pattern, KvFindData* data) {
    // A failed close keeps the old search open and reports false without starting a new one.
    if (!Close()) return false;
    WIN32_FIND_DATAW fd;
    handle_ = FindFirstFileW(pattern.c_str(), &fd);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    if (data) Fill(fd, data);
    return true;
}

bool KvFindFile::FindNext(KvFindData* data) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    WIN32_FIND_DATAW fd;
    if (!FindNextFileW(handle_, &fd)) return false;
    if (data) Fill(fd, data);
    return true;
}

bool KvFindFile::Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    if (!FindClose(handle_)) return false;
    handle_ = INVALID_HANDLE_VALUE;
    return true;
}
