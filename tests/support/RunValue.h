#pragma once

// The current user's Run value "dravikcd" of the test prefix: read, written and
// deleted directly, and a fixture that puts back whatever was there before.
#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace dktest {

inline const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

inline bool ReadRunValue(std::wstring* out) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    wchar_t buf[1024] = {};
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, L"dravikcd", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    *out = buf;
    return true;
}

inline void WriteRunValue(const std::wstring& text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"dravikcd", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

inline void DeleteRunValue() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, L"dravikcd");
    RegCloseKey(key);
}

// Saves the value in SetUp and restores it (or its absence) in TearDown.
class RunValueTest : public testing::Test {
protected:
    void SetUp() override { hadValue_ = ReadRunValue(&saved_); }
    void TearDown() override {
        if (hadValue_) WriteRunValue(saved_);
        else DeleteRunValue();
    }

private:
    bool hadValue_ = false;
    std::wstring saved_;
};

}  // namespace dktest
