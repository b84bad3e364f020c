#include <windows.h>

// Entry point of DravikCD.exe. The start-up order lives in the application core;
// this skeleton only proves the build and the run command.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return 0;
}
