// The floor for start-up benchmarks: a Windows program that does nothing,
// built with the same flags as the program.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
