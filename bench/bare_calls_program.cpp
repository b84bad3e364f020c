// A second floor for the hand-off benchmark: a program with nothing of ours
// that makes, in the same order, the system calls a start that hands its
// command over cannot do without. What it costs above the do-nothing floor is
// the least any program following the same start-up order can cost here; what
// DravikCD.exe costs above this program is its own.
//
//   driver library  read its file (for the integrity check), load it
//   configuration   the process list, the shell process's token and session,
//                   impersonation and the user's name, the application-data
//                   folder, the directory test with a temporary file, the
//                   store read
//   language        the selection file, the module mapped as data, its strings
//   hand-off        the instance mutex, the channel's three objects, the write
//
// Its argument is the number of those steps to make (1 to 4), a blank, and the
// run directory (with a trailing backslash); the benchmark times each prefix to
// say what each step costs.
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

template <class F>
F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

DWORD ShellProcessId() {
    using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = Export<QueryFn>(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    std::vector<uint8_t> list(256 * 1024);
    ULONG got = 0;
    if (!query || query(5 /*SystemProcessInformation*/, list.data(), ULONG(list.size()), &got) < 0) return 0;
    for (size_t at = 0;;) {
        const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + at);
        if (p->ImageName.Buffer && lstrcmpiW(p->ImageName.Buffer, L"explorer.exe") == 0)
            return DWORD(reinterpret_cast<ULONG_PTR>(p->UniqueProcessId));
        if (!p->NextEntryOffset) return 0;
        at += p->NextEntryOffset;
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const std::wstring arguments = commandLine ? commandLine : L"";
    if (arguments.size() < 3 || arguments[0] < L'1' || arguments[0] > L'4' || arguments[1] != L' ') return 2;
    const int steps = arguments[0] - L'0';
    const std::wstring run = arguments.substr(2);
    static uint8_t buffer[1 << 20];
    DWORD got = 0;

    const std::wstring library = run + L"DravikCD.dll";
    HANDLE file = CreateFileW(library.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
    HMODULE driver = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    CloseHandle(file);
    if (!driver) return 1;
    if (steps == 1) return 0;

    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    auto openProcessToken = Export<BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE)>(advapi, "OpenProcessToken");
    auto tokenInformation =
        Export<BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD)>(advapi, "GetTokenInformation");
    auto impersonate = Export<BOOL(WINAPI*)(HANDLE)>(advapi, "ImpersonateLoggedOnUser");
    auto userName = Export<BOOL(WINAPI*)(LPWSTR, LPDWORD)>(advapi, "GetUserNameW");
    auto revert = Export<BOOL(WINAPI*)()>(advapi, "RevertToSelf");
    auto openKey = Export<LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY)>(advapi, "RegOpenKeyExW");
    auto queryValue =
        Export<LONG(WINAPI*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)>(advapi, "RegQueryValueExW");
    auto closeKey = Export<LONG(WINAPI*)(HKEY)>(advapi, "RegCloseKey");
    if (!openProcessToken || !tokenInformation || !impersonate || !userName || !revert || !openKey || !queryValue ||
        !closeKey)
        return 1;

    HANDLE shell = OpenProcess(MAXIMUM_ALLOWED, FALSE, ShellProcessId());
    HANDLE token = nullptr;
    if (shell) {
        char image[261];
        DWORD size = sizeof(image);
        QueryFullProcessImageNameA(shell, 0, image, &size);
        if (openProcessToken(shell, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | READ_CONTROL, &token)) {
            DWORD session = 0;
            tokenInformation(token, TokenSessionId, &session, sizeof(session), &size);
            wchar_t name[260];
            DWORD length = 260;
            if (impersonate(token)) userName(name, &length);
        }
    }
    HKEY key = nullptr;
    wchar_t folder[MAX_PATH + 1] = {};
    DWORD type = 0, bytes = sizeof(folder) - sizeof(wchar_t);
    if (openKey(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        queryValue(key, L"AppData", nullptr, &type, reinterpret_cast<BYTE*>(folder), &bytes);
        closeKey(key);
    }
    wchar_t expanded[MAX_PATH] = {};
    ExpandEnvironmentStringsW(folder, expanded, MAX_PATH);
    std::wstring config = std::wstring(expanded) + L"\\Dravik\\";
    if (GetFileAttributesW(config.c_str()) == INVALID_FILE_ATTRIBUTES) config = run + L"config\\";
    GetFileAttributesW(config.c_str());
    wchar_t probe[MAX_PATH];
    if (GetTempFileNameW(config.c_str(), L"DK~", 0, probe)) DeleteFileW(probe);
    revert();
    if (token) CloseHandle(token);
    if (shell) CloseHandle(shell);
    file = CreateFileW((config + L"DravikCD.dkc").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
        CloseHandle(file);
    }
    if (steps == 2) return 0;

    wchar_t selected[260];
    GetPrivateProfileStringW(L"language", L"file", L"", selected, 260, (config + L"DravikLang.ini").c_str());
    HMODULE language = LoadLibraryExW((run + L"lang\\DravikLang_enu.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!language || !FindResourceW(language, MAKEINTRESOURCEW(9000 / 16 + 1), MAKEINTRESOURCEW(6))) return 1;
    if (steps == 3) return 0;

    HANDLE instance = CreateMutexW(nullptr, FALSE, L"{63001212-D20D-4e4d-9359-46C12BB2C1CA}");
    if (instance) CloseHandle(instance);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024,
                                        L"{6528755F-78BD-48d9-A737-080B2B1B46E2}");
    HANDLE request = CreateEventW(nullptr, TRUE, FALSE, L"{7515DF24-AA3E-4764-A7E5-3EA673ACD8B3}");
    HANDLE channel = CreateMutexW(nullptr, FALSE, L"{257E54AA-1F9E-4833-AF6E-5A2088B20131}");
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view || !request || !channel) return 1;
    WaitForSingleObject(channel, INFINITE);
    memset(view, 0, 1024);
    memcpy(view, L"BT", 3 * sizeof(wchar_t));
    SetEvent(request);
    ReleaseMutex(channel);
    return 0;
}
