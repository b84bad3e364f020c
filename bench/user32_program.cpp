// The floor plus what the window manager's library costs a start: a program
// that only registers a window message (as every start of the tray program
// does when it constructs its tray object).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RegisterWindowMessageW(L"TaskbarCreated") ? 0 : 1; }
