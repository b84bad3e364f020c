#include "base/Module.h"

#include <vector>

KvModule::~KvModule() { Free(); }

bool KvModule::Load(const std::wstring& path) { return LoadEx(path, 0); }

bool KvModule::LoadEx(const std::wstring& path, DWORD flags) {
    HMODULE loaded = LoadLibraryExW(path.c_str(), nullptr, flags);
    if (!loaded) return false;  // the module held before stays loaded
    Free();
    module_ = loaded;
    return true;
}

bool KvModule::Free() {
    if (!module_) return false;
    if (!FreeLibrary(module_)) return false;
    module_ = nullptr;
    return true;
}

std::wstring GetModulePath(HMODULE module) {
    // The path may be longer than MAX_PATH (long-path prefixes); a result that
    // fills the whole buffer was truncated, so grow until it fits.
    for (DWORD size = MAX_PATH; size <= 0x10000; size *= 2) {
        std::wstring buffer(size, L'\0');
        DWORD n = GetModuleFileNameW(module, buffer.data(), size);
        if (n == 0) return std::wstring();
        if (n < size) {
            buffer.resize(n);
            return buffer;
        }
    }
    return std::wstring();
}

namespace {

// The directory of a file: its full path cut before the file name, with all
// trailing separators replaced by exactly one backslash.
std::wstring DirectoryOf(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::wstring();
    std::wstring full(size, L'\0');
    wchar_t* filePart = nullptr;
    DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), &filePart);
    if (n == 0 || n >= size) return std::wstring();
    full.resize(filePart ? size_t(filePart - full.data()) : n);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    if (!full.empty()) full += L'\\';
    return full;
}

}  // namespace

std::wstring GetModuleDirectory() {
    std::wstring path = GetModulePath(nullptr);
    return path.empty() ? path : DirectoryOf(path);
}

std::wstring GetModuleFilePath(const std::wstring& fileName) { return GetModuleDirectory() + fileName; }

bool GetFileVersion(const std::wstring& path, uint16_t version[4]) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    version[0] = HIWORD(info->dwFileVersionMS);
    version[1] = LOWORD(info->dwFileVersionMS);
    version[2] = HIWORD(info->dwFileVersionLS);
    version[3] = LOWORD(info->dwFileVersionLS);
    return true;
}
