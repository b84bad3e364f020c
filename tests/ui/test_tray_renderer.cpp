// The tray window with the menu renderer on it: the window is hooked when it is
// made, and the program's check mark (icon 115, linked into this test) becomes
// image 0 of the command icons once the shell has taken the tray icon.
#include <gtest/gtest.h>

#include <windows.h>
#include "ui/MenuImpl.h"
#include "ui/NotifyIcon.h"
#include "ui/Tray.h"
#include "FakeTrayHost.h"
#include "ui/WindowHook.h"
#include "UiTestSupport.h"

namespace {

BOOL g_shellAnswer = FALSE;
BOOL AnsweringShell(DWORD, NOTIFYICONDATAW*, UINT) { return g_shellAnswer; }

TEST(TrayRenderer, TheTrayWindowIsRenderedAndItsCheckMarkBecomesImageZeroOnceTheIconIsAdded) {
    SetNotifyIconFunction(&AnsweringShell);
    FakeTrayHost host;
    {
        DravikCDTray tray(&host);
        g_shellAnswer = FALSE;
        EXPECT_FALSE(tray.AddTrayIcon());
        HWND window = tray.window();
        ASSERT_TRUE(IsWindow(window));
        auto* newest = static_cast<SubclassRecord*>(GetPropW(window, L"KV_SUBCLASS_PROP"));
        ASSERT_NE(newest, nullptr);
        EXPECT_NE(dynamic_cast<KvMenuImpls::KvMenuImpl*>(newest->handler), nullptr);
        EXPECT_EQ(KvMenuImpls::CommandImageCount(), 0) << "the shell refused the icon: no check mark yet";

        g_shellAnswer = TRUE;
        EXPECT_TRUE(tray.AddTrayIcon());
        EXPECT_EQ(GetPropW(window, L"KV_SUBCLASS_PROP"), newest) << "one renderer per window";
        EXPECT_EQ(KvMenuImpls::CommandIconIndex(1), 1);
        EXPECT_EQ(KvMenuImpls::CommandImageCount(), 2);

        // A checked item of a popup opened by the tray window shows icon 115.
        HMENU popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING | MF_CHECKED, 12, L"Start with Windows");
        SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_DATA;
        ASSERT_TRUE(GetMenuItemInfoW(popup, 0, TRUE, &info));
        EXPECT_TRUE(info.fType & MFT_OWNERDRAW);

        // At the display's scale (this test also runs at 200 %): the small-icon
        // size, at (5, 2) scaled; 16x16 at (5, 2) at 100 %.
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        const int size = GetSystemMetrics(SM_CXSMICON);
        const int left = MulDiv(5, dpi, 96), top = MulDiv(2, dpi, 96);
        const int width = MulDiv(100, dpi, 96), height = MulDiv(24, dpi, 96);
        uitest::Canvas drawn(width, height, RGB(0, 0, 0));
        DRAWITEMSTRUCT dis = {};
        dis.CtlType = ODT_MENU;
        dis.itemID = 12;
        dis.hwndItem = reinterpret_cast<HWND>(popup);
        dis.hDC = drawn.dc();
        dis.rcItem = RECT{0, 0, width, height};
        dis.itemData = info.dwItemData;
        SendMessageW(window, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));

        uitest::Canvas expected(width, height, KvMenuImpls::kIconColumn);
        auto checkMark = static_cast<HICON>(LoadImageW(
            GetModuleHandleW(nullptr), MAKEINTRESOURCEW(DravikCDTray::IconCheckMark), IMAGE_ICON, size, size, 0));
        ASSERT_NE(checkMark, nullptr);
        DrawIconEx(expected.dc(), left, top, checkMark, size, size, 0, nullptr, DI_NORMAL);
        DestroyIcon(checkMark);
        int differing = 0;
        for (int y = top; y < top + size; ++y)
            for (int x = left; x < left + size; ++x) {
                COLORREF a = drawn.At(x, y), b = expected.At(x, y);
                if (std::abs(GetRValue(a) - GetRValue(b)) > 2 || std::abs(GetGValue(a) - GetGValue(b)) > 2 ||
                    std::abs(GetBValue(a) - GetBValue(b)) > 2)
                    ++differing;
            }
        EXPECT_EQ(differing, 0) << "the check mark drawn at (5, 2) scaled";
        EXPECT_NE(expected.Extent(KvMenuImpls::kIconColumn, true), (RECT{0, 0, 0, 0})) << "icon 115 is not blank";
        DestroyMenu(popup);
    }
    SetNotifyIconFunction(nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }  // the tray's end posts WM_QUIT
}

}  // namespace
