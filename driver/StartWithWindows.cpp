#include "driver/StartWithWindows.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>
#include <windows.h>

#include "base/Module.h"
#include "base/Strings.h"

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"dravikcd";

// The value always names "DravikCD.exe", whatever the running file is called,
// so a renamed copy (such as the temporary uninstaller) registers the real program.
std::wstring ExpectedPath() { return GetModuleFilePath(L"DravikCD.exe"); }

// Reads a string value with a buffer that doubles while the system says it is too small.
bool ReadValueGrowing(HKEY key, std::wstring* text) {
    std::vector<BYTE> buf(256);
    for (;;) {
        DWORD type = 0;
        DWORD size = DWORD(buf.size());
        LONG rc = RegQueryValueExW(key, kValueName, nullptr, &type, buf.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            if (buf.size() >= (1u << 24)) return false;
            buf.assign(buf.size() * 2, 0);
            continue;
        }
        if (rc != ERROR_SUCCESS) return false;
        // Another program may have stored an odd number of bytes, or no
        // terminating zero: take the whole units given, up to the first zero.
        text->assign(reinterpret_cast<const wchar_t*>(buf.data()), std::min<size_t>(size, buf.size()) / sizeof(wchar_t));
        text->resize(wcsnlen(text->c_str(), text->size()));
        return true;
    }
}

}  // namespace

bool IsStartWithWindowsEnabled() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // 520 bytes as the system sees it; one spare unit keeps the text terminated
    // even when the value fills those bytes exactly.
    wchar_t value[261] = {};
    DWORD size = 260 * sizeof(wchar_t);
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    return CompareNoCase(value, ExpectedPath()) == 0;
}

void SetStartWithWindows(bool enable) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    std::wstring current;
    bool present = ReadValueGrowing(key, &current);
    if (enable) {
        std::wstring expected = ExpectedPath();
        if (!(present && CompareNoCase(current, expected) == 0)) {
            RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(expected.c_str()),
                           DWORD((expected.size() + 1) * sizeof(wchar_t)));
        }
    } else if (present) {
        RegDeleteValueW(key, kValueName);
    }
    RegCloseKey(key);
}
