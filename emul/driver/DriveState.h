#pragma once

#include <windows.h>
#include <string>
#include <vector>

// The emulated drives, shared by every process of the user: a named mutex
// around a small store in the user's registry hive,
//   HKCU\Software\DravikEmu            "Drives" (REG_MULTI_SZ, mount order),
//                                      "Bus" (REG_DWORD: 0, 103 or 104)
//   HKCU\Software\DravikEmu\Faults     "BusCode", "InstallCode" (REG_DWORD), "FailUnload" (REG_MULTI_SZ)
// Each "Drives" entry reads  letter|persistent|format|image path.

struct EmuDrive {
    wchar_t letter = 0;
    bool persistent = false;
    int format = 0;
    std::wstring imagePath;
};

// Holds the state mutex for its lifetime; locked() is false after a timeout.
class StateLock {
public:
    StateLock();
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    bool locked() const { return locked_; }

private:
    HANDLE mutex_ = nullptr;
    bool locked_ = false;
};

// All of these expect the StateLock held.
bool ReadDrives(std::vector<EmuDrive>& drives);
bool WriteDrives(const std::vector<EmuDrive>& drives);
DWORD ReadBusState();  // 0 when never set: a fresh user has the bus installed
bool WriteBusState(DWORD state);
bool ReadBusFault(DWORD& code);           // false when no fault is set
bool SetBusFault(const DWORD* code);      // null clears it
bool ReadInstallFault(DWORD& code);       // false when no fault is set
bool SetInstallFault(const DWORD* code);  // null clears it
bool UnloadFaultFor(const std::wstring& imagePath);
bool SetUnloadFault(const std::wstring& imagePath, bool on);  // empty path + off clears all
bool ClearAllState();

// Paths of the same image compare equal whatever their case or form.
std::wstring FullImagePath(const std::wstring& path);
bool SameImage(const std::wstring& a, const std::wstring& b);
