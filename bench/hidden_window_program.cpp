// The floor for the resident's memory: a Windows program that creates one
// hidden window and runs a message loop, built with the same flags as the
// program. It runs until it is ended from outside.
//
// An argument N starts N threads as well that only wait, as the resident's
// listener and taker do: under Wine each thread costs about a megabyte of its
// own, and the benchmark shows that part of the difference apart.
#include <windows.h>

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
    wc.lpszClassName = threads ? L"DravikBenchHiddenWindowThreads" : L"DravikBenchHiddenWindow";
    if (!RegisterClassW(&wc)) return 1;
    if (!CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, nullptr, nullptr, instance, nullptr))
        return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
