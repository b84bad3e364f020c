#pragma once

#include <cstdint>
#include <windows.h>

// The owner-drawn menu renderer: every popup shown by one window gets icons,
// a flat selection and etched separators. Icons are registered in two
// process-wide tables, by command id and by popup handle.
namespace KvMenuImpls {

// new KvMenuImpl(window): renders every popup of that window, frees itself at
// WM_NCDESTROY.
class KvMenuImpl {
public:
    explicit KvMenuImpl(HWND window);
};

void SetCommandIcon(HICON icon, int32_t commandId);  // first registration seeds image 0
void SetPopupIcon(HICON icon, HMENU popup);
void ClearPopupIcons();

}  // namespace KvMenuImpls
