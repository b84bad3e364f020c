#pragma once

// For the user-interface tests: a plain window, icons of one colour, a memory
// bitmap to paint into and read back, the menu renderer's two messages, and
// the language module as the resource module of a suite.
#include <algorithm>
#include <ostream>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "lang/Language.h"
#include "ui/ResourceModule.h"

namespace uitest {

// A hidden popup window of a class of its own, with this procedure; the class
// is registered at its first window (later registrations fail harmlessly).
inline HWND CreateTestWindow(const wchar_t* className, WNDPROC procedure) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return CreateWindowExW(0, className, L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

// A square icon of one opaque colour.
inline HICON MakeIcon(int size, COLORREF colour) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = size;
    bi.bmiHeader.biHeight = -size;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP colourBitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<DWORD*>(bits);
    for (int i = 0; i < size * size; ++i)
        pixels[i] = 0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    std::vector<BYTE> maskBits(size_t((size + 15) / 16 * 2) * size, 0);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, maskBits.data());
    ICONINFO info = {TRUE, 0, 0, mask, colourBitmap};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(colourBitmap);
    return icon;
}

// A 32-bit memory bitmap filled with one colour, with pixel reads.
class Canvas {
public:
    Canvas(int width, int height, COLORREF fill) : width_(width), height_(height) {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        RECT all = {0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    COLORREF At(int x, int y) const {
        GdiFlush();
        DWORD p = bits_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // The smallest rectangle holding every pixel of that colour (or, with
    // other = true, of any other colour); empty when there is none.
    RECT Extent(COLORREF colour, bool other = false) const {
        RECT r = {width_, height_, 0, 0};
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if ((At(x, y) == colour) != other) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r.right ? r : RECT{0, 0, 0, 0};
    }

private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    DWORD* bits_ = nullptr;
};

// The item data of a menu's item, by command (or submenu handle).
inline ULONG_PTR MenuItemData(HMENU menu, UINT id) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA;
    EXPECT_TRUE(GetMenuItemInfoW(menu, id, FALSE, &info)) << id;
    return info.dwItemData;
}

// What the window's menu renderer answers WM_MEASUREITEM with for an item.
inline SIZE MeasureMenuItem(HWND window, UINT id, ULONG_PTR data) {
    MEASUREITEMSTRUCT mi = {};
    mi.CtlType = ODT_MENU;
    mi.itemID = id;
    mi.itemData = data;
    SendMessageW(window, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
    return SIZE{LONG(mi.itemWidth), LONG(mi.itemHeight)};
}

// Has the window's menu renderer paint a popup's item (by command, or by
// submenu handle) into the canvas, with the item data it was prepared with;
// the message's result.
inline LRESULT DrawMenuItem(HWND window, HMENU menu, UINT id, UINT state, Canvas& canvas, RECT rect) {
    DRAWITEMSTRUCT dis = {};
    dis.CtlType = ODT_MENU;
    dis.itemID = id;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = state;
    dis.hwndItem = reinterpret_cast<HWND>(menu);
    dis.hDC = canvas.dc();
    dis.rcItem = rect;
    dis.itemData = MenuItemData(menu, id);
    return SendMessageW(window, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
}

// A suite whose dialogs and strings come from the language module.
class WithLanguageModule : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(InitLanguage(L"", DK_RUN_DIR));
        SetResourceModule(LanguageModuleHandle());
    }
    static void TearDownTestSuite() {
        SetResourceModule(nullptr);
        FreeLanguageModule();
    }
};

}  // namespace uitest

// RECT is a global type: its operators must be global for the test macros to find them.
inline bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }
inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
