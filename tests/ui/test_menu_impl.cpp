// The owner-drawn menu renderer without a screen: real popup menus prepared through
// the window's WM_INITMENUPOPUP, their item data read back, their measurements
// asked for, and their items painted into a memory bitmap whose pixels are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>
#include <commctrl.h>
#include "ui/MenuImpl.h"
#include "UiTestSupport.h"

namespace {

using namespace KvMenuImpls;
using uitest::Canvas;
using uitest::MakeIcon;

const COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kYellow = RGB(255, 255, 0);
const COLORREF kMagenta = RGB(255, 0, 255);

// What the window's own procedure was sent.
std::vector<MSG> g_ownSaw;

LRESULT CALLBACK OwnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITMENUPOPUP || message == kWindowMenuMessage)
        g_ownSaw.push_back(MSG{window, message, wParam, lParam, 0, {}});
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateMenuWindow() { return uitest::CreateTestWindow(L"DkMenuTestWindow", OwnProc); }

// The icon-title font's metrics and text widths, as the renderer measures.
struct Metrics {
    explicit Metrics(HWND window) : window_(window), dc_(GetDC(window)) {
        LOGFONTW lf = {};
        SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(lf), &lf, 0);
        font_ = CreateFontIndirectW(&lf);
        old_ = SelectObject(dc_, font_);
        GetTextMetricsW(dc_, &tm);
    }
    ~Metrics() {
        SelectObject(dc_, old_);
        DeleteObject(font_);
        ReleaseDC(window_, dc_);
    }
    int Width(const wchar_t* text) const {
        SIZE size = {};
        GetTextExtentPoint32W(dc_, text, static_cast<int>(wcslen(text)), &size);
        return size.cx;
    }
    int ItemHeight() const { return std::max<int>(tm.tmHeight + 2, 16) + 4; }
    ULONG_PTR SeparatorData() const { return static_cast<ULONG_PTR>(tm.tmHeight / 2 + 2); }
    TEXTMETRICW tm = {};

private:
    HWND window_;
    HDC dc_;
    HFONT font_;
    HGDIOBJ old_;
};

MENUITEMINFOW ItemAt(HMENU menu, int position) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_DATA | MIIM_SUBMENU;
    EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info)) << position;
    return info;
}

ULONG_PTR Packed(int height, int shortcut, int label) {
    return ULONG_PTR(height & 0xFF) | (ULONG_PTR(shortcut & 0xFF) << 8) | (ULONG_PTR(label & 0xFFFF) << 16);
}

// One window with a renderer, the process-wide icons registered in a fixed order
// (the first registration, red for command 1, is image 0: the check mark), and a
// popup with every kind of item.
class MenuRenderer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool registered = false;
        if (registered) return;
        registered = true;
        for (auto [colour, id] : {std::pair{kRed, 1}, {kGreen, 7}, {kBlue, 8}, {kBlue, 10}}) {
            HICON icon = MakeIcon(16, colour);
            SetCommandIcon(icon, id);
            DestroyIcon(icon);
        }
    }
    void SetUp() override {
        window = CreateMenuWindow();
        ASSERT_NE(window, nullptr);
        renderer = new KvMenuImpl(window);
        ASSERT_TRUE(renderer->attached());

        drives = CreatePopupMenu();
        AppendMenuW(drives, MF_STRING, 30, L"Drive");
        popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, 2, L" &Mount\tCtrl+M ");
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(popup, MF_STRING | MF_CHECKED, 7, L"Checked");
        AppendMenuW(popup, MF_STRING, 8, L"Plain");
        AppendMenuW(popup, MF_STRING | MFT_RADIOCHECK, 10, L"Radio");
        AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(drives), L"Drives");
        HICON yellow = MakeIcon(16, kYellow);
        SetPopupIcon(yellow, drives);
        DestroyIcon(yellow);
        g_ownSaw.clear();
    }
    void TearDown() override {
        DestroyMenu(popup);     // takes the drives popup along
        DestroyWindow(window);  // the renderer deletes itself
    }
    void Prepare(HMENU menu) { SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0); }
    // Has the renderer paint the popup's item (by command, or by submenu handle)
    // into the canvas, with the item data it was prepared with; the message's result.
    LRESULT Draw(Canvas& canvas, UINT id, UINT state, RECT rect) {
        return uitest::DrawMenuItem(window, popup, id, state, canvas, rect);
    }

    HWND window = nullptr;
    KvMenuImpl* renderer = nullptr;
    HMENU popup = nullptr;
    HMENU drives = nullptr;
};

