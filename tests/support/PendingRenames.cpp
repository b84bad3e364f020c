/*
 * Reads the registry value that lists file operations for the next restart. The value holds
 * zero-terminated strings in (source, target) pairs, and the code lists the sources whose target
 * is empty. The guard takes the raw bytes when it is built. When it goes, it writes those bytes
 * back, or deletes the value if there was none, so tests that schedule deletions leave the list as
 * they found it.
 */
#include "PendingRenames.h"

#include <cwchar>

namespace dktest {

namespace {

const wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// The value's strings as stored, padded with two zeros for parsing.
bool ReadPending(std::vector<wchar_t>* raw, DWORD* bytes) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0, type = 0;
    LONG rc = RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        // Two extra zeros past the stored size mean a parse that reads up to the stored end still
        // meets terminators, even if the stored data lacks its closing double zero.
        raw->assign(size / sizeof(wchar_t) + 2, 0);
        rc = RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(raw->data()), &size);
    }
    RegCloseKey(key);
    *bytes = size;
    return rc == ERROR_SUCCESS;
}

}  // namespace

std::vector<std::wstring> PendingDeletions() {
    std::vector<wchar_t> raw;
    DWORD bytes = 0;
    std::vector<std::wstring> out;
    if (!ReadPending(&raw, &bytes)) return out;
    const size_t n = bytes / sizeof(wchar_t);
    size_t i = 0;
    while (i < n && raw[i]) {
        std::wstring source(&raw[i]);
        i += source.size() + 1;
        // A source that fills the stored data to its end has no target to read and is dropped.
        if (i >= n) break;
        std::wstring target(&raw[i]);
        i += target.size() + 1;
        if (target.empty()) out.push_back(source);
    }
    return out;
}

bool PendingNames(const std::wstring& pending, const std::wstring& path) {
    return pending.size() >= path.size() && _wcsicmp(pending.c_str() + pending.size() - path.size(), path.c_str()) == 0;
}

bool PendingDeletionOf(const std::wstring& path) {
    for (const std::wstring& p : PendingDeletions())
        if (PendingNames(p, path)) return true;
    return false;
}

// had_ records whether the value existed; saved_ keeps the padded buffer and bytes_ the stored
// size for the write back.
PendingRenamesGuard::PendingRenamesGuard() { had_ = ReadPending(&saved_, &bytes_); }

PendingRenamesGuard::~PendingRenamesGuard() {
    HKEY key;
    // Without write access, the value is left as the tests changed it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    // Writes bytes_ rather than saved_'s size, so the two padding zeros are not written back.
    if (had_)
        RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(saved_.data()), bytes_);
    else
        RegDeleteValueW(key, kPendingValue);
    RegCloseKey(key);
}

}  // namespace dktest
