// The floor plus the system libraries a start that hands its command over loads
// beyond it: the hashing library of the integrity check (which brings the
// security library that the driver library, the registry and the impersonation
// need as well) and the MD5 library of the configuration store. It loads them
// and ends.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    bool ok = LoadLibraryW(L"bcrypt.dll") != nullptr;
    ok = LoadLibraryW(L"Cryptdll.dll") != nullptr && ok;
    return ok ? 0 : 1;
}
