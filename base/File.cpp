/*
 * Wraps Win32 file calls on one handle, with bool results. Opening closes any held handle first,
 * reads and writes report their byte counts, and seeks and sizes join the 32-bit halves the older
 * calls use. SetLength moves to the new end, cuts the file there, then restores the old position.
 * WriteText chooses wide console output or UTF-8 bytes, depending on whether the handle is a
 * console.
 */
#include "base/File.h"

#include "base/TextConvert.h"

KvFile::~KvFile() { Close(); }

bool KvFile::Open(const std::wstring& path, DWORD disposition, DWORD access) {
    // A handle still held would be lost: close it first.
    if (!Close()) return false;
    handle_ = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
}

bool KvFile::Read(void* buffer, uint32_t count, uint32_t* read) {
    if (read) *read = 0;
    if (handle_ == INVALID_HANDLE_VALUE || !buffer) return false;
    DWORD got = 0;
    BOOL ok = ReadFile(handle_, buffer, count, &got, nullptr);
    if (read) *read = got;
    return ok != FALSE;
}

bool KvFile::Write(const void* buffer, uint32_t count, uint32_t* written) {
    if (written) *written = 0;
    // A null buffer is accepted only with a count of zero, which writes nothing.
    if (handle_ == INVALID_HANDLE_VALUE || (!buffer && count)) return false;
    DWORD put = 0;
    BOOL ok = WriteFile(handle_, buffer, count, &put, nullptr);
    if (written) *written = put;
    // A short write counts as failure even when WriteFile itself succeeds.
    return ok && put == count;
}

bool KvFile::Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    // A failed close keeps the handle, so Open refuses to reopen over it.
    if (!CloseHandle(handle_)) return false;
    handle_ = INVALID_HANDLE_VALUE;
    return true;
}

bool KvFile::GetSize(uint64_t* size) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    // A low part of all ones is a valid size unless the system reports an error.
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(handle_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    if (size) *size = (uint64_t(high) << 32) | low;
    return true;
}

bool KvFile::Seek(int64_t distance, int origin, uint64_t* newPosition) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    // The distance is split into halves: 0x100000010 gives high 1 and low 0x10. The new position
    // is joined back the same way.
    LONG high = LONG(distance >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(handle_, LONG(uint32_t(distance)), &high, DWORD(origin));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    if (newPosition) *newPosition = (uint64_t(uint32_t(high)) << 32) | low;
    return true;
}

bool KvFile::Rewind() { return Seek(0, kBegin, nullptr); }

bool KvFile::SetLength(uint64_t length) {
    uint64_t saved = 0;
    if (!Seek(0, kCurrent, &saved)) return false;
    uint64_t reached = 0;
    if (!Seek(int64_t(length), kBegin, &reached)) return false;
    // This fails when the seek stopped short of length. The saved position is restored in either
    // case.
    bool result = reached == length && SetEndOfFile(handle_);
    Seek(int64_t(saved), kBegin, nullptr);
    return result;
}

bool WriteText(HANDLE out, const std::wstring& text) {
    if (!out || out == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0, written = 0;
    // GetConsoleMode succeeds only on a console handle, so files and pipes take the UTF-8 path.
    if (GetConsoleMode(out, &mode)) return WriteConsoleW(out, text.data(), DWORD(text.size()), &written, nullptr) != 0;
    const std::string utf8 = ToUtf8(text);
    return WriteFile(out, utf8.data(), DWORD(utf8.size()), &written, nullptr) && written == utf8.size();
}
