#include "driver/Operator.h"

#include "driver/DriverAbi.h"

namespace {

template <typename Fn>
Fn Export(HMODULE library, const char* name) {
    if (!library)
        return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

int AddDrive(void* context, int32_t number, int32_t letter, const wchar_t* imagePath, const wchar_t* secondText) {
    auto* drives = static_cast<std::vector<DriveRecord>*>(context);
    DriveRecord record;
    record.number = number;
    record.letter = (letter > 0 && letter < 128) ? static_cast<char>(letter) : 0;
    record.imagePath = imagePath ? imagePath : L"";
    record.secondText = secondText ? secondText : L"";
    drives->push_back(std::move(record));
    return 0;
}

}  // namespace

int DravikCDOperator::CheckDiskConnected(const std::wstring& imagePath) const {
    if (imagePath.empty())
        return kEmptyPath;
    auto fn = Export<DkCheckDiskConnectedFn>(library_, "CheckDiskConnected");
    if (!fn)
        return kExportMissing;
    return fn(imagePath.c_str());
}

int DravikCDOperator::LoadCDImage(const std::wstring& imagePath, char letter, bool flag, bool persistent) const {
    if (imagePath.empty())
        return kEmptyPath;
    auto fn = Export<DkLoadCDImageFn>(library_, "LoadCDImage");
    if (!fn)
        return kExportMissing;
    if (CheckDiskConnected(imagePath) == 0)
        return kAlreadyMounted;
    return fn(imagePath.c_str(), static_cast<unsigned char>(letter), flag ? 1 : 0, persistent ? 1 : 0);
}

int DravikCDOperator::UnLoadCDImage(const std::wstring& imagePath) const {
    if (imagePath.empty())
        return kEmptyPath;
    auto fn = Export<DkUnLoadCDImageFn>(library_, "UnLoadCDImage");
    if (!fn)
        return kExportMissing;
    // A library without CheckDiskConnected cannot tell; let the unload decide.
    int connected = CheckDiskConnected(imagePath);
    if (connected != 0 && connected != kExportMissing)
        return kNotMounted;
    return fn(imagePath.c_str()) == 0 ? kOk : 1;
}

int DravikCDOperator::GetVirtualDiskList(std::vector<DriveRecord>& drives) const {
    auto fn = Export<DkGetVirtualDiskListFn>(library_, "GetVirtualDiskList");
    if (!fn)
        return kExportMissing;
    drives.clear();
    DkDriveListSink sink{sizeof(DkDriveListSink), &drives, &AddDrive};
    return fn(0, &sink) == 0 ? kOk : 1;
}

int DravikCDOperator::GetImageFormatType(const std::wstring& imagePath) const {
    auto fn = Export<DkGetImageFormatTypeFn>(library_, "GetImageFormatType");
    if (!fn)
        return 0;  // callers treat an unknown type like a missing export
    return fn(imagePath.c_str());
}
