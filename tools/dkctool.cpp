// dkctool: looks into and changes DravikCD's binary configuration files.
//
//   dkctool dump FILE
//   dkctool set FILE SECTION KEY int N
//   dkctool set FILE SECTION KEY string TEXT
//   dkctool set FILE SECTION KEY binary HEX
//   dkctool remove FILE
//
// "set" goes through the store's Save, so it merges with other writers exactly
// as the program does; a missing file is created, and its folder with it.
// "remove" deletes the file between two saves of other writers, and its folder
// when nothing else is left in it (the suite's programs share that folder).
// Exit codes: 0 done, 1 usage, 2 damaged or unreadable file, 3 the change (or
// the removal) could not be made.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>
#include "base/File.h"
#include "base/Path.h"
#include "base/SystemFunctions.h"
#include "config/ConfigFile.h"
#include "config/ConfigFormat.h"

namespace {

enum ExitCode { kDone = 0, kUsage = 1, kDamaged = 2, kNotSaved = 3 };

void Out(const std::wstring& text) { WriteText(GetStdHandle(STD_OUTPUT_HANDLE), text); }
void Err(const std::wstring& text) { WriteText(GetStdHandle(STD_ERROR_HANDLE), text); }

int Usage() {
    Err(L"usage:\n"
        L"  dkctool dump FILE\n"
        L"  dkctool set FILE SECTION KEY int N\n"
        L"  dkctool set FILE SECTION KEY string TEXT\n"
        L"  dkctool set FILE SECTION KEY binary HEX\n"
        L"  dkctool remove FILE\n");
    return kUsage;
}

// The text between quotes as stored; only control characters, which would
// break the line, are shown by their code as <0x0A>.
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F) {
            wchar_t code[8];
            swprintf(code, 8, L"<0x%02X>", unsigned(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

std::wstring Hex(const ConfigBytes& bytes) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::wstring ValueText(const ConfigValue& value) {
    switch (value.type) {
    case kConfigInt: {
        int32_t n = 0;
        if (value.data.size() == 4)
            n = int32_t(uint32_t(value.data[0]) | uint32_t(value.data[1]) << 8 | uint32_t(value.data[2]) << 16 |
                        uint32_t(value.data[3]) << 24);
        return L"int " + std::to_wstring(n);
    }
    case kConfigString:
        return L"string " + Quoted(ConfigDataText(value.data));
    case kConfigBinary:
        return L"binary " + std::to_wstring(value.data.size()) + L" bytes " + Hex(value.data);
    default:
        return L"none";
    }
}

void PrintSections(const ConfigSectionMap& sections) {
    for (const auto& [section, keys] : sections) {
        Out(L"[" + std::wstring(section) + L"]\n");
        for (const auto& [key, value] : keys) Out(L"  " + std::wstring(key) + L" = " + ValueText(value) + L"\n");
    }
}

int Dump(const std::wstring& path) {
    ConfigSectionMap sections;
    ConfigError error = ReadConfigFile(path, &sections);
    if (error == kConfigOk) {
        size_t values = 0;
        for (const auto& entry : sections) values += entry.second.size();
        Out(L"file: " + path + L"\n");
        Out(L"status: valid, " + std::to_wstring(sections.size()) + L" sections, " + std::to_wstring(values) +
            L" values\n");
        PrintSections(sections);
        return kDone;
    }
    Out(L"file: " + path + L"\n");
    Out(std::wstring(L"status: DAMAGED: ") + ConfigErrorText(error) + L"\n");
    if (!sections.empty()) {
        Out(L"values read before the fault:\n");
        PrintSections(sections);
    }
    return kDamaged;
}

bool ParseInt(const std::wstring& text, int32_t* value) {
    if (text.empty()) return false;
    size_t i = (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
    if (i == text.size()) return false;
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        n = n * 10 + (text[i] - L'0');
        if (n > int64_t(1) << 31) return false;
    }
    if (text[0] == L'-') n = -n;
    if (n < INT32_MIN || n > INT32_MAX) return false;
    *value = int32_t(n);
    return true;
}

bool ParseHex(const std::wstring& text, std::vector<uint8_t>* bytes) {
    std::wstring digits;
    for (wchar_t c : text)
        if (c != L' ' && c != L':' && c != L'-') digits += c;
    if (digits.size() % 2) return false;
    auto nibble = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    bytes->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

int Set(const std::wstring& path, const std::wstring& section, const std::wstring& key, const std::wstring& type,
        const std::wstring& text) {
    if (section.empty() || key.empty()) {
        Err(L"dkctool: section and key must not be empty\n");
        return kUsage;
    }
    int32_t number = 0;
    std::vector<uint8_t> bytes;
    if (type == L"int") {
        if (!ParseInt(text, &number)) {
            Err(L"dkctool: not a 32-bit decimal integer: " + text + L"\n");
            return kUsage;
        }
    } else if (type == L"binary") {
        if (!ParseHex(text, &bytes)) {
            Err(L"dkctool: not an even number of hex digits: " + text + L"\n");
            return kUsage;
        }
    } else if (type != L"string") {
        return Usage();
    }

    // The store creates a missing file, but not the folder it goes in.
    std::wstring folder = path;
    if (DirectoryPart(folder) && !folder.empty() && !DirExists(folder)) DirCreateAll(folder);
    KvConfigFile store;
    ConfigError error = kConfigOk;
    if (!store.Load(path, &error)) {
        Err(L"dkctool: " + path + L" is not changed: " + ConfigErrorText(error) + L"\n");
        return kDamaged;
    }
    if (type == L"int")
        store.SetInt(section, key, number);
    else if (type == L"string")
        store.SetString(section, key, text);
    else
        store.SetBinary(section, key, bytes);
    if (!store.Save()) {
        Err(L"dkctool: the change could not be saved to " + path + L"\n");
        return kNotSaved;
    }
    Out(L"[" + section + L"] " + key + L" = " +
        ValueText(store.Snapshot().at(ConfigName(section)).at(ConfigName(key))) + L"\n");
    return kDone;
}

// How long "remove" waits for a program that is saving the file.
constexpr unsigned long kRemoveWaitMs = 10000;

int Remove(const std::wstring& path) {
    if (!DeleteConfigFile(path, kRemoveWaitMs)) {
        Err(L"dkctool: " + path + L" could not be removed\n");
        return kNotSaved;
    }
    std::wstring folder = path;
    if (DirectoryPart(folder) && !folder.empty()) RemoveDirectoryW(folder.c_str());  // only when empty
    Out(L"removed: " + path + L"\n");
    return kDone;
}

}  // namespace

int main() {
    // Before anything can load a library: system libraries from the system
    // folder only, never one planted beside the tool.
    sysfn::RestrictLibrarySearch();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return kUsage;
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    if (args.size() == 2 && args[0] == L"dump") return Dump(args[1]);
    if (args.size() == 6 && args[0] == L"set") return Set(args[1], args[2], args[3], args[4], args[5]);
    if (args.size() == 2 && args[0] == L"remove") return Remove(args[1]);
    return Usage();
}
