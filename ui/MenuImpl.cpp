#include "ui/MenuImpl.h"

#include <algorithm>
#include <commctrl.h>
#include <vector>
#include "base/CriticalSection.h"
#include "ui/Dpi.h"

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
    KvIconInfo info(icon);
    int cx = 0, cy = 0;
    BITMAP colour = {};
    if (info.colour && ImageList_GetIconSize(list, &cx, &cy) &&
        GetObjectW(info.colour.get(), sizeof(colour), &colour) && colour.bmWidth == cx && colour.bmHeight == cy &&
        colour.bmBitsPixel == 32)
        index = ImageList_Add(list, info.colour.get(), info.mask.get());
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

    void Add(HICON icon, Key key, int size) {
        if (!icon) return;
        if (!list) {
            list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 10, 10);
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
    // Gone with its list: the next registration makes and seeds a new one.
    void Destroy() {
        if (list) ImageList_Destroy(list);
        list = nullptr;
        indices.clear();
        firstImageOf.clear();
    }
    int Find(Key key) const {
        auto it = indices.find(key);
        return it == indices.end() ? -1 : it->second;
    }
    // An icon of the list; empty when it cannot be had.
    KvIcon Icon(int index) const {
        return KvIcon(list && index >= 0 ? ImageList_GetIcon(list, index, ILD_NORMAL) : nullptr);
    }
    // The list's icon size; the tables' size when it cannot be read.
    SIZE IconSize(int tableSize) const {
        int cx = 0, cy = 0;
        if (!list || !ImageList_GetIconSize(list, &cx, &cy) || cx <= 0 || cy <= 0) return SIZE{tableSize, tableSize};
        return SIZE{cx, cy};
    }
};

// Registration and drawing both run on the thread of the menus' window, but
// nothing stops another thread from registering: the tables take a lock.
KvCriticalSection g_tablesLock;
IconTable<int32_t> g_commandIcons;
IconTable<HMENU> g_popupIcons{true};
int g_iconSize = kIconSize;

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
    KvBrush brush(CreateSolidBrush(colour));
    if (brush) FillRect(dc, &rect, brush.get());
}

void Fill(HDC dc, int x, int y, int cx, int cy, COLORREF colour) {
    RECT rect = {x, y, x + cx, y + cy};
    Fill(dc, rect, colour);
}

// A raised or sunken frame of lines `line` pixels thick (one at 96 DPI): top
// and left edges in one colour, right and bottom in the other. Two lines high
// it is an etched line.
void Frame3D(HDC dc, const RECT& rect, COLORREF topLeft, COLORREF bottomRight, int line) {
    int cx = rect.right - rect.left, cy = rect.bottom - rect.top;
    Fill(dc, rect.left, rect.top, cx - line, line, topLeft);
    Fill(dc, rect.left, rect.top, line, cy - line, topLeft);
    Fill(dc, rect.right - line, rect.top, line, cy, bottomRight);
    Fill(dc, rect.left, rect.bottom - line, cx, line, bottomRight);
}

// The fixed pixels of the look at one DPI: their 96-DPI sizes scaled. A wider
// icon than the scaled 16 (a small-icon size the user chose) widens the
// column and the item by as much.
struct Geometry {
    Geometry(int dpi, int iconWidth) : dpi(dpi), iconWidth(iconWidth) {}
    int Scaled(int pixels) const { return ScaleForDpi(pixels, dpi); }
    int Wider() const { return std::max(0, iconWidth - Scaled(kIconSize)); }

    int IconColumn() const { return Scaled(kIconColumnWidth) + Wider(); }
    POINT IconAt() const { return POINT{Scaled(5), Scaled(2)}; }
    int TextLeft() const { return iconWidth + Scaled(13); }
    int TextRightInset() const { return Scaled(10); }
    int Line() const { return Scaled(1); }  // frames and the etched line
    int SeparatorRightInset() const { return Scaled(3); }
    int ItemHeight(int textHeight) const { return std::max(textHeight + Scaled(2), iconWidth) + Scaled(4); }
    ULONG_PTR SeparatorData(int textHeight) const { return ULONG_PTR(textHeight / 2 + Scaled(2)); }
    int ItemWidth(const ItemMetrics& m) const { return m.shortcut + m.label + Scaled(42) + Wider(); }
    int EmptyWidth(const ItemMetrics& m) const { return m.label + Scaled(4); }
    int SeparatorHeight() const { return Scaled(4); }

    int dpi;
    int iconWidth;
};

}  // namespace

void SetIconSize(int pixels) {
    KvCriticalSectionLock lock(&g_tablesLock);
    if (pixels <= 0 || pixels == g_iconSize) return;
    g_iconSize = pixels;
    g_commandIcons.Destroy();
    g_popupIcons.Destroy();
}

int IconSize() {
    KvCriticalSectionLock lock(&g_tablesLock);
    return g_iconSize;
}