TEST_F(MenuRenderer, FirstRegistrationSeedsImageZeroAndAKeyKeepsItsFirstIcon) {
    EXPECT_EQ(CommandIconIndex(1), 1);
    EXPECT_EQ(CommandIconIndex(7), 2);
    EXPECT_EQ(CommandIconIndex(3), -1);
    const int images = CommandImageCount();
    EXPECT_EQ(images, 5) << "the seed and four keys";
    HICON other = MakeIcon(16, kMagenta);
    SetCommandIcon(other, 7);
    SetCommandIcon(nullptr, 3);
    EXPECT_EQ(CommandIconIndex(7), 2);
    EXPECT_EQ(CommandIconIndex(3), -1);
    EXPECT_EQ(CommandImageCount(), images);

    // Popups: seeded too; a clear empties the table but seeds nothing again.
    EXPECT_EQ(PopupIconIndex(drives), 1);
    ClearPopupIcons();
    EXPECT_EQ(PopupIconIndex(drives), -1);
    SetPopupIcon(other, drives);
    EXPECT_EQ(PopupIconIndex(drives), 0);
    DestroyIcon(other);
}

// Every popup of a rebuilt menu gets its own image, also when many share one
// icon (the tray's drive popups): each is drawn with that icon.
TEST_F(MenuRenderer, PopupsSharingAnIconEachGetAnImageOfIt) {
    ClearPopupIcons();
    HICON green = MakeIcon(16, kGreen);
    HMENU more = CreatePopupMenu();
    AppendMenuW(more, MF_STRING, 31, L"More");
    AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(more), L"More drives");
    SetPopupIcon(green, drives);
    SetPopupIcon(green, more);
    EXPECT_EQ(PopupIconIndex(drives), 0);
    EXPECT_EQ(PopupIconIndex(more), 1);
    Prepare(popup);
    for (HMENU sub : {drives, more}) {
        Canvas canvas(240, 40, kMagenta);
        Draw(canvas, static_cast<UINT>(reinterpret_cast<UINT_PTR>(sub)), 0, RECT{10, 5, 210, 29});
        EXPECT_EQ(canvas.At(10 + 5 + 8, 5 + 2 + 8), kGreen);
    }
    DestroyIcon(green);
}

// A 16x16 icon whose alpha runs from clear to opaque across it, as the edges of
// the program's own icons do.
HICON MakeRampIcon() {
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(bi.bmiHeader), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<DWORD*>(bits);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = DWORD(x * 17) << 24 | DWORD(y * 16) << 16 | 0x3080u;
    std::vector<BYTE> maskBits(2 * 16, 0);
    HBITMAP mask = CreateBitmap(16, 16, 1, 1, maskBits.data());
    ICONINFO info = {TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(colour);
    return icon;
}

// A black-and-white icon: a mask bitmap only, half of it transparent.
HICON MakeMonochromeIcon() {
    BYTE andBits[2 * 16], xorBits[2 * 16];
    for (int i = 0; i < 32; ++i) {
        andBits[i] = i < 16 ? 0xFF : 0x00;
        xorBits[i] = i % 2 ? 0x00 : 0xF0;
    }
    return CreateIcon(GetModuleHandleW(nullptr), 16, 16, 1, 1, andBits, xorBits);
}

// However an icon is turned into its image, it is drawn as ImageList_AddIcon
// would have it drawn, on both backgrounds, and takes exactly one image.
TEST_F(MenuRenderer, EveryKindOfIconIsDrawnAsTheLongWayWouldDrawIt) {
    struct Case {
        const char* what;
        UINT id;
        HICON icon;
    } cases[] = {
        {"16x16 with graded alpha", 41, MakeRampIcon()},
        {"32x32, scaled by the list", 42, MakeIcon(32, kGreen)},
        {"black and white", 43, MakeMonochromeIcon()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.icon, nullptr);
        AppendMenuW(popup, MF_STRING, c.id, L"Icon");
        const int images = CommandImageCount();
        SetCommandIcon(c.icon, int32_t(c.id));
        EXPECT_EQ(CommandImageCount(), images + 1);
        EXPECT_EQ(CommandIconIndex(int32_t(c.id)), images);
    }
    Prepare(popup);

    HIMAGELIST reference = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (UINT state : {0u, UINT(ODS_SELECTED)}) {
            const COLORREF background = state ? kSelection : kIconColumn;
            Canvas drawn(240, 40, kMagenta);
            Draw(drawn, c.id, state, RECT{10, 5, 210, 29});

            Canvas expected(240, 40, background);
            ImageList_Remove(reference, -1);
            ASSERT_EQ(ImageList_AddIcon(reference, c.icon), 0);
            HICON image = ImageList_GetIcon(reference, 0, ILD_NORMAL);
            DrawIconEx(expected.dc(), 10 + 5, 5 + 2, image, 16, 16, 0, nullptr, DI_NORMAL);
            DestroyIcon(image);

            int differing = 0;
            for (int y = 5 + 2; y < 5 + 2 + 16; ++y)
                for (int x = 10 + 5; x < 10 + 5 + 16; ++x) differing += drawn.At(x, y) != expected.At(x, y);
            EXPECT_EQ(differing, 0) << (state ? "selected" : "plain");
        }
        DestroyIcon(c.icon);
    }
    ImageList_Destroy(reference);
}

