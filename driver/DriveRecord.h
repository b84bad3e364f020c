#pragma once

#include <cstdint>
#include <string>

// One virtual drive. The image path identifies a drive across refreshes; the
// number is only its position, renumbered 0, 1, 2, ... by every refresh.
struct DriveRecord {
    int32_t number = 0;
    char letter = 0;  // 0: the drive has no letter
    std::wstring imagePath;
    std::wstring secondText;  // filled by the driver library; carried along unread
};
