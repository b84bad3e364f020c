#pragma once

#include <string>

// Recognises a disc image by its content (never by its name). Returns a
// DK_FORMAT_* value of driver/DriverAbi.h, DK_FORMAT_UNKNOWN when the file
// cannot be read or is nothing we know. name receives a short format name.
int DetectImageFormat(const std::wstring& path, std::wstring* name = nullptr);