TEST_F(MenuRenderer, PreparedItemsCarryTheirMeasurements) {
    Prepare(popup);
    ASSERT_EQ(g_ownSaw.size(), 1u) << "the window saw WM_INITMENUPOPUP first";
    EXPECT_EQ(g_ownSaw[0].message, UINT(WM_INITMENUPOPUP));

    Metrics m(window);
    // The shortcut is measured apart from its label; "&" and the blanks around both go.
    const int label =
        std::max({m.Width(L"Mount"), m.Width(L"Checked"), m.Width(L"Plain"), m.Width(L"Radio"), m.Width(L"Drives")});
    const int shortcut = m.Width(L"Ctrl+M");
    ASSERT_GT(shortcut, 0);
    const ULONG_PTR packed = Packed(m.ItemHeight(), shortcut, label);
    const int count = GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info = ItemAt(popup, i);
        EXPECT_TRUE(info.fType & MFT_OWNERDRAW) << i;
        bool separator = info.fType & MFT_SEPARATOR;
        EXPECT_EQ(info.dwItemData, separator ? m.SeparatorData() : packed) << i;
    }

    struct Case {
        const char* what;
        UINT id;
        ULONG_PTR data;
        SIZE size;
    } cases[] = {
        {"item", 2, packed, {(shortcut & 0xFF) + label + 42, m.ItemHeight()}},
        {"separator", 0, m.SeparatorData(), {4, 4}},
        {"no height", 5, Packed(0, 9, 30), {34, 0}},
    };
    for (const Case& c : cases) {
        SIZE size = uitest::MeasureMenuItem(window, c.id, c.data);
        EXPECT_EQ(size.cx, c.size.cx) << c.what;
        EXPECT_EQ(size.cy, c.size.cy) << c.what;
    }

    // A menu of separators only.
    HMENU lines = CreatePopupMenu();
    AppendMenuW(lines, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(lines, MF_SEPARATOR, 0, nullptr);
    Prepare(lines);
    for (int i = 0; i < 2; ++i) {
        MENUITEMINFOW info = ItemAt(lines, i);
        EXPECT_EQ(info.dwItemData, m.SeparatorData());
        SIZE size = uitest::MeasureMenuItem(window, info.wID, info.dwItemData);
        EXPECT_EQ(size.cx, 4);
        EXPECT_EQ(size.cy, 4);
    }
    DestroyMenu(lines);
}

