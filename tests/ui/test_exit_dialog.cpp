// The exit dialog, modal and for real, from the shipped English language module,
// driven from a second thread as a user would: read what it shows, tick the box,
// press a button. The start-with-Windows value is the test prefix's real one.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <windows.h>
#include "base/Module.h"
#include "driver/StartWithWindows.h"
#include "lang/Language.h"
#include "ui/ExitDialog.h"
#include "ui/ResourceModule.h"
#include "Environment.h"
#include "ModalDriver.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

namespace {

enum class Close { Confirm, Cancel, CloseBox };

// What the driving thread saw of the open dialog.
struct Seen {
    bool found = false;
    bool boxChecked = false;
    std::wstring caption, question, box;
    RECT rect = {};
    bool iconTakenOver = false;
    RECT iconDrawn = {};  // extent of the painted icon in the control
    bool doneSignalled = false;
};

// A 96-DPI size at the display's DPI.
int Scaled(int pixels) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(pixels, dpi, 96);
}

std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// Runs the dialog on this thread while a second thread reads it and closes it.
Seen RunDialog(bool clickBox, Close how, int* result) {
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // as the tray makes it
    Seen seen;
    const DWORD uiThread = GetCurrentThreadId();
    std::thread driver([&] {
        HWND dialog = dktest::WaitForThreadDialog(uiThread, nullptr, 10000);
        if (!dialog) return;
        seen.found = true;
        HWND box = GetDlgItem(dialog, DravikCDExitDlg::NoAutostartBox);
        seen.boxChecked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        seen.caption = TextOf(dialog);
        seen.question = TextOf(GetDlgItem(dialog, DravikCDExitDlg::QuestionText));
        seen.box = TextOf(box);
        GetWindowRect(dialog, &seen.rect);
        HWND icon = GetDlgItem(dialog, DravikCDExitDlg::IconControl);
        seen.iconTakenOver = KvWindow::FromHandle(icon) != nullptr;
        uitest::Canvas canvas(160, 160, RGB(1, 2, 3));
        SendMessageW(icon, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
        seen.iconDrawn = canvas.Extent(RGB(1, 2, 3), true);

        if (clickBox) PostMessageW(box, BM_CLICK, 0, 0);
        if (how == Close::CloseBox)
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        else
            PostMessageW(GetDlgItem(dialog, how == Close::Confirm ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
        seen.doneSignalled = WaitForSingleObject(done, 10000) == WAIT_OBJECT_0;
        if (!seen.doneSignalled) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);  // never hang the test
    });
    DravikCDExitDlg dialog(done);
    *result = dialog.DoModal();
    driver.join();
    CloseHandle(done);
    return seen;
}

class ExitDialog : public uitest::WithLanguageModule {
protected:
    static void Store(const std::wstring& value) {
        if (value.empty())
            dktest::DeleteRunValue();
        else
            dktest::WriteRunValue(value);
    }
    static std::wstring Stored() {
        std::wstring value;
        return dktest::ReadRunValue(&value) ? value : std::wstring();
    }

    dktest::RunValueGuard keepRunValue_;
};

TEST_F(ExitDialog, TheBoxOpensAsNotStartingWithWindowsAndOnlyAConfirmedChangeIsWritten) {
    const std::wstring ours = GetModuleFilePath(L"DravikCD.exe");
    std::wstring upper = ours;
    for (auto& c : upper) c = towupper(c);  // still ours; a rewrite would show
    const std::wstring other = L"C:\\Other\\DravikCD.exe";
    struct Case {
        const char* what;
        std::wstring stored;  // empty: no value
        bool boxAtOpen;
        bool click;
        Close how;
        int result;
        std::wstring after;
    } cases[] = {
        {"enabled: ticked and confirmed removes the value", upper, false, true, Close::Confirm, IDOK, L""},
        {"disabled: cleared and confirmed writes the value", other, true, true, Close::Confirm, IDOK, ours},
        {"enabled, confirmed unchanged: not rewritten", upper, false, false, Close::Confirm, IDOK, upper},
        {"disabled, confirmed unchanged: another's value stays", other, true, false, Close::Confirm, IDOK, other},
        {"cancel with the box changed touches nothing", upper, false, true, Close::Cancel, IDCANCEL, upper},
        {"the close box cancels", L"", true, true, Close::CloseBox, IDCANCEL, L""},
    };
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store(c.stored);
        int result = 0;
        Seen seen = RunDialog(c.click, c.how, &result);
        ASSERT_TRUE(seen.found) << "the dialog did not show";
        EXPECT_EQ(seen.boxChecked, c.boxAtOpen);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(seen.doneSignalled);
        EXPECT_EQ(Stored(), c.after);

        EXPECT_EQ(seen.caption, LoadLangString(30000));
        EXPECT_EQ(seen.question, LoadLangString(30027));
        EXPECT_EQ(seen.box, LoadLangString(30026));
        EXPECT_FALSE(seen.caption.empty());
        // No owner: centred on the work area.
        EXPECT_LE(std::abs((seen.rect.left + seen.rect.right) - (work.left + work.right)), 2);
        EXPECT_LE(std::abs((seen.rect.top + seen.rect.bottom) - (work.top + work.bottom)), 2);
        // The question icon, drawn 32x32 (scaled to the display's DPI, as this
        // test also runs at 200 %) from the control's corner.
        EXPECT_TRUE(seen.iconTakenOver);
        EXPECT_GE(seen.iconDrawn.left, 0);
        EXPECT_LE(seen.iconDrawn.right, Scaled(32));
        EXPECT_LE(seen.iconDrawn.bottom, Scaled(32));
        EXPECT_GT(seen.iconDrawn.right, Scaled(24)) << "larger than a small icon";
    }
}

TEST_F(ExitDialog, ADialogThatCannotBeShownCountsAsConfirmedAndChangesNothing) {
    Store(L"C:\\Other\\DravikCD.exe");
    HINSTANCE previous = SetResourceModule(GetModuleHandleW(L"kernel32.dll"));  // no template 502
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DravikCDExitDlg dialog(done);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Stored(), L"C:\\Other\\DravikCD.exe");
    CloseHandle(done);
    SetResourceModule(previous);
}

}  // namespace
