#include "ui/MenuImpl.h"

#include <algorithm>
#include <commctrl.h>
#include <vector>
#include "base/CriticalSection.h"

KvFontDC::KvFontDC(HDC dc, const LOGFONTW& font) : dc_(dc), font_(CreateFontIndirectW(&font)) {
    if (dc_ && font_) previous_ = SelectObject(dc_, font_);
}

KvFontDC::~KvFontDC() {
    if (dc_ && previous_) SelectObject(dc_, previous_);
    if (font_) DeleteObject(font_);
}

namespace KvMenuImpls {

namespace {

// Appends an icon's image to the list; its index, -1 on failure. An icon of the
// list's size with a 32-bit colour bitmap goes in as that bitmap and its mask,
// which gives the same image: ImageList_AddIcon first makes a new copy of the
// icon (under Wine from its resource, where it has one), which costs a few
// milliseconds per icon there, more than the rest of a menu build. Other icons
// (another size, which the list would cut into several images; colour tables;
// masks only) take the long way.
int AppendIcon(HIMAGELIST list, HICON icon) {
    int index = -1;
    ICONINFO info = {};
    if (GetIconInfo(icon, &info)) {
        int cx = 0, cy = 0;
        BITMAP colour = {};
        if (info.hbmColor && ImageList_GetIconSize(list, &cx, &cy) &&
            GetObjectW(info.hbmColor, sizeof(colour), &colour) && colour.bmWidth == cx && colour.bmHeight == cy &&
            colour.bmBitsPixel == 32)
            index = ImageList_Add(list, info.hbmColor, info.hbmMask);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    return index >= 0 ? index : ImageList_AddIcon(list, icon);
}

// One image list with the index of each key's image in it.
template <typename Key>
struct IconTable {
    explicit IconTable(bool copies = false) : copiesRepeatedIcons(copies) {}

    HIMAGELIST list = nullptr;
    std::map<Key, int> indices;
    // Popups are made anew at every click, each with one of a few icons. Turning
    // an icon into an image costs a few milliseconds under Wine, copying an image
    // inside the list a few microseconds: an icon met again since the last clear
    // is appended as a copy of its first image. Only the popup table keeps this
    // (its callers pass shared icons, alive as long as the process), and only
    // until the next clear, so a handle value reused for another icon later can
    // never bring back an old picture.
    const bool copiesRepeatedIcons;
    std::map<HICON, int> firstImageOf;

    void Add(HICON icon, Key key) {
        if (!icon) return;
        if (!list) {
            list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 10, 10);
            if (!list) return;
            AppendIcon(list, icon);  // image 0: the first registration seeds it
        }
        if (indices.count(key)) return;  // a key keeps its first icon
        int index = copiesRepeatedIcons ? AppendCopy(icon) : -1;
        if (index < 0) index = AppendIcon(list, icon);
        if (index < 0) return;
        indices.emplace(key, index);
        if (copiesRepeatedIcons) firstImageOf.emplace(icon, index);
    }
    // The new last image, a copy of the one made from this icon; -1 when there is none.
    int AppendCopy(HICON icon) {
        auto it = firstImageOf.find(icon);
        if (it == firstImageOf.end()) return -1;
        const int index = ImageList_GetImageCount(list);
        if (!ImageList_SetImageCount(list, UINT(index + 1))) return -1;
        if (!ImageList_Copy(list, index, list, it->second, ILCF_MOVE)) {
            ImageList_SetImageCount(list, UINT(index));
            return -1;
        }
        return index;
    }
    void Clear() {
        if (list) ImageList_Remove(list, -1);
        indices.clear();
        firstImageOf.clear();
    }
    int Find(Key key) const {
        auto it = indices.find(key);
        return it == indices.end() ? -1 : it->second;
    }
    // An icon of the list; the caller destroys it. Null when it cannot be had.
    HICON Icon(int index) const { return list && index >= 0 ? ImageList_GetIcon(list, index, ILD_NORMAL) : nullptr; }
    SIZE IconSize() const {
        int cx = 0, cy = 0;
        if (!list || !ImageList_GetIconSize(list, &cx, &cy) || cx <= 0 || cy <= 0) return SIZE{16, 16};
        return SIZE{cx, cy};
    }
};

// Registration and drawing both run on the thread of the menus' window, but
// nothing stops another thread from registering: the tables take a lock.
KvCriticalSection g_tablesLock;
IconTable<int32_t> g_commandIcons;
IconTable<HMENU> g_popupIcons{true};

// Radio items and checked items show the image of these ids. Nobody registers
// them: the first look-up records them with image 0, the check mark.
constexpr int32_t kRadioPseudoId = -1;
constexpr int32_t kCheckedPseudoId = -2;

struct ItemParts {
    std::wstring label;
    std::wstring shortcut;
};

std::wstring Trim(const std::wstring& text) {
    const wchar_t* blanks = L" \r\t\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) return std::wstring();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// "Label\tShortcut", both trimmed.
ItemParts Split(const std::wstring& text) {
    size_t tab = text.find(L'\t');
    if (tab == std::wstring::npos) return ItemParts{Trim(text), std::wstring()};
    return ItemParts{Trim(text.substr(0, tab)), Trim(text.substr(tab + 1))};
}

int TextWidth(HDC dc, const std::wstring& text) {
    if (text.empty()) return 0;
    SIZE size = {};
    if (!GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size)) return 0;
    return size.cx;
}

void Fill(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void Fill(HDC dc, int x, int y, int cx, int cy, COLORREF colour) {
    RECT rect = {x, y, x + cx, y + cy};
    Fill(dc, rect, colour);
}

// A one-pixel raised or sunken frame: top and left edges in one colour, right and
// bottom in the other. Two pixels high it is an etched line.
void Frame3D(HDC dc, const RECT& rect, COLORREF topLeft, COLORREF bottomRight) {
    int cx = rect.right - rect.left, cy = rect.bottom - rect.top;
    Fill(dc, rect.left, rect.top, cx - 1, 1, topLeft);
    Fill(dc, rect.left, rect.top, 1, cy - 1, topLeft);
    Fill(dc, rect.right - 1, rect.top, 1, cy, bottomRight);
    Fill(dc, rect.left, rect.bottom - 1, cx, 1, bottomRight);
}

}  // namespace

void SetCommandIcon(HICON icon, int32_t commandId) {
    KvCriticalSectionLock lock(&g_tablesLock);
    g_commandIcons.Add(icon, commandId);
}

void SetPopupIcon(HICON icon, HMENU popup) {
    KvCriticalSectionLock lock(&g_tablesLock);
    g_popupIcons.Add(icon, popup);
}

void ClearPopupIcons() {
    KvCriticalSectionLock lock(&g_tablesLock);
    // The list stays (and is not seeded again): only its images go.
    g_popupIcons.Clear();
}

int CommandIconIndex(int32_t commandId) {
    KvCriticalSectionLock lock(&g_tablesLock);
    return g_commandIcons.Find(commandId);
}

int PopupIconIndex(HMENU popup) {
    KvCriticalSectionLock lock(&g_tablesLock);
    return g_popupIcons.Find(popup);
}

int CommandImageCount() {
    KvCriticalSectionLock lock(&g_tablesLock);
    return g_commandIcons.list ? ImageList_GetImageCount(g_commandIcons.list) : 0;
}

KvMenuImpl::KvMenuImpl(HWND window) {
    hook_.handler = this;
    if (IsWindow(window) && GetWindowLongPtrW(window, GWLP_WNDPROC) != 0 && Attach(&hook_, window)) return;
    SetLastError(ERROR_INVALID_FUNCTION);
}

KvMenuImpl::~KvMenuImpl() { Detach(&hook_); }

int KvMenuImpl::OnHookMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_NCDESTROY:
        Detach(&hook_);
        delete this;
        // Not swallowed: every other handler of the window must hear of its end too.
        return 1;
    case WM_INITMENUPOPUP:
        if (HIWORD(lParam) != 0) {
            SendMessageW(window, kWindowMenuMessage, wParam, HIWORD(lParam));
            return 0;
        }
        // The window fills or changes the popup first; then it is prepared as it will show.
        CallPrevious(&hook_);
        PreparePopup(reinterpret_cast<HMENU>(wParam));
        return 0;
    case WM_MEASUREITEM:
        if (wParam != 0) return 1;
        Measure(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return 0;
    case WM_DRAWITEM:
        if (wParam != 0) return 1;
        DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return 0;
    default:
        return 1;
    }
}

std::wstring KvMenuImpl::ItemText(UINT id, HMENU submenu) const {
    if (submenu) {
        auto it = popupTexts_.find(submenu);
        return it == popupTexts_.end() ? std::wstring() : it->second;
    }
    auto it = commandTexts_.find(static_cast<int32_t>(id));
    return it == commandTexts_.end() ? std::wstring() : it->second;
}

void KvMenuImpl::PreparePopup(HMENU popup) {
    HWND window = hook_.window;
    HDC dc = GetDC(window);
    if (!dc) return;
    {
        LOGFONTW iconFont = {};
        SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(iconFont), &iconFont, 0);
        KvFontDC font(dc, iconFont);
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        const int itemHeight = std::max<int>(metrics.tmHeight + 2, 16) + 4;
        const ULONG_PTR separatorData = static_cast<ULONG_PTR>(metrics.tmHeight / 2 + 2);

        std::vector<int> collected;
        int widestLabel = 0, widestShortcut = 0;
        const int count = GetMenuItemCount(popup);
        for (int i = 0; i < count; ++i) {
            wchar_t text[256] = {};
            MENUITEMINFOW info = {};
            info.cbSize = sizeof(info);
            info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
            info.dwTypeData = text;
            info.cch = ARRAYSIZE(text);
            if (!GetMenuItemInfoW(popup, i, TRUE, &info)) continue;
            const bool separator = (info.fType & MFT_SEPARATOR) != 0;
            if (!(info.fType & MFT_OWNERDRAW)) {
                MENUITEMINFOW change = {};
                change.cbSize = sizeof(change);
                change.fMask = MIIM_FTYPE;
                change.fType = info.fType | MFT_OWNERDRAW;
                if (!SetMenuItemInfoW(popup, i, TRUE, &change)) continue;
                // Owner-drawn items are drawn from the text kept here.
                if (!separator) {
                    if (info.hSubMenu)
                        popupTexts_[info.hSubMenu] = text;
                    else
                        commandTexts_[static_cast<int32_t>(info.wID)] = text;
                }
            }
            if (separator) {
                MENUITEMINFOW data = {};
                data.cbSize = sizeof(data);
                data.fMask = MIIM_DATA;
                data.dwItemData = separatorData;
                SetMenuItemInfoW(popup, i, TRUE, &data);
                continue;
            }
            ItemParts parts = Split(ItemText(info.wID, info.hSubMenu));
            size_t amp = parts.label.find(L'&');
            if (amp != std::wstring::npos) parts.label.erase(amp, 1);
            widestLabel = std::max(widestLabel, TextWidth(dc, parts.label));
            widestShortcut = std::max(widestShortcut, TextWidth(dc, parts.shortcut));
            collected.push_back(i);
        }

        const ULONG_PTR packed = (static_cast<ULONG_PTR>(itemHeight) & 0xFF) |
                                 ((static_cast<ULONG_PTR>(widestShortcut) & 0xFF) << 8) |
                                 ((static_cast<ULONG_PTR>(widestLabel) & 0xFFFF) << 16);
        for (int i : collected) {
            MENUITEMINFOW data = {};
            data.cbSize = sizeof(data);
            data.fMask = MIIM_DATA;
            data.dwItemData = packed;
            SetMenuItemInfoW(popup, i, TRUE, &data);
        }
    }
    ReleaseDC(window, dc);
}

