#pragma once

#include <string>
#include <windows.h>
#include "base/NonCopyable.h"

// Owner of one open registry key, with the value reads and writes the program
// needs. Every string read follows one rule: the value must be REG_SZ or
// REG_EXPAND_SZ (returned unexpanded); another program may have stored an odd
// number of bytes or no terminating zero, so the text is the whole UTF-16
// units stored, up to the first zero.
class KvRegKey : private KvNonCopyable {
public:
    KvRegKey() = default;
    ~KvRegKey() { Close(); }

    bool Open(HKEY root, const wchar_t* subkey, REGSAM access);
    // Opens the key, creating it (and missing parents) when it does not exist.
    bool Create(HKEY root, const wchar_t* subkey, REGSAM access);
    void Close();
    HKEY handle() const { return key_; }

    // False when the value is missing, of another type, or longer than
    // maxChars characters (before its first zero). *type, when asked for, says
    // which of the two string types it is.
    bool ReadString(const wchar_t* name, std::wstring* text, size_t maxChars = 32767, DWORD* type = nullptr) const;
    bool ReadDword(const wchar_t* name, DWORD* value) const;
    bool WriteString(const wchar_t* name, const std::wstring& text) const;
    bool DeleteValue(const wchar_t* name) const;

private:
    HKEY key_ = nullptr;
};
