// The dialogs of every shipped language module: the controls the program
// addresses are there, and every text fits its control once filled.
#include <gtest/gtest.h>

#include <string>

#include "DialogFit.h"
#include "TestSupport.h"

namespace {

std::string Narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

class LanguageDialogs : public ::testing::TestWithParam<const wchar_t*> {
protected:
    void SetUp() override {
        module_ = LoadLibraryExW((std::wstring(DK_RUN_DIR) + L"lang\\" + GetParam()).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_P(LanguageDialogs, SelectionDialogHasItsControlsAndTextsFit) {
    HWND bare = dialogfit::CreateBareDialog(module_, 501);
    ASSERT_NE(bare, nullptr);
    HWND bareList = GetDlgItem(bare, 1000);
    ASSERT_NE(bareList, nullptr);
    EXPECT_FALSE(GetWindowLongW(bareList, GWL_STYLE) & LBS_SORT) << "the list must keep the drive order";
    // The list box can scroll sideways: given a wide extent it shows its scroll bar
    // (one created without WS_HSCROLL ignores the extent).
    SendMessageW(bareList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"wide line"));
    SendMessageW(bareList, LB_SETHORIZONTALEXTENT, 4000, 0);
    EXPECT_TRUE(GetWindowLongW(bareList, GWL_STYLE) & WS_HSCROLL);
    DestroyWindow(bare);

    HWND dialog = dialogfit::CreateFilledDialog(module_, 501);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, 1000);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), LRESULT(dialogfit::SampleDriveLines().size()));
    EXPECT_NE(GetDlgItem(dialog, IDOK), nullptr);
    EXPECT_NE(GetDlgItem(dialog, IDCANCEL), nullptr);
    for (const std::wstring& line : dialogfit::FindOverflows(dialog)) ADD_FAILURE() << Narrow(line);
    DestroyWindow(dialog);
}

TEST_P(LanguageDialogs, ExitDialogHasItsControlsAndTextsFit) {
    HWND dialog = dialogfit::CreateFilledDialog(module_, 502);
    ASSERT_NE(dialog, nullptr);
    for (int id : {IDOK, IDCANCEL, 2171, 2172, 2173}) EXPECT_NE(GetDlgItem(dialog, id), nullptr) << id;
    EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, 2173), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
    // The icon control is at least the 32x32 the question icon is drawn at,
    // scaled to the display's DPI (this test runs at 125, 150 and 200 % too).
    RECT icon;
    GetClientRect(GetDlgItem(dialog, 2171), &icon);
    HDC screen = GetDC(nullptr);
    const int iconSize = MulDiv(32, GetDeviceCaps(screen, LOGPIXELSY), 96);
    ReleaseDC(nullptr, screen);
    EXPECT_GE(icon.right, iconSize);
    EXPECT_GE(icon.bottom, iconSize);
    for (const std::wstring& line : dialogfit::FindOverflows(dialog)) ADD_FAILURE() << Narrow(line);
    DestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(Modules, LanguageDialogs,
                         ::testing::Values(L"DravikLang_enu.dll", L"DravikLang_chs.dll", L"DravikLang_cht.dll"),
                         [](const auto& info) {
                             std::wstring name = info.param;
                             return Narrow(name.substr(11, 3));  // enu, chs, cht
                         });

}  // namespace
