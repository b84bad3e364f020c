// dravikemu.exe: the control of the emulated driver library for developers.
//   dravikemu list                 the virtual drives, in mount order
//   dravikemu mount PATH [LETTER] [persistent]
//   dravikemu unmount PATH
//   dravikemu restart              drop non-persistent drives (as a restart would)
//   dravikemu reset                forget drives and faults; bus installed
//   dravikemu bus                  what CheckVirtualBus answers (0 installed)
//   dravikemu bus-fault CODE|clear CheckVirtualBus answers CODE
//   dravikemu fail-install CODE|clear  InstallDriver answers CODE
//   dravikemu fail-unload PATH|clear
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include "driver/DriverAbi.h"

extern "C" {
int LoadCDImage(const wchar_t*, int, int, int);
int UnLoadCDImage(const wchar_t*);
int CheckVirtualBus(void);
int GetVirtualDiskList(int, DkDriveListSink*);
int DravikEmuReset(void);
int DravikEmuRestart(void);
int DravikEmuSetBusFault(int);
int DravikEmuSetInstallFault(int);
int DravikEmuSetUnloadFault(const wchar_t*, int);
}

namespace {

int PrintDrive(void*, int32_t number, int32_t letter, const wchar_t* path, const wchar_t* text) {
    wprintf(L"%d %lc: %ls [%ls]\n", number, letter ? static_cast<wchar_t>(letter) : L'-', path, text);
    return 0;
}

int Usage() {
    fwprintf(stderr,
             L"usage: dravikemu list | mount PATH [LETTER] [persistent] | unmount PATH | restart | reset |"
             L" bus | bus-fault CODE|clear | fail-install CODE|clear | fail-unload PATH|clear\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage();
    std::wstring command = argv[1];
    int code;
    if (command == L"list") {
        DkDriveListSink sink{sizeof(sink), nullptr, &PrintDrive};
        code = GetVirtualDiskList(0, &sink);
    } else if (command == L"mount" && argc >= 3) {
        int letter = argc >= 4 && argv[3][0] != L'0' ? argv[3][0] : 0;
        code = LoadCDImage(argv[2], letter, 0, argc >= 5 && std::wstring(argv[4]) == L"persistent");
    } else if (command == L"unmount" && argc >= 3) {
        code = UnLoadCDImage(argv[2]);
    } else if (command == L"restart") {
        code = DravikEmuRestart();
    } else if (command == L"reset") {
        code = DravikEmuReset();
    } else if (command == L"bus") {
        wprintf(L"%d\n", CheckVirtualBus());
        code = 0;
    } else if (command == L"bus-fault" && argc >= 3) {
        code = DravikEmuSetBusFault(std::wstring(argv[2]) == L"clear" ? -1 : _wtoi(argv[2]));
    } else if (command == L"fail-install" && argc >= 3) {
        code = DravikEmuSetInstallFault(std::wstring(argv[2]) == L"clear" ? -1 : _wtoi(argv[2]));
    } else if (command == L"fail-unload" && argc >= 3) {
        bool clear = std::wstring(argv[2]) == L"clear";
        code = DravikEmuSetUnloadFault(clear ? L"" : argv[2], clear ? 0 : 1);
    } else {
        return Usage();
    }
    if (code != 0) fwprintf(stderr, L"dravikemu: %ls failed with code %d\n", command.c_str(), code);
    return code;
}
