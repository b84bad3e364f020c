// The menus at the display scale the test runs at: 100 % in the suite, 200 %
// through scripts/at-dpi.sh (CTest's ui.MenuScaleAtDpi.192). Heights, widths,
// the icon column, the icons and the lines are read back from items painted
// into a bitmap, and compared with the 96-DPI sizes scaled by DPI/96. The icons
// are the program's own (icons.rc is linked in): drawn at the small-icon size
// of the scale from their own image of that size, not one stretched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <windows.h>
#include "TestSupport.h"
#include "lang/Language.h"
#include "ui/MenuImpl.h"
#include "ui/NotifyIcon.h"
#include "ui/ProgramIcons.h"
#include "ui/Tray.h"
#include "FakeTrayHost.h"
#include "UiTestSupport.h"

namespace {

using namespace KvMenuImpls;
using uitest::Canvas;
using uitest::DrawMenuItem;
using uitest::MeasureMenuItem;
using uitest::MenuItemData;

const COLORREF kRed = RGB(255, 0, 0), kMagenta = RGB(255, 0, 255);

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// The display's DPI and small-icon size as the system reports them.
int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int S(int pixels) { return MulDiv(pixels, ScreenDpi(), 96); }

int SmallIcon() { return GetSystemMetrics(SM_CXSMICON); }

HICON ProgramIconAt(UINT id, int size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

// The icon-title font's height, with which items are measured.
int TextHeight(HWND window) {
    LOGFONTW lf = {};
    SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(lf), &lf, 0);
    HDC dc = GetDC(window);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(window, dc);
    return tm.tmHeight;
}

// Where a label, and a shortcut to the right, drawn in the menu font in that
// rectangle put their strokes.
RECT LabelAt(const wchar_t* label, const wchar_t* shortcut, RECT rect) {
    Canvas canvas(rect.right, rect.bottom, kItemBackground);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = 500;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextColor(canvas.dc(), kText);
    DrawTextW(canvas.dc(), label, -1, &rect, DT_SINGLELINE | DT_VCENTER);
    if (*shortcut) DrawTextW(canvas.dc(), shortcut, -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
    return canvas.Extent(kText);
}

// Pixels of the drawn square that differ from the icon drawn by itself at its
// own size on the icon column's colour.
int DifferingFromIcon(const Canvas& drawn, POINT at, UINT iconId, int size) {
    Canvas expected(at.x + size, at.y + size, kIconColumn);
    HICON icon = ProgramIconAt(iconId, size);
    EXPECT_NE(icon, nullptr);
    DrawIconEx(expected.dc(), at.x, at.y, icon, 0, 0, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
    int differing = 0;
    for (int y = at.y; y < at.y + size; ++y)
        for (int x = at.x; x < at.x + size; ++x) {
            COLORREF a = drawn.At(x, y), b = expected.At(x, y);
            if (std::abs(GetRValue(a) - GetRValue(b)) > 2 || std::abs(GetGValue(a) - GetGValue(b)) > 2 ||
                std::abs(GetBValue(a) - GetBValue(b)) > 2)
                ++differing;
        }
    return differing;
}

// The renderer on a window of this test, the tables at the scale's icon size.
class MenuScale : public testing::Test {
protected:
    static void SetUpTestSuite() {
        SetIconSize(SmallIcon());
        HICON check = ProgramIconAt(IDI_CHECK_MARK, SmallIcon());
        SetCommandIcon(check, 1);  // image 0: the check mark
        DestroyIcon(check);
        HICON mount = ProgramIconAt(IDI_MOUNT, SmallIcon());
        SetCommandIcon(mount, 2);
        DestroyIcon(mount);
        HICON red = uitest::MakeIcon(SmallIcon(), kRed);
        SetCommandIcon(red, 3);
        DestroyIcon(red);
    }
    void SetUp() override {
        window = uitest::CreateTestWindow(L"DkMenuScaleWindow", PlainProc);
        ASSERT_NE(window, nullptr);
        renderer = new KvMenuImpl(window);
        menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 2, L"Mount an image\tCtrl+M");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, 3, L"Red");
        AppendMenuW(menu, MF_STRING | MF_CHECKED, 4, L"Checked");
        SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    }
    void TearDown() override {
        DestroyMenu(menu);
        DestroyWindow(window);
    }

    HWND window = nullptr;
    KvMenuImpl* renderer = nullptr;
    HMENU menu = nullptr;
};

TEST_F(MenuScale, TheScaleIsTheDisplaysAndTheIconsAreOfItsSmallIconSize) {
    EXPECT_EQ(renderer->dpi(), ScreenDpi());
    EXPECT_EQ(IconSize(), SmallIcon());
    EXPECT_EQ(SmallIcon(), S(16)) << "the small-icon size is 16 scaled";
}

TEST_F(MenuScale, RowsAreMeasuredFromTheFontAndWidthsWithTheScaledPixels) {
    const int rowHeight = std::max(TextHeight(window) + S(2), SmallIcon()) + S(4);
    const ItemMetrics item = UnpackItemData(MenuItemData(menu, 2));
    EXPECT_EQ(item.height, rowHeight);
    EXPECT_GT(item.label, 0);
    EXPECT_GT(item.shortcut, 0);
    EXPECT_EQ(MenuItemData(menu, 2), MenuItemData(menu, 3)) << "every row of a popup alike";

    const SIZE row = MeasureMenuItem(window, 2, MenuItemData(menu, 2));
    EXPECT_EQ(row.cy, rowHeight);
    EXPECT_EQ(row.cx, item.label + (item.shortcut & 0xFF) + S(42));
    const SIZE separator = MeasureMenuItem(window, 0, TextHeight(window) / 2 + S(2));
    EXPECT_EQ(separator.cx, S(4));
    EXPECT_EQ(separator.cy, S(4));
}

TEST_F(MenuScale, IconsAreDrawnAtTheirOwnSizeInTheirScaledColumn) {
    const int height = UnpackItemData(MenuItemData(menu, 2)).height;
    const POINT iconAt = {S(5), S(2)};
    struct Case {
        const char* what;
        UINT id;
        UINT iconId;  // 0: the red square of command 3
        const wchar_t* label;
        const wchar_t* shortcut;
    } cases[] = {
        {"the program's mount icon", 2, IDI_MOUNT, L"Mount an image", L"Ctrl+M"},
        {"a checked item's check mark", 4, IDI_CHECK_MARK, L"Checked", L""},
        {"an opaque square", 3, 0, L"Red", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(400, height, kMagenta);
        DrawMenuItem(window, menu, c.id, 0, canvas, RECT{0, 0, 400, height});
        // The column: its colour up to 25 scaled, the item's background after.
        EXPECT_EQ(canvas.At(S(25) - 1, height - 1), kIconColumn);
        EXPECT_EQ(canvas.At(S(25), height - 1), kItemBackground);
        if (c.iconId) {
            EXPECT_EQ(DifferingFromIcon(canvas, iconAt, c.iconId, SmallIcon()), 0) << "the icon's own image";
        } else {
            const RECT drawn = canvas.Extent(kRed);
            EXPECT_EQ(drawn, (RECT{iconAt.x, iconAt.y, iconAt.x + SmallIcon(), iconAt.y + SmallIcon()}));
        }
        // The label in the menu font, from the icon's width and a gap of 13
        // scaled to 10 scaled before the right edge, centred in the row.
        EXPECT_EQ(canvas.Extent(kText),
                  LabelAt(c.label, c.shortcut, RECT{SmallIcon() + S(13), 0, 400 - S(10), height}));
    }
}

TEST_F(MenuScale, LinesAndFramesAreOnePixelScaled) {
    const int line = S(1);
    // A separator: the etched line, a shadow line over a light one, each `line` thick.
    Canvas separator(200, S(4), kMagenta);
    DrawMenuItem(window, menu, 0, 0, separator, RECT{0, 0, 200, S(4)});
    const int x = 100;
    EXPECT_EQ(separator.At(x, line - 1), kItemBackground);
    for (int y = line; y < 2 * line; ++y) EXPECT_EQ(separator.At(x, y), kSeparatorShadow) << y;
    for (int y = 2 * line; y < 3 * line; ++y) EXPECT_EQ(separator.At(x, y), kSeparatorLight) << y;
    EXPECT_EQ(separator.At(x, 3 * line), kItemBackground);
    EXPECT_EQ(separator.At(S(25) - 1, line), kIconColumn) << "the line begins after the column";
    EXPECT_EQ(separator.At(S(25), line), kSeparatorShadow);

    // A selected row: framed all round, `line` thick.
    const int height = UnpackItemData(MenuItemData(menu, 3)).height;
    Canvas selected(200, height, kMagenta);
    DrawMenuItem(window, menu, 3, ODS_SELECTED, selected, RECT{0, 0, 200, height});
    for (int i = 0; i < line; ++i) {
        EXPECT_EQ(selected.At(150, i), kSelectionFrame);
        EXPECT_EQ(selected.At(150, height - 1 - i), kSelectionFrame);
        EXPECT_EQ(selected.At(i, height / 2), kSelectionFrame);
        EXPECT_EQ(selected.At(199 - i, height / 2), kSelectionFrame);
    }
    EXPECT_EQ(selected.At(150, line), kSelection);
    EXPECT_EQ(selected.At(line, height / 2 + 1), kSelection);
}

// The size of the last icon the shell was given.
int g_shellIconSize = 0;

BOOL AcceptingShell(DWORD, NOTIFYICONDATAW* data, UINT) {
    BITMAP bitmap = {};
    ICONINFO info = {};
    if ((data->uFlags & NIF_ICON) && GetIconInfo(data->hIcon, &info)) {
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
        g_shellIconSize = bitmap.bmWidth;
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    return TRUE;
}

// The tray's own icon and menus: its renderer, its icon size, its icons.
TEST(TrayMenuScale, TheTrayIconAndTheTraysMenusAreOfTheScalesSize) {
    ASSERT_TRUE(InitLanguage(L"", DK_RUN_DIR));
    SetNotifyIconFunction(&AcceptingShell);
    FakeTrayHost host;
    host.AddDrive('E', L"C:\\images\\disc.iso");
    {
        DravikCDTray tray(&host);
        ASSERT_TRUE(tray.AddTrayIcon());
        EXPECT_EQ(tray.IconSize(), SmallIcon());
        EXPECT_EQ(g_shellIconSize, SmallIcon()) << "the tray icon at the scale's size";
        tray.ClearMainMenu();
        tray.BuildMainMenu();
        tray.FillMainMenu();
        EXPECT_EQ(IconSize(), SmallIcon());
        HWND window = tray.window();
        HMENU drives = GetSubMenu(tray.mainMenu(), 2);
        ASSERT_NE(drives, nullptr);
        SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(drives), 0);
        HMENU drive = GetSubMenu(drives, 0);
        ASSERT_NE(drive, nullptr);
        SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(drive), 0);

        struct Case {
            const char* what;
            HMENU menu;
            UINT id;
            UINT iconId;
        } cases[] = {
            {"a drive's popup", drives, UINT(reinterpret_cast<UINT_PTR>(drive)), IDI_DRIVE},
            {"open the drive", drive, 10000, IDI_OPEN_DRIVE},
            {"unmount the drive", drive, 10003, IDI_UNMOUNT},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const int height = UnpackItemData(MenuItemData(c.menu, c.id)).height;
            EXPECT_GE(height, SmallIcon() + S(4));
            Canvas canvas(300, height, kMagenta);
            DrawMenuItem(window, c.menu, c.id, 0, canvas, RECT{0, 0, 300, height});
            EXPECT_EQ(DifferingFromIcon(canvas, POINT{S(5), S(2)}, c.iconId, SmallIcon()), 0);
        }
    }
    SetNotifyIconFunction(nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }  // the tray's end posts WM_QUIT
    FreeLanguageModule();
}

}  // namespace
