/*
 * Saves and restores process state that tests change: an environment variable, and the "dravikcd"
 * value under the user's Run key. ScopedEnvironment reads the old value before setting the new
 * one, and its destructor writes that value back or removes the variable.
 */
#include "Environment.h"

#include <vector>

namespace dktest {

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0) {
        std::vector<wchar_t> buffer(size);
        // The first call gives the size including the terminator; n must be smaller than that, or
        // the value changed in between and is not kept.
        DWORD n = GetEnvironmentVariableW(name, buffer.data(), size);
        had_ = n > 0 && n < size;
        if (had_) saved_.assign(buffer.data(), n);
    }
    SetEnvironmentVariableW(name, value);
}

// A null value removes the variable, so a variable that was absent is absent again.
ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), had_ ? saved_.c_str() : nullptr); }

namespace {
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"dravikcd";
}  // namespace

bool ReadRunValue(std::wstring* text) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    wchar_t buffer[1024] = {};
    // One wchar_t is kept back, so the zeroed buffer stays terminated even if the stored data
    // lacks a terminator; a longer value fails the query, and false is returned.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, kRunValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    *text = buffer;
    return true;
}

bool WriteRunValue(const std::wstring& text) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size counts the terminating null, as REG_SZ data expects.
    LONG rc = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

void DeleteRunValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue); }

}  // namespace dktest
