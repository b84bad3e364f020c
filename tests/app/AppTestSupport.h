#pragma once
// Helpers shared by the application tests: small real image files and
// bounded waiting. The emulated driver library: Emulation.h.
#include <string>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Emulation.h"
#include "TestImages.h"

namespace apptest {

// A small ISO 9660 image the emulated driver recognises.
inline bool MakeIsoImage(const std::wstring& path) { return dktest::WriteBytes(path, testimages::Iso9660()); }

// A file no driver recognises as an image.
inline bool MakeJunkFile(const std::wstring& path) { return dktest::WriteBytes(path, testimages::Garbage(40000)); }

// Waits up to timeoutMs for a condition, checking every 50 ms.
template <class Condition>
bool WaitFor(Condition condition, DWORD timeoutMs = 20000) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(50);
    }
}

}  // namespace apptest
