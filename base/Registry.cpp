#include "base/Registry.h"

#include <algorithm>
#include <cwchar>
#include <vector>

bool KvRegKey::Open(HKEY root, const wchar_t* subkey, REGSAM access) {
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, access, &key) != ERROR_SUCCESS) return false;
    key_ = key;
    return true;
}

bool KvRegKey::Create(HKEY root, const wchar_t* subkey, REGSAM access) {
    Close();
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, access, nullptr, &key, nullptr) != ERROR_SUCCESS) return false;
    key_ = key;
    return true;
}

void KvRegKey::Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
}

bool KvRegKey::ReadString(const wchar_t* name, std::wstring* text, size_t maxChars, DWORD* stringType) const {
    if (!key_) return false;
    // The buffer grows to the size the system reports; a value that keeps
    // growing between the calls is given up on after a few tries.
    std::vector<BYTE> buffer(256);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = 0;
        DWORD size = DWORD(buffer.size());
        LONG rc = RegQueryValueExW(key_, name, nullptr, &type, buffer.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // Texts end at their first zero, so the size alone says nothing about
            // the length; only a value beyond any sane size is refused unread.
            if (size > (16u << 20)) return false;
            buffer.assign(size_t(size) + sizeof(wchar_t), 0);
            continue;
        }
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
        const size_t units = std::min<size_t>(size, buffer.size()) / sizeof(wchar_t);
        const wchar_t* chars = reinterpret_cast<const wchar_t*>(buffer.data());
        const size_t length = wcsnlen(chars, units);
        if (length > maxChars) return false;
        text->assign(chars, length);
        if (stringType) *stringType = type;
        return true;
    }
    return false;
}

bool KvRegKey::ReadDword(const wchar_t* name, DWORD* value) const {
    if (!key_) return false;
    DWORD type = 0, data = 0, size = sizeof(data);
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data))
        return false;
    *value = data;
    return true;
}

bool KvRegKey::WriteString(const wchar_t* name, const std::wstring& text) const {
    return key_ && RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  DWORD((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool KvRegKey::DeleteValue(const wchar_t* name) const { return key_ && RegDeleteValueW(key_, name) == ERROR_SUCCESS; }
