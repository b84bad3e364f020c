#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <windows.h>
#include "ui/Gdi.h"
#include "ui/WindowHook.h"

namespace KvMenuImpls {

// Colours of the menu look (red, green, blue).
constexpr COLORREF kItemBackground = RGB(249, 251, 253);
constexpr COLORREF kIconColumn = RGB(233, 238, 239);
constexpr COLORREF kSeparatorShadow = RGB(183, 195, 204);
constexpr COLORREF kSeparatorLight = RGB(255, 255, 255);
constexpr COLORREF kSelection = RGB(83, 174, 241);
constexpr COLORREF kSelectionFrame = RGB(69, 156, 220);
constexpr COLORREF kGreyText = RGB(128, 138, 145);
constexpr COLORREF kSelectedText = RGB(255, 255, 255);
constexpr COLORREF kText = RGB(0, 20, 35);

// Pixel sizes at 96 DPI; at other DPIs they scale (ScaleForDpi, ui/Dpi.h).
constexpr int kIconColumnWidth = 25;  // the light column behind the icons
constexpr int kIconSize = 16;         // the images' size at 96 DPI

// What an item's 32-bit item data carries from the preparation of its popup
// to its measurement: bits 0-7 the row height, bits 8-15 the widest shortcut
// (its low 8 bits), bits 16-31 the widest label, in pixels.
struct ItemMetrics {
    int height;
    int shortcut;
    int label;
};

constexpr ULONG_PTR PackItemData(const ItemMetrics& metrics) {
    return (ULONG_PTR(metrics.height) & 0xFF) | ((ULONG_PTR(metrics.shortcut) & 0xFF) << 8) |
           ((ULONG_PTR(metrics.label) & 0xFFFF) << 16);
}

constexpr ItemMetrics UnpackItemData(ULONG_PTR data) {
    return ItemMetrics{int(data & 0xFF), int((data >> 8) & 0xFF), int((data >> 16) & 0xFFFF)};
}

// Sent to the window instead of preparing a window (system) menu: wParam the menu,
// lParam the window-menu flag of WM_INITMENUPOPUP.
constexpr UINT kWindowMenuMessage = 0x491;

// Renders every popup menu shown by one window: a light icon column with the
// tables' icons, a flat blue selection, etched separators, check marks drawn as
// images. Each popup's items are turned into owner-drawn ones just before it
// opens (WM_INITMENUPOPUP), so menus are built with the ordinary menu functions.
//
// Sizes follow the DPI of the window's monitor, read as each popup is prepared:
// the fonts are the system's for that DPI, and the fixed pixels of the look
// (the icon column, the insets, the lines) are their 96-DPI sizes scaled.
//
// Create it with new for a window; it hooks the window through the subclass chain
// and deletes itself when the window gets WM_NCDESTROY. Given no window it stays
// inert (last error ERROR_INVALID_FUNCTION).
class KvMenuImpl : public KvWindowHookerProc {
public:
    explicit KvMenuImpl(HWND window);
    int OnHookMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    ~KvMenuImpl() override;

    bool attached() const { return hook_.window != nullptr; }

    // Converts the popup's items to owner-drawn ones (once; their texts are kept
    // here) and gives each its measurements in the item data (PackItemData):
    // the row height max(tmHeight + 2, icon size) + 4, the widest shortcut and
    // the widest label; separators get tmHeight / 2 + 2 (the fixed pixels
    // scaled). WM_INITMENUPOPUP does this.
    void PreparePopup(HMENU popup);
    // The DPI the last popup was prepared for, which its drawing follows.
    int dpi() const { return dpi_; }

private:
    void Measure(MEASUREITEMSTRUCT* item) const;
    void DrawItem(const DRAWITEMSTRUCT* item);
    std::wstring ItemText(UINT id, HMENU submenu) const;

    std::map<int32_t, std::wstring> commandTexts_;
    std::map<HMENU, std::wstring> popupTexts_;
    SubclassRecord hook_;
    int dpi_;
};

// The process-wide image tables, of one icon size (16x16 until it is set). The
// first registration into a table also makes its icon image 0, which for
// commands is the image of checked items: the tray registers its check mark
// first. A key keeps its first icon. The icon is copied; the caller keeps its
// handle.
//
// Another size empties both tables (the next registration seeds again): their
// images are all of one size, that of the scale the menus are drawn at.
void SetIconSize(int pixels);
int IconSize();
void SetCommandIcon(HICON icon, int32_t commandId);
// The icon must stay valid until the next ClearPopupIcons: an icon registered
// again for another popup is copied from its first image (the tray passes
// shared icons, valid for the life of the process).
void SetPopupIcon(HICON icon, HMENU popup);
// Empties the popup table (before a menu's popups are made anew).
void ClearPopupIcons();

// The image index recorded for a key, -1 when it has none.
int CommandIconIndex(int32_t commandId);
int PopupIconIndex(HMENU popup);
// The number of images in the command list (0 before the first registration).
int CommandImageCount();

}  // namespace KvMenuImpls
