/*
 * Creates a language module's selection and exit dialogs, modeless and hidden, fills them as the
 * program does, and reports what does not fit. CreateFilledDialog builds a dialog through
 * CreateBareDialog, then fills 501 with SampleDriveLines and a horizontal extent, or 502 with
 * string-table texts, a checked box and an icon control subclassed to paint the question icon.
 * FindOverflows then checks the filled dialog three ways: each descendant's text against its
 * client size, each direct child's rectangle against the dialog's client area, and the caption
 * against the window width. Each finding is one text line, so an empty result means everything
 * fits.
 */
#include "DialogFit.h"

#include <algorithm>
#include <cwchar>

namespace dialogfit {

namespace {

// Control ids the filling and test code address; test_dialogs checks that the templates carry the
// same ids.
constexpr int kListBox = 1000;
constexpr int kExitIcon = 2171;
constexpr int kExitQuestion = 2172;
constexpr int kExitCheckBox = 2173;
// Window property holding the icon control's original window procedure while IconStaticProc
// replaces it.
const wchar_t kOldProcProperty[] = L"DK_SHOT_OLD_PROC";

// Texts longer than 511 units are cut, and a missing string id gives an empty string.
std::wstring LoadText(HMODULE module, UINT id) {
    wchar_t text[512] = {};
    int n = LoadStringW(module, id, text, 512);
    return std::wstring(text, n > 0 ? n : 0);
}

// Paints the question icon at 32x32 scaled to the display's DPI, as the exit
// dialog's icon control does.
LRESULT CALLBACK IconStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto old = reinterpret_cast<WNDPROC>(GetPropW(window, kOldProcProperty));
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        const int size = MulDiv(32, GetDeviceCaps(dc, LOGPIXELSY), 96);
        auto icon = static_cast<HICON>(LoadImageW(nullptr, IDI_QUESTION, IMAGE_ICON, size, size, 0));
        DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
        EndPaint(window, &ps);
        return 0;
    }
    // Before the window goes, the original procedure is put back and the property removed; the
    // message still reaches the original procedure below.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropW(window, kOldProcProperty);
    }
    return CallWindowProcW(old, window, message, wParam, lParam);
}

// Returning TRUE from WM_INITDIALOG lets the system set the default focus. OK and Cancel destroy
// the window, since a modeless dialog has no EndDialog loop.
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        DestroyWindow(dialog);
        return TRUE;
    }
    return FALSE;
}

void FillSelectionDialog(HWND dialog) {
    HWND list = GetDlgItem(dialog, kListBox);
    std::wstring longest;
    for (const std::wstring& line : SampleDriveLines()) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        // The longest line is picked by unit count, not by drawn width.
        if (line.size() > longest.size()) longest = line;
    }
    SendMessageW(list, LB_SETCURSEL, 0, 0);

    // Horizontal extent of the longest line, as the selection dialog sets it.
    HDC dc = GetDC(dialog);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    if (GetTextExtentPoint32W(dc, longest.c_str(), int(longest.size()), &size)) {
        // For example, an extent of 400 pixels with a 1-pixel border gives 400 + 3 + 3 = 406.
        int width = size.cx + 3 * GetSystemMetrics(SM_CXBORDER) + 3;
        RECT client;
        GetClientRect(dialog, &client);
        // The scroll bar is shown only when the dialog's client width is narrower than the
        // computed width.
        bool scroll = client.right - client.left < width;
        ShowScrollBar(list, SB_HORZ, scroll);
        if (scroll) SetScrollRange(list, SB_HORZ, 0, width, TRUE);
        SendMessageW(list, LB_SETHORIZONTALEXTENT, width, 0);
    }
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
}

