// The emulated driver library: the eight exports the program calls, and the
// emulation's own controls (DravikEmu*) for tests and developers. Which of
// them a build exports is decided by its .def file.
#include <windows.h>
#include <string>
#include <vector>
#include "DriveState.h"
#include "ImageFormat.h"
#include "driver/DriverAbi.h"

namespace {

constexpr size_t kMaxDrives = 26;

bool Empty(const wchar_t* path) { return !path || !*path; }

int FindDrive(const std::vector<EmuDrive>& drives, const std::wstring& path) {
    for (size_t i = 0; i < drives.size(); ++i)
        if (SameImage(drives[i].imagePath, path)) return static_cast<int>(i);
    return -1;
}

bool LetterFree(wchar_t letter, const std::vector<EmuDrive>& drives) {
    if (GetLogicalDrives() & (1u << (letter - L'A'))) return false;
    for (const auto& d : drives)
        if (d.letter == letter) return false;
    return true;
}

bool BusReady() {
    DWORD code = 0;
    if (ReadBusFault(code)) return code == DK_BUS_INSTALLED;
    return ReadBusState() == DK_BUS_INSTALLED;
}

}  // namespace

extern "C" {

int CheckDiskConnected(const wchar_t* imagePath) {
    if (Empty(imagePath)) return DK_EMU_INVALID_ARGUMENT;
    StateLock lock;
    std::vector<EmuDrive> drives;
    if (!lock.locked() || !ReadDrives(drives)) return DK_EMU_STATE_UNAVAILABLE;
    return FindDrive(drives, imagePath) >= 0 ? DK_EMU_OK : DK_EMU_NOT_MOUNTED;
}

int LoadCDImage(const wchar_t* imagePath, int letter, int /*flag*/, int persistent) {
    if (Empty(imagePath)) return DK_EMU_INVALID_ARGUMENT;
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    if (letter != 0 && (letter < 'A' || letter > 'Z')) return DK_EMU_INVALID_ARGUMENT;

    StateLock lock;
    std::vector<EmuDrive> drives;
    if (!lock.locked() || !ReadDrives(drives)) return DK_EMU_STATE_UNAVAILABLE;
    if (!BusReady()) return DK_EMU_BUS_NOT_READY;
    std::wstring path = FullImagePath(imagePath);
    if (FindDrive(drives, path) >= 0) return DK_EMU_ALREADY_MOUNTED;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return DK_EMU_FILE_NOT_FOUND;
    if (drives.size() >= kMaxDrives) return DK_EMU_TOO_MANY_DRIVES;
    std::wstring formatName;
    int format = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? DK_FORMAT_UNKNOWN : DetectImageFormat(path, &formatName);
    if (format == DK_FORMAT_UNKNOWN) return DK_EMU_BAD_IMAGE;

    wchar_t chosen = 0;
    if (letter != 0) {
        if (!LetterFree(static_cast<wchar_t>(letter), drives)) return DK_EMU_LETTER_TAKEN;
        chosen = static_cast<wchar_t>(letter);
    } else {
        for (wchar_t l = L'Z'; l >= L'A' && !chosen; --l)
            if (LetterFree(l, drives)) chosen = l;
        if (!chosen) return DK_EMU_NO_FREE_LETTER;
    }
    EmuDrive d;
    d.letter = chosen;
    d.persistent = persistent != 0;
    d.format = format;
    d.imagePath = path;
    drives.push_back(d);
    return WriteDrives(drives) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

int UnLoadCDImage(const wchar_t* imagePath) {
    if (Empty(imagePath)) return DK_EMU_INVALID_ARGUMENT;
    StateLock lock;
    std::vector<EmuDrive> drives;
    if (!lock.locked() || !ReadDrives(drives)) return DK_EMU_STATE_UNAVAILABLE;
    int i = FindDrive(drives, imagePath);
    if (i < 0) return DK_EMU_NOT_MOUNTED;
    if (UnloadFaultFor(imagePath)) return DK_EMU_UNLOAD_FAULT;
    drives.erase(drives.begin() + i);
    return WriteDrives(drives) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

int GetVirtualDiskList(int /*reserved*/, DkDriveListSink* sink) {
    if (!sink || sink->size < sizeof(DkDriveListSink) || !sink->add) return DK_EMU_INVALID_ARGUMENT;
    std::vector<EmuDrive> drives;
    {
        StateLock lock;
        if (!lock.locked() || !ReadDrives(drives)) return DK_EMU_STATE_UNAVAILABLE;
    }
    // The callback runs outside the lock: it is the caller's code.
    int number = 0;
    for (const auto& d : drives) {
        std::wstring name;
        switch (d.format) {
        case DK_FORMAT_DATA:
            name = L"ISO 9660/UDF";
            break;
        case DK_FORMAT_RAW_ISO:
            name = L"ISO 9660 (raw 2352)";
            break;
        case DK_FORMAT_CUE:
            name = L"CUE/BIN";
            break;
        case DK_FORMAT_CLONECD:
            name = L"CloneCD";
            break;
        case DK_FORMAT_MDS:
            name = L"Media Descriptor";
            break;
        case DK_FORMAT_NRG:
            name = L"Nero";
            break;
        case DK_FORMAT_RAW:
            name = L"Raw";
            break;
        default:
            name = L"Unknown";
            break;
        }
        if (sink->add(sink->context, number++, d.letter, d.imagePath.c_str(), name.c_str()) != 0) break;
    }
    return DK_EMU_OK;
}

int GetImageFormatType(const wchar_t* imagePath) {
    if (Empty(imagePath)) return DK_FORMAT_UNKNOWN;
    return DetectImageFormat(imagePath);
}

int CheckVirtualBus(void) {
    StateLock lock;
    if (!lock.locked()) return DK_BUS_DAMAGED;
    DWORD code = 0;
    if (ReadBusFault(code)) return static_cast<int>(code);
    return static_cast<int>(ReadBusState());
}

int InstallDriver(const wchar_t* directory, int /*a*/, int /*b*/) {
    if (Empty(directory)) return DK_EMU_INVALID_ARGUMENT;
    DWORD attributes = GetFileAttributesW(directory);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DK_EMU_PATH_NOT_FOUND;
    StateLock lock;
    if (!lock.locked()) return DK_EMU_STATE_UNAVAILABLE;
    DWORD fault = 0;
    if (ReadInstallFault(fault)) return static_cast<int>(fault);
    return WriteBusState(DK_BUS_INSTALLED) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

int UninstallDriver(void) {
    StateLock lock;
    if (!lock.locked()) return DK_EMU_STATE_UNAVAILABLE;
    return WriteDrives({}) && WriteBusState(DK_BUS_NOT_INSTALLED) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

// --- Controls of the emulation (never called by the program) ---

// Forgets every drive, every fault, and puts the bus back to installed.
int DravikEmuReset(void) {
    StateLock lock;
    if (!lock.locked()) return DK_EMU_STATE_UNAVAILABLE;
    return ClearAllState() ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

// The stand-in for a restart of the system: non-persistent drives go.
int DravikEmuRestart(void) {
    StateLock lock;
    std::vector<EmuDrive> drives, kept;
    if (!lock.locked() || !ReadDrives(drives)) return DK_EMU_STATE_UNAVAILABLE;
    for (const auto& d : drives)
        if (d.persistent) kept.push_back(d);
    return WriteDrives(kept) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

// Makes CheckVirtualBus answer code (and mounts fail unless it is 0); a
// negative code removes the fault.
int DravikEmuSetBusFault(int code) {
    StateLock lock;
    if (!lock.locked()) return DK_EMU_STATE_UNAVAILABLE;
    DWORD value = static_cast<DWORD>(code);
    return SetBusFault(code < 0 ? nullptr : &value) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

// Makes InstallDriver answer code and leave the bus as it is (an installer's
// failing step); a negative code removes the fault.
int DravikEmuSetInstallFault(int code) {
    StateLock lock;
    if (!lock.locked()) return DK_EMU_STATE_UNAVAILABLE;
    DWORD value = static_cast<DWORD>(code);
    return SetInstallFault(code < 0 ? nullptr : &value) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

// Makes UnLoadCDImage of that image fail (on = 1) or work again (on = 0);
// a null or empty path with on = 0 removes every unload fault.
int DravikEmuSetUnloadFault(const wchar_t* imagePath, int on) {
    if (Empty(imagePath) && on) return DK_EMU_INVALID_ARGUMENT;
    StateLock lock;
    if (!lock.locked()) return DK_EMU_STATE_UNAVAILABLE;
    return SetUnloadFault(imagePath ? imagePath : L"", on != 0) ? DK_EMU_OK : DK_EMU_STATE_UNAVAILABLE;
}

}  // extern "C"
