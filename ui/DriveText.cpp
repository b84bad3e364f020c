/*
 * Builds display names for drives: DriveLabel puts DriveLetterText's "(E:)" before ImageFileName's
 * result, or gives the name alone when the letter is zero.
 */
#include "ui/DriveText.h"

#include "base/Path.h"

std::wstring ImageFileName(const std::wstring& path) {
    std::wstring name = path;
    if (!FileNamePart(name)) name.clear();
    return name;
}

std::wstring DriveLetterText(char letter) {
    return std::wstring(L"(") + wchar_t(static_cast<unsigned char>(letter)) + L":)";
}

std::wstring DriveLabel(const DriveRecord& drive) {
    const std::wstring name = ImageFileName(drive.imagePath);
    return drive.letter ? DriveLetterText(drive.letter) + name : name;
}
