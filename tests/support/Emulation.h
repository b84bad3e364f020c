#pragma once
// The emulated driver library as the tests reach it: its eight exports and its
// controls (DravikEmuReset, ...), called by name on a library this process
// loaded. One wrapper for every test that talks to the library directly.
#include <string>
#include <utility>
#include <windows.h>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "base/Module.h"
#include "driver/DriverAbi.h"

namespace dktest {

// The library the build ships, and the builds of it that lack one export.
inline std::wstring ShippedLibrary() { return std::wstring(DK_RUN_DIR) + L"DravikCD.dll"; }
inline std::wstring LibraryWithout(const std::wstring& exportName) {
    return std::wstring(DK_EMU_VARIANT_DIR) + L"no-" + exportName + L"\\DravikCD.dll";
}
inline std::wstring LibraryWithout(const char* exportName) {
    const std::string name(exportName);
    return LibraryWithout(std::wstring(name.begin(), name.end()));
}

class EmuLibrary {
public:
    static constexpr int kMissing = -1;  // what a call of an absent export answers

    // Loads the library at path (the shipped one by default) and frees it again.
    explicit EmuLibrary(const std::wstring& path = ShippedLibrary())
        : module_(LoadLibraryW(path.c_str())), owned_(true) {}
    // Uses a library that stays loaded by someone else (the program's own).
    explicit EmuLibrary(HMODULE borrowed) : module_(borrowed) {}
    ~EmuLibrary() {
        if (owned_ && module_) FreeLibrary(module_);
    }
    EmuLibrary(EmuLibrary&& other) noexcept
        : module_(std::exchange(other.module_, nullptr)), owned_(std::exchange(other.owned_, false)) {}
    EmuLibrary& operator=(EmuLibrary&& other) noexcept {
        std::swap(module_, other.module_);
        std::swap(owned_, other.owned_);
        return *this;
    }

    HMODULE handle() const { return module_; }
    bool loaded() const { return module_ != nullptr; }

    // An export by name, null when the library lacks it.
    template <class Fn>
    Fn Export(const char* name) const {
        return GetExport<Fn>(module_, name);
    }
    // An export without arguments; kMissing when the library lacks it.
    int Call(const char* name) const {
        auto fn = Export<int (*)()>(name);
        return fn ? fn() : kMissing;
    }

    // The controls: forget every drive and fault; drop the non-persistent
    // drives as a restart would; make CheckVirtualBus, or InstallDriver,
    // answer code (negative clears it); make unloading one image fail.
    bool Reset() const { return Required<int (*)()>("DravikEmuReset") == 0; }
    bool Restart() const { return Required<int (*)()>("DravikEmuRestart") == 0; }
    bool SetBusFault(int code) const { return Required<int (*)(int)>("DravikEmuSetBusFault", code) == 0; }
    bool SetInstallFault(int code) const { return Required<int (*)(int)>("DravikEmuSetInstallFault", code) == 0; }
    bool SetUnloadFault(const std::wstring& image, bool on) const {
        return Required<int (*)(const wchar_t*, int)>("DravikEmuSetUnloadFault", image.c_str(), on ? 1 : 0) == 0;
    }

    // The plain exports.
    int Bus() const { return Required<DkCheckVirtualBusFn>("CheckVirtualBus"); }
    bool IsMounted(const std::wstring& image) const {
        return Required<DkCheckDiskConnectedFn>("CheckDiskConnected", image.c_str()) == 0;
    }
    int Load(const std::wstring& image, char letter = 0, bool persistent = true) const {
        return Required<DkLoadCDImageFn>("LoadCDImage", image.c_str(), int(letter), 0, persistent ? 1 : 0);
    }
    int Unload(const std::wstring& image) const { return Required<DkUnLoadCDImageFn>("UnLoadCDImage", image.c_str()); }

private:
    // A call the test relies on: a missing export fails the test.
    template <class Fn, class... Args>
    int Required(const char* name, Args... args) const {
        Fn fn = Export<Fn>(name);
        if (!fn) {
            ADD_FAILURE() << "the emulated driver library lacks " << name;
            return kMissing;
        }
        return fn(args...);
    }

    HMODULE module_ = nullptr;
    bool owned_ = false;
};

}  // namespace dktest
