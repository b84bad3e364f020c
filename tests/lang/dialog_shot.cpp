// Shows dialogs 501 and 502 of one language module side by side, filled as the
// program fills them, for a screenshot. Usage:
//   dialog_shot MODULE READY-FILE HOLD-MS
// Once both are painted it writes READY-FILE with one line per text that does not
// fit (nothing when all fit), keeps the dialogs up for HOLD-MS and ends.
#include <cstdio>
#include <cwchar>
#include <string>
#include <windows.h>

#include "DialogFit.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        fwprintf(stderr, L"usage: dialog_shot MODULE READY-FILE HOLD-MS\n");
        return 2;
    }
    HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        fwprintf(stderr, L"cannot load %ls\n", argv[1]);
        return 1;
    }
    HWND select = dialogfit::CreateFilledDialog(module, 501);
    HWND exitDialog = dialogfit::CreateFilledDialog(module, 502);
    if (!select || !exitDialog) {
        fwprintf(stderr, L"cannot create the dialogs\n");
        return 1;
    }
    RECT r;
    GetWindowRect(select, &r);
    SetWindowPos(select, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(exitDialog, nullptr, 16 + (r.right - r.left) + 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(select, SW_SHOWNOACTIVATE);
    ShowWindow(exitDialog, SW_SHOW);
    UpdateWindow(select);
    UpdateWindow(exitDialog);

    std::wstring report;
    for (HWND dialog : {select, exitDialog}) {
        for (const std::wstring& line : dialogfit::FindOverflows(dialog)) report += line + L"\r\n";
    }
    // UTF-8 so the script can print it.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, report.c_str(), int(report.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, report.c_str(), int(report.size()), utf8.data(), bytes, nullptr, nullptr);

    DWORD hold = DWORD(_wtoi(argv[3]));
    DWORD start = GetTickCount();
    bool written = false;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageW(select, &msg) && !IsDialogMessageW(exitDialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        DWORD elapsed = GetTickCount() - start;
        if (!written && elapsed > 300) {  // the first paints are done by now
            HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD done = 0;
            if (file != INVALID_HANDLE_VALUE) {
                WriteFile(file, utf8.data(), DWORD(utf8.size()), &done, nullptr);
                CloseHandle(file);
            }
            written = true;
        }
        if (elapsed > hold) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    if (IsWindow(select)) DestroyWindow(select);
    if (IsWindow(exitDialog)) DestroyWindow(exitDialog);
    FreeLibrary(module);
    return 0;
}
