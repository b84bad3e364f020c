#pragma once
// How a drive is named wherever the user picks one (the menus, the drive
// selection): its letter as "(E:)" and the file name of its image.
#include <string>
#include "driver/DriveRecord.h"

// The file-name part of an image path: what follows the last separator of its
// full path; empty when the full path can't be formed (or is longer than 519
// characters).
std::wstring ImageFileName(const std::wstring& path);

// "(E:)" for a drive letter; letters are plain ASCII.
std::wstring DriveLetterText(char letter);

// "(E:)disc.iso" for a drive with a letter, else the bare file name.
std::wstring DriveLabel(const DriveRecord& drive);
