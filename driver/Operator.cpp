/*
 * Wraps the driver library's exports: each method looks its export up by name through GetExport on
 * every call, and all but GetImageFormatType answer kExportMissing when it is absent. LoadCDImage
 * and UnLoadCDImage first ask CheckDiskConnected, where 0 means mounted, and can answer their own
 * codes before the library runs. GetVirtualDiskList hands the library a sink whose AddDrive
 * callback appends to the caller's vector through a DriveListing.
 */
#include "driver/Operator.h"

#include "base/Module.h"
#include "driver/DriverAbi.h"

namespace {

// What the library's listing fills, and whether a record could not be kept.
struct DriveListing {
    // The caller's vector, filled in place; the listing does not own it.
    std::vector<DriveRecord>* drives;
    bool failed = false;
};

// Called from inside the library: nothing may unwind through its frames, so
// running out of memory stops the listing and fails it instead.
int AddDrive(void* context, int32_t number, int32_t letter, const wchar_t* imagePath, const wchar_t* secondText) {
    auto* listing = static_cast<DriveListing*>(context);
    try {
        DriveRecord record;
        record.number = number;
        // Letters outside 1 to 127 become 0: 68 stays as 'D', while 0 or 200 both give 0.
        record.letter = (letter > 0 && letter < 128) ? static_cast<char>(letter) : 0;
        // Null texts from the library become empty strings.
        record.imagePath = imagePath ? imagePath : L"";
        record.secondText = secondText ? secondText : L"";
        listing->drives->push_back(std::move(record));
        return 0;
    } catch (...) {
        listing->failed = true;
        return 1;
    }
}

}  // namespace

int DravikCDOperator::CheckDiskConnected(const std::wstring& imagePath) const {
    if (imagePath.empty()) return kEmptyPath;
    auto fn = GetExport<DkCheckDiskConnectedFn>(library_, "CheckDiskConnected");
    if (!fn) return kExportMissing;
    return fn(imagePath.c_str());
}

int DravikCDOperator::LoadCDImage(const std::wstring& imagePath, char letter, bool flag, bool persistent) const {
    if (imagePath.empty()) return kEmptyPath;
    auto fn = GetExport<DkLoadCDImageFn>(library_, "LoadCDImage");
    if (!fn) return kExportMissing;
    // A library without CheckDiskConnected answers kExportMissing here, which is not 0, so the
    // load still goes ahead.
    if (CheckDiskConnected(imagePath) == 0) return kAlreadyMounted;
    return fn(imagePath.c_str(), static_cast<unsigned char>(letter), flag ? 1 : 0, persistent ? 1 : 0);
}

int DravikCDOperator::UnLoadCDImage(const std::wstring& imagePath) const {
    if (imagePath.empty()) return kEmptyPath;
    auto fn = GetExport<DkUnLoadCDImageFn>(library_, "UnLoadCDImage");
    if (!fn) return kExportMissing;
    // A library without CheckDiskConnected cannot tell; let the unload decide.
    int connected = CheckDiskConnected(imagePath);
    // So 0 (mounted) and kExportMissing both reach the unload; any other answer, such as 1, gives
    // kNotMounted.
    if (connected != 0 && connected != kExportMissing) return kNotMounted;
    // Every nonzero library answer becomes 1.
    return fn(imagePath.c_str()) == 0 ? kOk : 1;
}

int DravikCDOperator::GetVirtualDiskList(std::vector<DriveRecord>& drives) const {
    auto fn = GetExport<DkGetVirtualDiskListFn>(library_, "GetVirtualDiskList");
    if (!fn) return kExportMissing;
    // After a failure the vector keeps the records added before it.
    drives.clear();
    DriveListing listing{&drives};
    DkDriveListSink sink{sizeof(DkDriveListSink), &listing, &AddDrive};
    // Both must hold: the library answering 0 does not hide a record AddDrive could not keep.
    return fn(0, &sink) == 0 && !listing.failed ? kOk : 1;
}

int DravikCDOperator::GetImageFormatType(const std::wstring& imagePath) const {
    auto fn = GetExport<DkGetImageFormatTypeFn>(library_, "GetImageFormatType");
    if (!fn) return 0;  // callers treat an unknown type like a missing export
    return fn(imagePath.c_str());
}

int DravikCDOperator::CheckVirtualBus() const {
    auto fn = GetExport<DkCheckVirtualBusFn>(library_, "CheckVirtualBus");
    return fn ? fn() : kExportMissing;
}

int DravikCDOperator::InstallDriver(const std::wstring& directory) const {
    auto fn = GetExport<DkInstallDriverFn>(library_, "InstallDriver");
    return fn ? fn(directory.c_str(), 1, 0) : kExportMissing;
}

int DravikCDOperator::UninstallDriver() const {
    auto fn = GetExport<DkUninstallDriverFn>(library_, "UninstallDriver");
    return fn ? fn() : kExportMissing;
}
