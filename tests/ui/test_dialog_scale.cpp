// The dialogs when the display scale changes while they are open: Windows
// sends WM_DPICHANGED with the new DPI and a suggested rectangle. Wine never
// sends it, so the test does, to the real modal dialogs from the shipped
// English language module, and reads back what a user would see: the window
// where it was told, controls and font grown with the scale, the texts still
// fitting, the question icon at the new size; and after the way back, the
// dialog as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>
#include "lang/Language.h"
#include "ui/ExitDialog.h"
#include "ui/ResourceModule.h"
#include "ui/SelectImageDialog.h"
#include "ModalDriver.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

namespace {

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The scale the test moves the dialog to: 200 % from 100 %, else back to 100 %.
int OtherDpi() { return ScreenDpi() == 96 ? 192 : 96; }

// What a dialog looks like at one moment.
struct Look {
    RECT window = {};
    std::vector<RECT> controls;  // in client coordinates, in child order
    LONG fontHeight = 0;         // of the first control's font
    RECT iconDrawn = {};         // the exit dialog's icon as it paints
};

Look LookAt(HWND dialog, int iconControl) {
    Look look;
    GetWindowRect(dialog, &look.window);
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        look.controls.push_back(r);
    }
    LOGFONTW lf = {};
    auto font = reinterpret_cast<HFONT>(SendMessageW(GetWindow(dialog, GW_CHILD), WM_GETFONT, 0, 0));
    if (font && GetObjectW(font, sizeof(lf), &lf)) look.fontHeight = lf.lfHeight;
    if (iconControl) {
        uitest::Canvas canvas(160, 160, RGB(1, 2, 3));
        SendMessageW(GetDlgItem(dialog, iconControl), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()),
                     PRF_CLIENT);
        look.iconDrawn = canvas.Extent(RGB(1, 2, 3), true);
    }
    return look;
}

// Texts of static controls and buttons that need more room than they have.
int TextsNotFitting(HWND dialog) {
    int count = 0;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t text[256] = {}, cls[32] = {};
        GetWindowTextW(c, text, 256);
        GetClassNameW(c, cls, 32);
        if (!*text || (_wcsicmp(cls, L"Static") != 0 && _wcsicmp(cls, L"Button") != 0)) continue;
        RECT client;
        GetClientRect(c, &client);
        const bool isStatic = _wcsicmp(cls, L"Static") == 0;
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(c, WM_GETFONT, 0, 0)));
        RECT need = {0, 0, isStatic ? client.right : 0, 0};
        DrawTextW(dc, text, -1, &need, DT_CALCRECT | (isStatic ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old);
        ReleaseDC(c, dc);
        if (need.right > client.right || need.bottom > client.bottom) {
            ADD_FAILURE() << "control " << GetDlgCtrlID(c) << " needs " << need.right << "x" << need.bottom << ", has "
                          << client.right << "x" << client.bottom;
            ++count;
        }
    }
    return count;
}

// Tells the dialog its monitor is now at `dpi`, suggesting the window's rect
// grown or shrunk from its top left corner.
RECT ChangeDpi(HWND dialog, int from, int to, const RECT* suggested = nullptr) {
    RECT r;
    GetWindowRect(dialog, &r);
    RECT rect = suggested ? *suggested
                          : RECT{r.left, r.top, r.left + MulDiv(r.right - r.left, to, from),
                                 r.top + MulDiv(r.bottom - r.top, to, from)};
    SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&rect));
    return rect;
}

void ExpectScaled(const RECT& before, const RECT& after, int from, int to, size_t control) {
    // Each edge scaled on its own, rounded: within a pixel of the exact value.
    EXPECT_LE(std::abs(after.left - MulDiv(before.left, to, from)), 1) << "control " << control;
    EXPECT_LE(std::abs(after.top - MulDiv(before.top, to, from)), 1) << "control " << control;
    EXPECT_LE(std::abs(after.right - MulDiv(before.right, to, from)), 1) << "control " << control;
    EXPECT_LE(std::abs(after.bottom - MulDiv(before.bottom, to, from)), 1) << "control " << control;
}

