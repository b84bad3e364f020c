#pragma once

#include <string>
#include <vector>
#include <windows.h>
#include "driver/DriveRecord.h"

// The one wrapper of the driver library: all eight exports are called through
// it. Every export is looked up by name at the moment of the call; the operator
// adds its own codes in front of the library.
class DravikCDOperator {
public:
    enum : int {
        kOk = 0,
        kEmptyPath = 1,
        kAlreadyMounted = 256,
        kNotMounted = 257,
        kExportMissing = 4096,
    };

    explicit DravikCDOperator(HMODULE library) : library_(library) {}

    int CheckDiskConnected(const std::wstring& imagePath) const;
    int LoadCDImage(const std::wstring& imagePath, char letter, bool flag, bool persistent) const;
    int UnLoadCDImage(const std::wstring& imagePath) const;
    int GetVirtualDiskList(std::vector<DriveRecord>& drives) const;
    int GetImageFormatType(const std::wstring& imagePath) const;

    // The bus and its installation: the library's own codes (DriverAbi.h),
    // kExportMissing when the export is absent.
    int CheckVirtualBus() const;
    int InstallDriver(const std::wstring& directory) const;  // passes (directory, 1, 0)
    int UninstallDriver() const;

    HMODULE library() const { return library_; }

private:
    HMODULE library_;
};