void KvMenuImpl::Measure(MEASUREITEMSTRUCT* item) const {
    if (!item || item->CtlType != ODT_MENU) return;
    const ULONG_PTR data = item->itemData;
    const UINT height = static_cast<UINT>(data & 0xFF);
    const UINT shortcut = static_cast<UINT>((data >> 8) & 0xFF);
    const UINT label = static_cast<UINT>((data >> 16) & 0xFFFF);
    item->itemHeight = height;
    item->itemWidth = height != 0 ? shortcut + label + 42 : label + 4;
    // Separators (id 0) are a 4x4 etched line: they never widen the menu.
    if (item->itemID == 0) {
        item->itemHeight = 4;
        item->itemWidth = label + 4;
    }
}

void KvMenuImpl::DrawItem(const DRAWITEMSTRUCT* item) {
    if (!item) return;
    HMENU menu = reinterpret_cast<HMENU>(item->hwndItem);
    if (!IsMenu(menu)) return;
    const int width = item->rcItem.right - item->rcItem.left;
    const int height = item->rcItem.bottom - item->rcItem.top;
    if (width <= 0 || height <= 0) return;

    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_DATA;
    if (!GetMenuItemInfoW(menu, item->itemID, FALSE, &info)) {
        info.fType = info.fState = 0;
        info.hSubMenu = nullptr;
    }
    const HMENU submenu = info.hSubMenu;
    ItemParts parts = Split(ItemText(item->itemID, submenu));
    const bool separator = parts.label.empty();
    const bool selected = !separator && (item->itemState & ODS_SELECTED);
    const bool greyed = (item->itemState & ODS_GRAYED) != 0;

    // Painted off-screen and copied in one go: no flicker while the menu is tracked.
    HDC dc = CreateCompatibleDC(item->hDC);
    HBITMAP bitmap = CreateCompatibleBitmap(item->hDC, width, height);
    if (!dc || !bitmap) {
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    {
        // 500 bytes: the record without the padded-border field, read by every version.
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = 500;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0);
        KvFontDC font(dc, metrics.lfMenuFont);

        const RECT all = {0, 0, width, height};
        if (selected) {
            Fill(dc, all, kSelection);
            HBRUSH frame = CreateSolidBrush(kSelectionFrame);
            FrameRect(dc, &all, frame);
            DeleteObject(frame);
        } else {
            Fill(dc, RECT{kIconColumnWidth, 0, width, height}, kItemBackground);
            Fill(dc, RECT{0, 0, kIconColumnWidth, height}, kIconColumn);
            if (separator)
                Frame3D(dc, RECT{kIconColumnWidth, 1, width - 3, height - 1}, kSeparatorShadow, kSeparatorLight);
        }

        SIZE iconSize = {16, 16};
        HICON icon = nullptr;
        {
            KvCriticalSectionLock lock(&g_tablesLock);
            iconSize = submenu ? g_popupIcons.IconSize() : g_commandIcons.IconSize();
            if (!greyed) {
                if (info.fType & MFT_RADIOCHECK)
                    icon = g_commandIcons.Icon(g_commandIcons.indices.emplace(kRadioPseudoId, 0).first->second);
                else if (info.fState & MFS_CHECKED)
                    icon = g_commandIcons.Icon(g_commandIcons.indices.emplace(kCheckedPseudoId, 0).first->second);
                if (!icon)
                    icon = submenu ? g_popupIcons.Icon(g_popupIcons.Find(submenu))
                                   : g_commandIcons.Icon(g_commandIcons.Find(static_cast<int32_t>(item->itemID)));
            }
        }
        if (icon) {
            DrawIconEx(dc, 5, 2, icon, iconSize.cx, iconSize.cy, 0, nullptr, DI_NORMAL);
            DestroyIcon(icon);
        }

        if (!separator) {
            RECT text = {iconSize.cx + 13, 0, width - 10, height};
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, greyed ? kGreyText : selected ? kSelectedText : kText);
            DrawTextW(dc, parts.label.c_str(), static_cast<int>(parts.label.size()), &text, DT_SINGLELINE | DT_VCENTER);
            if (!parts.shortcut.empty())
                DrawTextW(dc, parts.shortcut.c_str(), static_cast<int>(parts.shortcut.size()), &text,
                          DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        }
    }
    BitBlt(item->hDC, item->rcItem.left, item->rcItem.top, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace KvMenuImpls
