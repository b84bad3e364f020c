// Dravik.exe stand-in: accepts an image hand-off from DravikCD.exe, checks the
// request, records what it was asked to open and signals the sender's event.
//
// Command line:  .FROM DRAVIKEXT_2.<name of the request mapping>
// Request:       ".FROM DRAVIKEXT." + hex list ("E", dir, file-list mapping,
//                event name, dir, "T"), UTF-16, NUL-terminated
// Hex list:      each UTF-16 code unit as 8 hex digits, "00000000" ends a string
//
// Records under HKCU\Software\DravikEmu\Archiver: "Command" (REG_SZ), "Directory"
// (REG_SZ), "Files" (REG_MULTI_SZ) and "Requests" (REG_DWORD, counts requests).
#include <windows.h>
#include <string>
#include <vector>

namespace {

enum ExitCode {
    kOk = 0,
    kBadCommandLine = 2,  // no ".FROM DRAVIKEXT_2." or no mapping name
    kNoRequest = 3,       // the request mapping does not exist
    kBadMarker = 4,       // the request does not start with ".FROM DRAVIKEXT."
    kBadHex = 5,          // not groups of 8 hex digits, or a group beyond UTF-16
    kUnterminated = 6,    // a text without its NUL, or a list whose last string has no end
    kBadArguments = 7,    // not "E", dir, mapping, event, dir, "T"; or an empty file list
    kNoFileList = 8,      // the file-list mapping does not exist
    kNoEvent = 9,         // the event does not exist
    kCannotRecord = 10,
};

const wchar_t kHandOffMarker[] = L".FROM DRAVIKEXT_2.";
const wchar_t kRequestMarker[] = L".FROM DRAVIKEXT.";

// The command line after the program's own name.
std::wstring Parameters() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    std::wstring rest = p;
    while (!rest.empty() && (rest.back() == L' ' || rest.back() == L'\t')) rest.pop_back();
    return rest;
}

// Reads the UTF-16 text of a named mapping, never past the mapped region.
int ReadMappingText(const std::wstring& name, std::wstring& text, int missingCode) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping) return missingCode;
    int code = kUnterminated;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(view, &info, sizeof(info))) {
            const auto* chars = static_cast<const wchar_t*>(view);
            size_t count = info.RegionSize / sizeof(wchar_t);
            for (size_t i = 0; i < count; ++i) {
                if (chars[i] == 0) {
                    text.assign(chars, i);
                    code = kOk;
                    break;
                }
            }
        }
        UnmapViewOfFile(view);
    } else {
        code = missingCode;
    }
    CloseHandle(mapping);
    return code;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

int DecodeHexList(const std::wstring& hex, std::vector<std::wstring>& list) {
    list.clear();
    if (hex.size() % 8 != 0) return kBadHex;
    std::wstring current;
    bool open = false;
    for (size_t i = 0; i < hex.size(); i += 8) {
        unsigned long value = 0;
        for (size_t j = 0; j < 8; ++j) {
            int d = HexDigit(hex[i + j]);
            if (d < 0) return kBadHex;
            value = (value << 4) | static_cast<unsigned long>(d);
        }
        if (value > 0xFFFF) return kBadHex;
        if (value == 0) {
            list.push_back(current);
            current.clear();
            open = false;
        } else {
            current += static_cast<wchar_t>(value);
            open = true;
        }
    }
    return open ? kUnterminated : kOk;
}

bool Record(const std::vector<std::wstring>& arguments, const std::vector<std::wstring>& files) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\DravikEmu\\Archiver", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    auto setString = [&](const wchar_t* name, const std::wstring& value, DWORD type) {
        return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    };
    std::wstring block;
    for (const auto& f : files) block += f + L'\0';
    DWORD requests = 0, size = sizeof(requests), type = 0;
    if (RegQueryValueExW(key, L"Requests", nullptr, &type, reinterpret_cast<BYTE*>(&requests), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        requests = 0;
    ++requests;
    bool ok = setString(L"Command", arguments[0], REG_SZ) && setString(L"Directory", arguments[1], REG_SZ) &&
              setString(L"Files", block, REG_MULTI_SZ) &&
              RegSetValueExW(key, L"Requests", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&requests),
                             sizeof(requests)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

int Run() {
    std::wstring parameters = Parameters();
    size_t markerLength = wcslen(kHandOffMarker);
    if (parameters.compare(0, markerLength, kHandOffMarker) != 0 || parameters.size() == markerLength)
        return kBadCommandLine;

    std::wstring request;
    if (int code = ReadMappingText(parameters.substr(markerLength), request, kNoRequest)) return code;
    size_t requestMarkerLength = wcslen(kRequestMarker);
    if (request.compare(0, requestMarkerLength, kRequestMarker) != 0) return kBadMarker;
    std::vector<std::wstring> arguments;
    if (int code = DecodeHexList(request.substr(requestMarkerLength), arguments)) return code;
    if (arguments.size() != 6 || arguments[0] != L"E" || arguments[5] != L"T" || arguments[2].empty() ||
        arguments[3].empty())
        return kBadArguments;

    std::wstring fileListHex;
    if (int code = ReadMappingText(arguments[2], fileListHex, kNoFileList)) return code;
    std::vector<std::wstring> files;
    if (int code = DecodeHexList(fileListHex, files)) return code;
    if (files.empty()) return kBadArguments;

    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[3].c_str());
    if (!event) return kNoEvent;
    int code = Record(arguments, files) ? kOk : kCannotRecord;
    SetEvent(event);  // the sender waits for this whatever became of the request
    CloseHandle(event);
    return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return Run(); }