void SetCommandIcon(HICON icon, int32_t commandId) {
    KvCriticalSectionLock lock(&g_tablesLock);
    g_commandIcons.Add(icon, commandId, g_iconSize);
}

void SetPopupIcon(HICON icon, HMENU popup) {
    KvCriticalSectionLock lock(&g_tablesLock);
    g_popupIcons.Add(icon, popup, g_iconSize);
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

KvMenuImpl::KvMenuImpl(HWND window) : dpi_(WindowDpi(IsWindow(window) ? window : nullptr)) {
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
    KvWindowDC dc(window);
    if (!dc) return;
    dpi_ = WindowDpi(window);
    KvFontDC font(dc.get(), IconTitleFont(dpi_));
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc.get(), &metrics);
    const Geometry geometry(dpi_, IconSize());
    const int itemHeight = geometry.ItemHeight(metrics.tmHeight);
    const ULONG_PTR separatorData = geometry.SeparatorData(metrics.tmHeight);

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
        widestLabel = std::max(widestLabel, TextWidth(dc.get(), parts.label));
        widestShortcut = std::max(widestShortcut, TextWidth(dc.get(), parts.shortcut));
        collected.push_back(i);
    }

    const ULONG_PTR packed = PackItemData(ItemMetrics{itemHeight, widestShortcut, widestLabel});
    for (int i : collected) {
        MENUITEMINFOW data = {};
        data.cbSize = sizeof(data);
        data.fMask = MIIM_DATA;
        data.dwItemData = packed;
        SetMenuItemInfoW(popup, i, TRUE, &data);
    }
}

void KvMenuImpl::Measure(MEASUREITEMSTRUCT* item) const {
    if (!item || item->CtlType != ODT_MENU) return;
    const ItemMetrics metrics = UnpackItemData(item->itemData);
    const Geometry geometry(dpi_, IconSize());
    item->itemHeight = UINT(metrics.height);
    item->itemWidth = UINT(metrics.height != 0 ? geometry.ItemWidth(metrics) : geometry.EmptyWidth(metrics));
    // Separators (id 0) are a 4x4 etched line (at 96 DPI): they never widen the menu.
    if (item->itemID == 0) {
        item->itemHeight = UINT(geometry.SeparatorHeight());
        item->itemWidth = UINT(geometry.EmptyWidth(metrics));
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

    SIZE iconSize = {};
    KvIcon icon;
    {
        KvCriticalSectionLock lock(&g_tablesLock);
        iconSize = submenu ? g_popupIcons.IconSize(g_iconSize) : g_commandIcons.IconSize(g_iconSize);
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
    const Geometry geometry(dpi_, iconSize.cx);
    const int column = geometry.IconColumn();

    // Painted off-screen and copied in one go: no flicker while the menu is tracked.
    KvMemoryDC dc(item->hDC);
    KvBitmap bitmap(CreateCompatibleBitmap(item->hDC, width, height));
    if (!dc || !bitmap) return;
    {
        KvSelectObject selectBitmap(dc.get(), bitmap.get());
        KvFontDC font(dc.get(), MenuFont(dpi_));

        const RECT all = {0, 0, width, height};
        if (selected) {
            Fill(dc.get(), all, kSelection);
            Frame3D(dc.get(), all, kSelectionFrame, kSelectionFrame, geometry.Line());
        } else {
            Fill(dc.get(), RECT{column, 0, width, height}, kItemBackground);
            Fill(dc.get(), RECT{0, 0, column, height}, kIconColumn);
            if (separator)
                Frame3D(dc.get(),
                        RECT{column, geometry.Line(), width - geometry.SeparatorRightInset(), height - geometry.Line()},
                        kSeparatorShadow, kSeparatorLight, geometry.Line());
        }

        if (icon) {
            const POINT at = geometry.IconAt();
            DrawIconEx(dc.get(), at.x, at.y, icon.get(), iconSize.cx, iconSize.cy, 0, nullptr, DI_NORMAL);
        }

        if (!separator) {
            RECT text = {geometry.TextLeft(), 0, width - geometry.TextRightInset(), height};
            SetBkMode(dc.get(), TRANSPARENT);
            SetTextColor(dc.get(), greyed ? kGreyText : selected ? kSelectedText : kText);
            DrawTextW(dc.get(), parts.label.c_str(), static_cast<int>(parts.label.size()), &text,
                      DT_SINGLELINE | DT_VCENTER);
            if (!parts.shortcut.empty())
                DrawTextW(dc.get(), parts.shortcut.c_str(), static_cast<int>(parts.shortcut.size()), &text,
                          DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        }
        BitBlt(item->hDC, item->rcItem.left, item->rcItem.top, width, height, dc.get(), 0, 0, SRCCOPY);
    }
}

}  // namespace KvMenuImpls
