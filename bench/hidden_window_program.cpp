// The floor for the resident's memory: a Windows program that creates one
// hidden window and runs a message loop, built with the same flags as the
// program. It runs until it is ended from outside.
//
// An argument N starts N threads as well that only wait, as the resident's
// listener and taker do: under Wine each thread costs about a megabyte of its
// own, and the benchmark shows that part of the difference apart. A second
// argument "tray" makes it a bare tray program too: a notification icon and an
// image list of two icons, what any program in the tray with a drawn menu has
// to load (the shell's and the common controls' libraries).
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <cwchar>

namespace {
DWORD WINAPI Idle(void*) {
    Sleep(INFINITE);
    return 0;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR args, int) {
    const int threads = args ? _wtoi(args) : 0;
    for (int i = 0; i < threads; ++i)
        if (!CreateThread(nullptr, 64 * 1024, Idle, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)) return 1;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    const bool tray = args && std::wcsstr(args, L"tray");
    wc.lpszClassName = tray      ? L"DravikBenchHiddenWindowTray"
                       : threads ? L"DravikBenchHiddenWindowThreads"
                                 : L"DravikBenchHiddenWindow";
    if (!RegisterClassW(&wc)) return 1;
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    if (tray) {
        // Loaded here, not imported: the plain floors must not carry them.
        using NotifyFn = BOOL(WINAPI*)(DWORD, NOTIFYICONDATAW*);
        using CreateFn = HIMAGELIST(WINAPI*)(int, int, UINT, int, int);
        using ReplaceFn = int(WINAPI*)(HIMAGELIST, int, HICON);
        auto notify = reinterpret_cast<NotifyFn>(
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"shell32.dll"), "Shell_NotifyIconW")));
        HMODULE comctl = LoadLibraryW(L"comctl32.dll");
        auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "ImageList_Create")));
        auto replace =
            reinterpret_cast<ReplaceFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "ImageList_ReplaceIcon")));
        if (!notify || !create || !replace) return 1;
        NOTIFYICONDATAW data = {};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uFlags = NIF_ICON;
        data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        notify(NIM_ADD, &data);
        HIMAGELIST list = create(16, 16, ILC_COLOR32 | ILC_MASK, 10, 10);
        replace(list, -1, data.hIcon);  // what ImageList_AddIcon does
        replace(list, -1, data.hIcon);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