void FillExitDialog(HWND dialog, HMODULE module) {
    // String 30000 becomes the caption, 30027 the question and 30026 the check box text.
    SetWindowTextW(dialog, LoadText(module, 30000).c_str());
    SetDlgItemTextW(dialog, kExitQuestion, LoadText(module, 30027).c_str());
    SetDlgItemTextW(dialog, kExitCheckBox, LoadText(module, 30026).c_str());
    CheckDlgButton(dialog, kExitCheckBox, BST_CHECKED);
    HWND icon = GetDlgItem(dialog, kExitIcon);
    // The old procedure is stored before the new one is installed, so IconStaticProc finds it from
    // the first message it gets.
    SetPropW(icon, kOldProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrW(icon, GWLP_WNDPROC)));
    SetWindowLongPtrW(icon, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(IconStaticProc));
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window) {
    int length = GetWindowTextLengthW(window);
    std::wstring text(size_t(length) + 1, L'\0');
    // The buffer has room for the terminator, and the string is cut to the number of units
    // actually copied.
    text.resize(size_t(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

// Size of text drawn with the window's font: one line, or wrapped to maxWidth.
SIZE Measure(HWND window, const std::wstring& text, int maxWidth) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    // DT_CALCRECT only measures; with a width the text wraps and the height grows, with 0 it stays
    // one line.
    RECT r{0, 0, maxWidth > 0 ? maxWidth : 0, 0};
    UINT flags = DT_CALCRECT | (maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
    DrawTextW(dc, text.c_str(), int(text.size()), &r, flags);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void Report(std::vector<std::wstring>* out, HWND control, const std::wstring& text, SIZE need, SIZE have) {
    wchar_t line[160];
    // Text beyond 159 units is cut by swprintf; the control's text is appended after the formatted
    // part.
    swprintf(line, 160, L"control %d: needs %ldx%ld, has %ldx%ld: ", GetDlgCtrlID(control), need.cx, need.cy, have.cx,
             have.cy);
    out->push_back(line + text);
}

// Carries the output vector through EnumChildWindows' LPARAM.
struct Walk {
    std::vector<std::wstring>* out;
};

BOOL CALLBACK CheckControl(HWND control, LPARAM param) {
    auto* out = reinterpret_cast<Walk*>(param)->out;
    std::wstring text = TextOf(control);
    // Controls without text are skipped; returning TRUE keeps the enumeration going.
    if (text.empty()) return TRUE;
    RECT client;
    GetClientRect(control, &client);
    SIZE have{client.right, client.bottom};
    LONG style = GetWindowLongW(control, GWL_STYLE);
    std::wstring cls = ClassOf(control);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        // Static text is wrapped at its own client width, so text that is too long shows up as too
        // much height.
        SIZE need = Measure(control, text, have.cx);
        if (need.cx > have.cx || need.cy > have.cy) Report(out, control, text, need, have);
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        SIZE need = Measure(control, text, 0);
        LONG kind = style & BS_TYPEMASK;
        if (kind == BS_AUTOCHECKBOX || kind == BS_CHECKBOX) {
            // A check box needs room for the check mark plus 4 pixels; other buttons need their
            // edges plus 6 pixels across and both edges down.
            need.cx += GetSystemMetrics(SM_CXMENUCHECK) + 4;  // box and gap before the text
        } else {
            need.cx += 2 * GetSystemMetrics(SM_CXEDGE) + 6;  // frame and some air
            need.cy += 2 * GetSystemMetrics(SM_CYEDGE);
        }
        if (need.cx > have.cx || need.cy > have.cy) Report(out, control, text, need, have);
    }
    return TRUE;
}

}  // namespace

// Includes Chinese names, one name longer than the list box and one line without a drive letter.
std::vector<std::wstring> SampleDriveLines() {
    return {
        L"(E:)Ubuntu-24.04-desktop-amd64.iso",
        L"(F:)Office Professional Plus 2021.mds",
        L"(G:)软件安装光盘.iso",
        L"(H:)遊戲光碟 第二片.cue",
        L"(I:)backup.nrg",
        L"(J:)Photos 2019-2023.udf",
        L"(K:)driver-cd.ccd",
        L"(L:)A disc image whose file name is much longer than the list box is wide.iso",
        L"(M:)recovery.img",
        L"no-letter-image.iso",
    };
}

// The dialog has no owner and uses DialogProc; null is returned when the module lacks the
// template.
HWND CreateBareDialog(HMODULE module, int dialogId) {
    return CreateDialogParamW(module, MAKEINTRESOURCEW(dialogId), nullptr, DialogProc, 0);
}

HWND CreateFilledDialog(HMODULE module, int dialogId) {
    HWND dialog = CreateBareDialog(module, dialogId);
    if (!dialog) return nullptr;
    // Ids other than 501 and 502 are returned unfilled.
    if (dialogId == 501) FillSelectionDialog(dialog);
    if (dialogId == 502) FillExitDialog(dialog, module);
    return dialog;
}

std::vector<std::wstring> FindOverflows(HWND dialog) {
    std::vector<std::wstring> out;
    Walk walk{&out};
    // EnumChildWindows visits nested children too, so every text is checked, not only the
    // top-level ones.
    EnumChildWindows(dialog, CheckControl, reinterpret_cast<LPARAM>(&walk));

    // Every control inside the dialog's client area.
    RECT client;
    GetClientRect(dialog, &client);
    // The client rectangle is turned into screen coordinates to match GetWindowRect; positions are
    // reported relative to the client origin.
    MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
    for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(control, &r);
        if (r.left < client.left || r.top < client.top || r.right > client.right || r.bottom > client.bottom) {
            wchar_t line[160];
            swprintf(line, 160, L"control %d: (%ld,%ld)-(%ld,%ld) passes the client area (%ld,%ld)-(%ld,%ld)",
                     GetDlgCtrlID(control), r.left - client.left, r.top - client.top, r.right - client.left,
                     r.bottom - client.top, 0L, 0L, client.right - client.left, client.bottom - client.top);
            out.push_back(line);
        }
    }

    // The caption beside the small icon and the close box.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    std::wstring caption = TextOf(dialog);
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HDC dc = GetDC(dialog);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, caption.c_str(), int(caption.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    DeleteObject(font);
    RECT window;
    GetWindowRect(dialog, &window);
    // For example, a 200-pixel caption with a 16-pixel small icon and 36-pixel caption buttons
    // needs 200 + 16 + 108 = 324 pixels, compared with the whole window width.
    SIZE need{size.cx + GetSystemMetrics(SM_CXSMICON) + 3 * GetSystemMetrics(SM_CXSIZE), size.cy};
    SIZE have{window.right - window.left, GetSystemMetrics(SM_CYCAPTION)};
    if (need.cx > have.cx) {
        wchar_t line[160];
        swprintf(line, 160, L"caption: needs %ld, has %ld: ", need.cx, have.cx);
        out.push_back(line + caption);
    }
    return out;
}

}  // namespace dialogfit
