#pragma once

#include <string>
#include <vector>
#include <windows.h>
#include "driver/DriveRecord.h"

// Wrapper of the driver library. Every export is looked up by name at the
// moment of the call; the operator adds its own codes in front of the library.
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

    HMODULE library() const { return library_; }

private:
    HMODULE library_;
};
