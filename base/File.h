#pragma once

#include <cstdint>
#include <string>
#include <windows.h>
#include "base/NonCopyable.h"

// Owner of one file handle; INVALID_HANDLE_VALUE means closed. Files are
// opened sharing read access only.
class KvFile : private KvNonCopyable {
public:
    enum Origin { kBegin = 0, kCurrent = 1, kEnd = 2 };

    KvFile() = default;
    ~KvFile();

    // disposition: CREATE_ALWAYS, OPEN_EXISTING, ...; access: GENERIC_READ, ...
    bool Open(const std::wstring& path, DWORD disposition, DWORD access);
    bool Read(void* buffer, uint32_t count, uint32_t* read);
    bool Write(const void* buffer, uint32_t count, uint32_t* written);
    bool Close();
    bool GetSize(uint64_t* size);
    bool Seek(int64_t distance, int origin, uint64_t* newPosition);
    bool Rewind();
    bool SetLength(uint64_t length);

    HANDLE handle() const { return handle_; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes text to an open handle: to a console as wide characters, to a file
// or pipe as UTF-8 (what a reader of a redirected output or a log expects).
bool WriteText(HANDLE out, const std::wstring& text);
