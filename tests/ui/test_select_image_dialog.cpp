// The drive selection dialog for real: template 501 of the English language
// module, shown modally and answered from a second thread as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include "ModalDriver.h"
#include "TestSupport.h"
#include "ui/Centering.h"
#include "ui/ResourceModule.h"
#include "ui/SelectImageDialog.h"

namespace {

// Builds drive records from (letter, image path) pairs and numbers them 0, 1, 2… in list order. A
// letter of 0 gives a record that the first test expects to be listed by its file name alone, with
// no "(X:)" in front.
std::vector<DriveRecord> Drives(const std::vector<std::pair<char, std::wstring>>& list) {
    std::vector<DriveRecord> out;
    int32_t number = 0;
    for (const auto& d : list) {
        DriveRecord r;
        r.number = number++;
        r.letter = d.first;
        r.imagePath = d.second;
        out.push_back(r);
    }
    return out;
}

std::wstring ListLine(HWND list, int index) {
    LRESULT n = SendMessageW(list, LB_GETTEXTLEN, index, 0);
    if (n < 0) return L"<none>";
    std::wstring text(size_t(n) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(size_t(n));
    return text;
}

// Each test installs the English language module as the resource module, so the dialog template
// and its strings come from it. TearDown puts back whatever module was there before, so later
// suites see what they saw before.
class SelectImageDialog : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The module is mapped as a data file, for its resources only, and loaded once for the
        // whole suite.
        module_ = LoadLibraryExW((std::wstring(DK_RUN_DIR) + L"lang\\DravikLang_enu.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
    }
    void SetUp() override {
        ASSERT_NE(module_, nullptr) << "English language module in the run directory";
        previous_ = SetResourceModule(module_);
        // The work area is the bound the centring test checks every position against.
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work_, 0);
    }
    void TearDown() override { SetResourceModule(previous_); }

    static HMODULE module_;
    HINSTANCE previous_ = nullptr;
    RECT work_ = {};
};

HMODULE SelectImageDialog::module_ = nullptr;

TEST_F(SelectImageDialog, ListsLettersAndNamesAndConfirmsTheSelectedLine) {
    HICON big = LoadIconW(nullptr, IDI_APPLICATION);
    HICON small = LoadIconW(nullptr, IDI_INFORMATION);
    std::vector<std::wstring> lines;
    // -2 is neither LB_ERR nor a line index, so a callback that never ran cannot pass for "first
    // line selected".
    int firstSelected = -2;
    HICON bigSeen = nullptr, smallSeen = nullptr;

    KvCDSelectImageDlg dialog(false);
    dialog.SetDrives(Drives({{'E', L"C:\\images\\disc.iso"}, {0, L"C:\\images\\bare name.img"}, {'F', L"D:\\x.mds"}}));
    dialog.SetIcons(big, small);
    // The driver calls back on a second thread while DoModal blocks this one. With a null handle
    // the callback records nothing, and the checks below then fail on the initial values.
    dktest::DialogDriver driver([&](HWND d) {
        if (!d) return;
        HWND list = GetDlgItem(d, KvCDSelectImageDlg::kListId);
        for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) lines.push_back(ListLine(list, i));
        firstSelected = int(SendMessageW(list, LB_GETCURSEL, 0, 0));
        bigSeen = reinterpret_cast<HICON>(SendMessageW(d, WM_GETICON, ICON_BIG, 0));
        smallSeen = reinterpret_cast<HICON>(SendMessageW(d, WM_GETICON, ICON_SMALL, 0));
        // LB_SETCURSEL sends no selection notice. A selection() of 2 therefore shows that the
        // dialog takes the line selected at the moment OK is pressed.
        SendMessageW(list, LB_SETCURSEL, 2, 0);  // the user picks the third line
        dktest::PressButton(d, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
    driver.Join();
    // The directory is dropped from each path. A drive with a letter gets "(E:)" in front of the
    // file name; the one without a letter shows the bare name.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"(E:)disc.iso", L"bare name.img", L"(F:)x.mds"}));
    EXPECT_EQ(firstSelected, 0);
    EXPECT_EQ(bigSeen, big);
    EXPECT_EQ(smallSeen, small);
    EXPECT_EQ(dialog.selection(), 2);
}

TEST_F(SelectImageDialog, ConfirmWithoutSelectionGivesMinusOneAndCancelGivesTwo) {
    struct Case {
        const char* name;
        int button;
        int expected;
        int selection;
    } cases[] = {{"confirm, nothing selected", IDOK, IDOK, -1}, {"cancel", IDCANCEL, IDCANCEL, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvCDSelectImageDlg dialog(false);
        dialog.SetDrives(Drives({{'E', L"C:\\a.iso"}, {'F', L"C:\\b.iso"}}));
        dktest::DialogDriver driver([&](HWND d) {
            if (!d) return;
            // WPARAM(-1) clears the selection, so the first line that the dialog selects on its
            // own is no longer selected when the button is pressed.
            SendDlgItemMessageW(d, KvCDSelectImageDlg::kListId, LB_SETCURSEL, WPARAM(-1), 0);
            dktest::PressButton(d, c.button);
        });
        EXPECT_EQ(dialog.DoModal(nullptr), c.expected);
        driver.Join();
        EXPECT_EQ(dialog.selection(), c.selection);
    }
}

TEST_F(SelectImageDialog, LabelWiderThanTheDialogGetsTheScrollBar) {
    std::wstring longName(120, L'w');
    struct Case {
        const char* name;
        std::wstring image;
        bool scrollBar;
    } cases[] = {{"short labels", L"C:\\sss.iso", false}, {"one long label", L"C:\\" + longName + L".iso", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvCDSelectImageDlg dialog(false);
        dialog.SetDrives(Drives({{'E', L"C:\\a.iso"}, {'F', c.image}, {'G', L"C:\\bb.iso"}}));
        LONG style = 0;
        int extent = 0, clientWidth = 0, textWidth = 0, rangeMax = 0;
        dktest::DialogDriver driver([&](HWND d) {
            if (!d) return;
            HWND list = GetDlgItem(d, KvCDSelectImageDlg::kListId);
            style = GetWindowLongW(list, GWL_STYLE);
            extent = int(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0));
            RECT client;
            GetClientRect(d, &client);
            clientWidth = client.right;
            // The longest label measured in the list's font, as a reader would.
            std::wstring longest = ListLine(list, 1);
            HDC dc = GetDC(list);
            HGDIOBJ old = SelectObject(dc, HGDIOBJ(SendMessageW(list, WM_GETFONT, 0, 0)));
            SIZE size = {};
            GetTextExtentPoint32W(dc, longest.c_str(), int(longest.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(list, dc);
            textWidth = size.cx;
            int rangeMin = 0;
            GetScrollRange(list, SB_HORZ, &rangeMin, &rangeMax);
            dktest::PressButton(d, IDCANCEL);
        });
        EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
        driver.Join();
        // The horizontal extent is the label's pixel width plus three border widths plus 3. For
        // example, an 800-pixel label with SM_CXBORDER of 1 gives 806.
        EXPECT_EQ(extent, textWidth + 3 * GetSystemMetrics(SM_CXBORDER) + 3);
        EXPECT_EQ(bool(style & WS_HSCROLL), c.scrollBar);
        // The bar comes exactly when the extent exceeds the dialog's client width. The comparison
        // is with the dialog's client width, not the list's.
        EXPECT_EQ(extent > clientWidth, c.scrollBar);
        if (c.scrollBar) {
            // Since the range starts at 0, a maximum of at least extent - 1 lets the far end of
            // the longest label scroll into view.
            EXPECT_GE(rangeMax, extent - 1) << "the scroll range covers the longest label";
        }
    }
}

// Another program's window in front, as when a command from another start
// opens the dialog: the child process shows it and holds the foreground.
DK_CHILD(HoldForeground) {
    const auto& args = dktest::ChildArgs();
    // args[0] and args[1] are the names of the ready and stop events. Too few arguments exit with
    // 2, and a missing window or event exits with 3.
    if (args.size() < 2) return 2;
    HWND window = CreateWindowExW(0, L"STATIC", L"in front", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(window);
    // Each event is opened with only the right its use needs: ready for SetEvent, stop for
    // waiting.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[0].c_str());
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, args[1].c_str());
    if (!window || !ready || !stop) return 3;
    SetEvent(ready);
    // WAIT_OBJECT_0 + 1 means input arrived, and it is dispatched so the window stays responsive.
    // The loop ends on stop being signalled, on a 60-second timeout or on failure.
    while (MsgWaitForMultipleObjects(1, &stop, FALSE, 60000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    return 0;
}

// Records when the dialog is activated and who held the foreground then.
class WatchedSelectDialog : public KvCDSelectImageDlg {
public:
    using KvCDSelectImageDlg::KvCDSelectImageDlg;
    bool activated = false;
    HWND foregroundAtActivation = nullptr;

protected:
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        // Only the first activation is recorded, so later activations cannot overwrite the
        // foreground seen then. WA_INACTIVE is a deactivation and is skipped.
        if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE && !activated) {
            activated = true;
            foregroundAtActivation = GetForegroundWindow();
        }
        // The message always goes on to the base dialog, so the watching changes none of its
        // behaviour.
        return KvCDSelectImageDlg::HandleMessage(window, message, wParam, lParam, result);
    }
};

// What is checked is the moment the dialog is activated. Under Wine without a
// window manager the foreground was seen to move on (to null, or to another
// window) a moment after the dialog came up, in runs where other dialog tests
// had gone before; who holds it afterwards says nothing about the dialog.
TEST_F(SelectImageDialog, ForcedToTheForegroundOverAnotherProgram) {
    // The process id in the names keeps concurrent runs of the test executable from sharing
    // events. Both events are manual-reset and start unsignalled.
    std::wstring readyName = L"dk-select-ready-" + std::to_wstring(GetCurrentProcessId());
    std::wstring stopName = L"dk-select-stop-" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    HANDLE child = dktest::StartChild("HoldForeground", readyName + L" " + stopName);
    ASSERT_NE(child, nullptr);
    // The dialog is not shown until the child reports that its window is in front, waiting up to
    // 30 seconds.
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    DWORD frontProcess = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &frontProcess);
    EXPECT_EQ(frontProcess, GetProcessId(child)) << "the other program is in front";

    // This is the only dialog in the suite constructed with true, and the checks below expect it
    // to be the foreground window when it is activated.
    WatchedSelectDialog dialog(true);
    dialog.SetDrives(Drives({{'E', L"C:\\a.iso"}}));
    HWND shown = nullptr;
    LONG_PTR exStyle = 0;
    dktest::DialogDriver driver([&](HWND d) {
        if (!d) return;
        shown = d;
        exStyle = GetWindowLongPtrW(d, GWL_EXSTYLE);
        dktest::PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
    driver.Join();
    EXPECT_TRUE(dialog.activated);
    EXPECT_EQ(dialog.foregroundAtActivation, shown);
    EXPECT_FALSE(exStyle & WS_EX_TOPMOST) << "topmost only for a moment";
    // The child is stopped and awaited before the handles are closed, so its window is gone before
    // the next test.
    SetEvent(stop);
    WaitForSingleObject(child, 30000);
    CloseHandle(child);
    CloseHandle(stop);
    CloseHandle(ready);
}

// Where the dialog lands, against a rule written out per case.
TEST_F(SelectImageDialog, CentresOnAVisibleOwnerElseTheWorkAreaAndStaysInside) {
    const LONG workW = work_.right - work_.left, workH = work_.bottom - work_.top;
    const LONG ownerW = 300, ownerH = 200;
    enum Owner { kVisible, kMinimised, kHidden, kNone };
    enum Expect { kOnOwner, kOnWorkArea, kLeftEdge, kRightEdge, kTopEdge, kBottomEdge };
    struct Case {
        const char* name;
        Owner owner;
        POINT ownerAt;  // top-left of the owner
        Expect expect;
    } cases[] = {
        {"visible owner in the middle", kVisible, {work_.left + workW / 2 - 200, work_.top + workH / 2 - 50}, kOnOwner},
        {"minimised owner", kMinimised, {work_.left + 10, work_.top + 10}, kOnWorkArea},
        {"hidden owner", kHidden, {work_.left + 10, work_.top + 10}, kOnWorkArea},
        {"no owner", kNone, {0, 0}, kOnWorkArea},
        {"owner at the left edge", kVisible, {work_.left - 250, work_.top + workH / 2}, kLeftEdge},
        {"owner at the right edge", kVisible, {work_.right - 50, work_.top + workH / 2}, kRightEdge},
        {"owner at the top edge", kVisible, {work_.left + workW / 2, work_.top - 180}, kTopEdge},
        {"owner at the bottom edge", kVisible, {work_.left + workW / 2, work_.bottom - 20}, kBottomEdge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND owner = nullptr;
        if (c.owner != kNone) {
            owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_CAPTION, c.ownerAt.x, c.ownerAt.y, ownerW,
                                    ownerH, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            ASSERT_NE(owner, nullptr);
            // SW_SHOWNOACTIVATE and SW_SHOWMINNOACTIVE keep the owner from taking activation. The
            // hidden owner is created but never shown.
            if (c.owner == kVisible) ShowWindow(owner, SW_SHOWNOACTIVATE);
            if (c.owner == kMinimised) ShowWindow(owner, SW_SHOWMINNOACTIVE);
        }
        RECT ownerRect = {};
        if (owner) GetWindowRect(owner, &ownerRect);
        if (c.owner == kMinimised) {
            ASSERT_TRUE(IsIconic(owner));
        }

        KvCDSelectImageDlg dialog(false);
        dialog.SetDrives(Drives({{'E', L"C:\\a.iso"}}));
        RECT at = {};
        dktest::DialogDriver driver([&](HWND d) {
            if (!d) return;
            GetWindowRect(d, &at);
            dktest::PressButton(d, IDCANCEL);
        });
        EXPECT_EQ(dialog.DoModal(owner), IDCANCEL);
        driver.Join();
        // The owner is destroyed in every case before the next one makes its own.
        if (owner) DestroyWindow(owner);

        LONG w = at.right - at.left, h = at.bottom - at.top;
        ASSERT_GT(w, 0);
        // Both halves truncate, as CenteredPosition does. For example, a rect from 100 to 501 has
        // a centre of 300, so a width of 100 gives 250.
        auto centreOn = [&](const RECT& r) {
            return POINT{(r.left + r.right) / 2 - w / 2, (r.top + r.bottom) / 2 - h / 2};
        };
        POINT expected = {};
        switch (c.expect) {
        case kOnOwner:
            expected = centreOn(ownerRect);
            break;
        case kOnWorkArea:
            expected = centreOn(work_);
            break;
        case kLeftEdge:
            // The vertical position still centres on the owner; only the axis that would leave the
            // work area is clamped.
            expected = {work_.left, centreOn(ownerRect).y};
            break;
        case kRightEdge:
            expected = {work_.right - w, centreOn(ownerRect).y};
            break;
        case kTopEdge:
            expected = {centreOn(ownerRect).x, work_.top};
            break;
        case kBottomEdge:
            expected = {centreOn(ownerRect).x, work_.bottom - h};
            break;
        }
        EXPECT_EQ(at.left, expected.x);
        EXPECT_EQ(at.top, expected.y);
    }
}

// These are the same rules traced on fixed numbers, with a work area from (0, 40) to (1000, 740).
TEST(Centering, PositionRuleAtTheWorkAreasEdges) {
    const RECT work = {0, 40, 1000, 740};
    struct Case {
        RECT reference;
        LONG w, h;
        POINT expected;
    } cases[] = {
        {{100, 100, 501, 301}, 100, 50, {250, 175}},  // integer halves
        {{-400, 300, 0, 400}, 300, 100, {0, 300}},
        {{900, 300, 1300, 400}, 300, 100, {700, 300}},
        {{400, -300, 500, 0}, 100, 200, {400, 40}},
        {{400, 700, 500, 900}, 100, 200, {400, 540}},
        {{0, 0, 100, 100}, 1200, 900, {0, 40}},        // larger than the work area: left and top edges
        {work, 200, 100, {400, 340}},                  // no owner: the work area itself
        {{500, 350, 510, 360}, 200, 100, {405, 305}},  // an owner smaller than the dialog
    };
    for (const Case& c : cases) {
        // For the work area itself the centre is (500, 390), so a 200-by-100 dialog lands at (400,
        // 340).
        POINT p = CenteredPosition(c.reference, c.w, c.h, work);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

}  // namespace