TEST_F(MenuRenderer, APopupOpenedAgainIsMeasuredAgainButConvertedOnce) {
    Prepare(popup);
    // Converted items keep the text they had; a new item is converted at the next opening.
    MENUITEMINFOW text = {};
    text.cbSize = sizeof(text);
    text.fMask = MIIM_STRING;
    text.dwTypeData = const_cast<wchar_t*>(L"Mount with a text far longer than any other in this menu");
    ASSERT_TRUE(SetMenuItemInfoW(popup, 0, TRUE, &text));
    AppendMenuW(popup, MF_STRING, 11, L"A longer label");
    Prepare(popup);

    Metrics m(window);
    const ULONG_PTR packed = Packed(m.ItemHeight(), m.Width(L"Ctrl+M"), m.Width(L"A longer label"));
    EXPECT_EQ(ItemAt(popup, 0).dwItemData, packed);
    EXPECT_EQ(ItemAt(popup, 6).dwItemData, packed);
    EXPECT_TRUE(ItemAt(popup, 6).fType & MFT_OWNERDRAW);
}

TEST_F(MenuRenderer, AWindowMenuIsHandedToTheWindowUnprepared) {
    SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(0, 1));
    ASSERT_EQ(g_ownSaw.size(), 1u);
    EXPECT_EQ(g_ownSaw[0].message, kWindowMenuMessage);
    EXPECT_EQ(g_ownSaw[0].wParam, reinterpret_cast<WPARAM>(popup));
    EXPECT_EQ(g_ownSaw[0].lParam, 1);
    EXPECT_FALSE(ItemAt(popup, 0).fType & MFT_OWNERDRAW);
}

// Whether a pixel lies between the background and the text colour (font edges are
// blended); t is how far along, 1 at the text colour itself.
bool OnBlend(COLORREF pixel, COLORREF from, COLORREF to, double* t) {
    int f[3] = {GetRValue(from), GetGValue(from), GetBValue(from)};
    int d[3] = {GetRValue(to) - f[0], GetGValue(to) - f[1], GetBValue(to) - f[2]};
    int p[3] = {GetRValue(pixel), GetGValue(pixel), GetBValue(pixel)};
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(d[i]) > std::abs(d[k])) k = i;
    *t = double(p[k] - f[k]) / d[k];
    for (int i = 0; i < 3; ++i)
        if (std::abs(f[i] + *t * d[i] - p[i]) > 6) return false;
    return *t >= -0.02 && *t <= 1.02;
}

// In the rectangle: every pixel is the background or a blend towards the text
// colour, and the text colour itself is reached.
void ExpectText(const Canvas& canvas, RECT area, COLORREF background, COLORREF text, const char* what) {
    int strokes = 0, mixed = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            double t = 0;
            if (!OnBlend(canvas.At(x, y), background, text, &t))
                ++mixed;
            else if (t > 0.9)
                ++strokes;
        }
    EXPECT_EQ(mixed, 0) << what << ": pixels of another colour";
    EXPECT_GT(strokes, 5) << what << ": no text";
}

