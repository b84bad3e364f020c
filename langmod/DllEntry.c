/* Language modules hold only resources; this entry point lets the system load
   one as an ordinary library too (it does nothing and always agrees). */
#include <windows.h>

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