class DialogScale : public uitest::WithLanguageModule {};

TEST_F(DialogScale, TheExitDialogGrowsWithTheScaleAndComesBackAsItWas) {
    const int from = ScreenDpi(), to = OtherDpi();
    Look before, after, back;
    RECT suggested = {};
    int notFitting = -1;
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DravikCDExitDlg exitDialog(done);
    dktest::DialogDriver driver([&](HWND d) {
        if (!d) return;
        before = LookAt(d, DravikCDExitDlg::IconControl);
        suggested = ChangeDpi(d, from, to);
        after = LookAt(d, DravikCDExitDlg::IconControl);
        notFitting = TextsNotFitting(d);
        ChangeDpi(d, to, from, &before.window);
        back = LookAt(d, DravikCDExitDlg::IconControl);
        dktest::PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(exitDialog.DoModal(), IDCANCEL);
    driver.Join();
    CloseHandle(done);

    ASSERT_EQ(before.controls.size(), 5u);
    EXPECT_EQ(after.window, suggested) << "the suggested rectangle taken";
    ASSERT_EQ(after.controls.size(), before.controls.size());
    for (size_t i = 0; i < before.controls.size(); ++i)
        ExpectScaled(before.controls[i], after.controls[i], from, to, i);
    EXPECT_LE(std::abs(after.fontHeight - MulDiv(before.fontHeight, to, from)), 1) << before.fontHeight;
    EXPECT_EQ(notFitting, 0);
    // The question icon, 32x32 scaled to the new DPI.
    EXPECT_LE(after.iconDrawn.right, MulDiv(32, to, 96));
    EXPECT_LE(after.iconDrawn.bottom, MulDiv(32, to, 96));
    EXPECT_GT(after.iconDrawn.right, MulDiv(24, to, 96));

    // Back at the first scale: where it began, not a pixel off.
    EXPECT_EQ(back.window, before.window);
    EXPECT_EQ(back.fontHeight, before.fontHeight);
    for (size_t i = 0; i < before.controls.size(); ++i) EXPECT_EQ(back.controls[i], before.controls[i]) << i;
    EXPECT_EQ(back.iconDrawn, before.iconDrawn);
}

TEST_F(DialogScale, TheSelectionDialogMeasuresItsLinesAgain) {
    const int from = ScreenDpi(), to = OtherDpi();
    std::vector<DriveRecord> drives(3);
    const wchar_t* images[] = {L"C:\\a.iso", L"C:\\a disc image with a name far wider than its list.iso", L"C:\\b.iso"};
    for (int i = 0; i < 3; ++i) {
        drives[size_t(i)].number = i;
        drives[size_t(i)].letter = char('E' + i);
        drives[size_t(i)].imagePath = images[i];
    }
    LRESULT extentBefore = 0, extentAfter = 0;
    Look before, after;
    KvCDSelectImageDlg dialog(false);
    dialog.SetDrives(drives);
    dktest::DialogDriver driver([&](HWND d) {
        if (!d) return;
        HWND list = GetDlgItem(d, KvCDSelectImageDlg::kListId);
        before = LookAt(d, 0);
        extentBefore = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
        ChangeDpi(d, from, to);
        after = LookAt(d, 0);
        extentAfter = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
        dktest::PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
    driver.Join();

    ASSERT_EQ(after.controls.size(), before.controls.size());
    for (size_t i = 0; i < before.controls.size(); ++i)
        ExpectScaled(before.controls[i], after.controls[i], from, to, i);
    // The longest line measured in the new font: its extent scales with it.
    ASSERT_GT(extentBefore, 0);
    const double ratio = double(extentAfter) / double(extentBefore), expected = double(to) / double(from);
    EXPECT_GT(ratio, expected * 0.85) << extentBefore << " -> " << extentAfter;
    EXPECT_LT(ratio, expected * 1.15) << extentBefore << " -> " << extentAfter;
}

}  // namespace
