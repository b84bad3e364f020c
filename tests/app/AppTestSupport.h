#pragma once
// Helpers shared by the application tests: small real image files, the
// emulated driver library's own controls, and bounded waiting.
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/Module.h"
#include "driver/DriverAbi.h"

namespace apptest {

// A minimal ISO 9660 image: empty system area, a primary volume descriptor
// describing the whole file, and the set terminator.
inline bool MakeIsoImage(const std::wstring& path) {
    const size_t sector = 2048, sectors = 18;
    std::vector<uint8_t> image(sector * sectors, 0);
    uint8_t* pvd = &image[16 * sector];
    pvd[0] = 1;
    memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    pvd[80] = uint8_t(sectors);  // volume space size, little-endian half
    pvd[128] = uint8_t(sector & 0xFF);
    pvd[129] = uint8_t(sector >> 8);
    uint8_t* end = &image[17 * sector];
    end[0] = 0xFF;
    memcpy(end + 1, "CD001", 5);
    end[6] = 1;
    return dktest::WriteBytes(path, image);
}

// A file no driver recognises as an image.
inline bool MakeJunkFile(const std::wstring& path) {
    std::vector<uint8_t> junk(40000, 0x5A);
    return dktest::WriteBytes(path, junk);
}

// The emulated driver library's controls and plain exports, called on the
// library the test process loaded. A missing export fails the test.
class Emulation {
public:
    explicit Emulation(HMODULE library) : library_(library) {}

    bool Reset() const { return Call<int (*)()>("DravikEmuReset") == 0; }
    bool Restart() const { return Call<int (*)()>("DravikEmuRestart") == 0; }
    bool SetUnloadFault(const std::wstring& image, bool on) const {
        return Call<int (*)(const wchar_t*, int)>("DravikEmuSetUnloadFault", image.c_str(), on ? 1 : 0) == 0;
    }
    bool IsMounted(const std::wstring& image) const {
        return Call<DkCheckDiskConnectedFn>("CheckDiskConnected", image.c_str()) == 0;
    }
    int Load(const std::wstring& image, char letter = 0) const {
        return Call<DkLoadCDImageFn>("LoadCDImage", image.c_str(), int(letter), 0, 1);
    }
    int Unload(const std::wstring& image) const { return Call<DkUnLoadCDImageFn>("UnLoadCDImage", image.c_str()); }

private:
    static constexpr int kMissing = -1;

    template <class Fn, class... Args>
    int Call(const char* name, Args... args) const {
        Fn fn = GetExport<Fn>(library_, name);
        if (!fn) {
            ADD_FAILURE() << "the emulated driver library lacks " << name;
            return kMissing;
        }
        return fn(args...);
    }

    HMODULE library_;
};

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
