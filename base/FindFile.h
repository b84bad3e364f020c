/*
 * One search entry copied out of the system record, and a non-copyable owner whose single handle
 * passes from FindFirst through FindNext to Close.
 */
#pragma once

#include <cstdint>
#include <string>
#include <windows.h>
#include "base/NonCopyable.h"

// One directory entry.
struct KvFindData {
    uint64_t size = 0;
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
    uint32_t attributes = 0;
    std::wstring name;

    bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool IsDots() const;
};

// Owner of one directory search handle.
class KvFindFile : private KvNonCopyable {
public:
    KvFindFile() = default;
    ~KvFindFile();

    bool FindFirst(const std::wstring& pattern, KvFindData* data);
    bool FindNext(KvFindData* data);
    bool Close();

private:
    // INVALID_HANDLE_VALUE means no search is open.
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
