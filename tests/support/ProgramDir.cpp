/*
 * Fills the object's temporary directory with copies taken from from_, and ok_ turns false once
 * any copy, folder creation or search fails.
 */
#include "ProgramDir.h"

#include <windows.h>

namespace dktest {

ProgramDir::ProgramDir(unsigned what, const std::wstring& from) : from_(from) {
    Copy(L"DravikCD.exe");
    if (what & kLibrary) Copy(L"DravikCD.dll");
    if (what & kArchiver) Copy(L"Dravik.exe");
    if (what & kLanguages) {
        // The lang folder must exist before its modules can be copied into it.
        ok_ = CreateDirectoryW((dir_ / L"lang").c_str(), nullptr) && ok_;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((from_ + L"lang\\*.dll").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            ok_ = false;
            return;
        }
        // Each module matching lang\*.dll keeps the same relative name in the copy.
        do Copy(std::wstring(L"lang\\") + found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

void ProgramDir::Copy(const std::wstring& name) {
    ok_ = CopyFileW((from_ + name).c_str(), (dir_ / name).c_str(), FALSE) && ok_;
}

}  // namespace dktest