TEST_F(MenuRenderer, ItemsArePaintedOffScreenWithTheirColoursAndIcons) {
    Prepare(popup);
    const RECT rect = {10, 5, 210, 29};                             // placed inside a larger bitmap
    const int iconX = rect.left + 5 + 8, iconY = rect.top + 2 + 8;  // the icon's middle
    const RECT label = {rect.left + 16 + 13, rect.top, rect.left + 110, rect.bottom};
    const RECT right = {rect.left + 110, rect.top, rect.right - 10, rect.bottom};
    const UINT drivesId = static_cast<UINT>(reinterpret_cast<UINT_PTR>(drives));
    struct Sample {
        int x, y;
        COLORREF colour;
    };
    struct Case {
        const char* what;
        UINT id;
        UINT state;
        int height;
        std::vector<Sample> samples;
        COLORREF background, text;  // text == background: no text expected
        bool shortcut;
    } cases[] = {
        {"plain with its icon",
         8,
         0,
         24,
         {{rect.left + 1, rect.top + 1, kIconColumn},
          {rect.right - 2, rect.top + 1, kItemBackground},
          {iconX, iconY, kBlue},
          // the 16x16 icon's corners sit at (left + 5, top + 2) and (left + 20, top + 17)
          {rect.left + 5, rect.top + 2, kBlue},
          {rect.left + 4, rect.top + 2, kIconColumn},
          {rect.left + 5, rect.top + 1, kIconColumn},
          {rect.left + 20, rect.top + 17, kBlue},
          {rect.left + 21, rect.top + 17, kIconColumn},
          {rect.left + 20, rect.top + 18, kIconColumn}},
         kItemBackground,
         kText,
         false},
        {"selected",
         8,
         ODS_SELECTED,
         24,
         {{rect.left, rect.top, kSelectionFrame},
          {rect.right - 1, rect.top + 23, kSelectionFrame},
          {rect.left + 1, rect.top + 1, kSelection},
          {rect.right - 2, rect.top + 1, kSelection},
          {iconX, iconY, kBlue}},
         kSelection,
         kSelectedText,
         false},
        {"checked shows the check mark, image 0", 7, 0, 24, {{iconX, iconY, kRed}}, kItemBackground, kText, false},
        {"radio shows image 0 even unchecked", 10, 0, 24, {{iconX, iconY, kRed}}, kItemBackground, kText, false},
        {"greyed: no icon, grey text",
         7,
         ODS_GRAYED,
         24,
         {{iconX, iconY, kIconColumn}, {rect.left + 1, rect.top + 1, kIconColumn}},
         kItemBackground,
         kGreyText,
         false},
        {"popup with its popup icon", drivesId, 0, 24, {{iconX, iconY, kYellow}}, kItemBackground, kText, false},
        {"label and right-aligned shortcut", 2, 0, 24, {{iconX, iconY, kIconColumn}}, kItemBackground, kText, true},
        {"separator, never selected",
         0,
         ODS_SELECTED,
         4,
         {{rect.left + 2, rect.top + 1, kIconColumn},
          {rect.left + 60, rect.top, kItemBackground},
          {rect.left + 60, rect.top + 1, kSeparatorShadow},
          {rect.left + 60, rect.top + 2, kSeparatorLight},
          {rect.left + 60, rect.top + 3, kItemBackground}},
         kItemBackground,
         kItemBackground,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(240, 40, kMagenta);
        RECT item = {rect.left, rect.top, rect.right, rect.top + c.height};
        EXPECT_EQ(Draw(canvas, c.id, c.state, item), 0);

        for (const Sample& s : c.samples) EXPECT_EQ(canvas.At(s.x, s.y), s.colour) << s.x << "," << s.y;
        // Only the item's rectangle is touched.
        EXPECT_EQ(canvas.At(rect.left - 1, rect.top), kMagenta);
        EXPECT_EQ(canvas.At(rect.right, rect.top), kMagenta);
        EXPECT_EQ(canvas.At(rect.left, item.bottom), kMagenta);
        EXPECT_EQ(canvas.At(rect.left, rect.top - 1), kMagenta);
        if (c.text != c.background) {
            RECT text = {label.left, item.top + 1, label.right, item.bottom - 1};
            ExpectText(canvas, text, c.background, c.text, "label");
            if (c.shortcut)
                ExpectText(canvas, RECT{right.left, text.top, right.right, text.bottom}, c.background, c.text,
                           "shortcut");
        }
    }

    // A draw request for something that is not a menu paints nothing.
    Canvas canvas(240, 40, kMagenta);
    DRAWITEMSTRUCT dis = {};
    dis.CtlType = ODT_MENU;
    dis.itemID = 8;
    dis.hwndItem = reinterpret_cast<HWND>(window);
    dis.hDC = canvas.dc();
    dis.rcItem = rect;
    SendMessageW(window, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
    EXPECT_EQ(canvas.Extent(kMagenta, true), (RECT{0, 0, 0, 0}));
}

TEST(MenuRendererLifetime, AWindowThatIsNoWindowLeavesItInertAndTheWindowsEndFreesIt) {
    SetLastError(0);
    KvMenuImpl inert(reinterpret_cast<HWND>(0x1234));
    EXPECT_FALSE(inert.attached());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));

    HWND window = CreateMenuWindow();
    ASSERT_NE(window, nullptr);
    auto* renderer = new KvMenuImpl(window);
    ASSERT_TRUE(renderer->attached());
    EXPECT_NE(GetPropW(window, L"KV_SUBCLASS_PROP"), nullptr);
    EXPECT_TRUE(DestroyWindow(window));  // the renderer deletes itself at WM_NCDESTROY
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
