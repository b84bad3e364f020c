#pragma once

#include <cstdint>
#include <string>
#include <windows.h>
#include "base/NonCopyable.h"

// Owner of one loaded module handle; null when nothing is loaded.
class KvModule : private KvNonCopyable {
public:
    KvModule() = default;
    ~KvModule();

    bool Load(const std::wstring& path);
    bool LoadEx(const std::wstring& path, DWORD flags);
    bool Free();

    HMODULE handle() const { return module_; }

private:
    HMODULE module_ = nullptr;
};

std::wstring GetModulePath(HMODULE module);  // null: the executable; empty on failure
std::wstring GetModuleDirectory();           // with exactly one trailing backslash
std::wstring GetModuleFilePath(const std::wstring& fileName);
bool GetFileVersion(const std::wstring& path, uint16_t version[4]);

// An export looked up by name, as a typed function pointer (null when missing).
// The detour through void* keeps -Wcast-function-type quiet for FARPROC.
template <class Fn>
Fn GetExport(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}
