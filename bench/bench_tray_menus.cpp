// Time from the tray's click message to its menu being ready to show, with 10
// drives of the emulated driver library and 10 history entries: the real
// application object and tray window, the right click (refresh the drives,
// build, fill) and the left click (refresh, volume labels), each followed by
// the renderer's preparation of every popup (WM_INITMENUPOPUP, which
// TrackPopupMenu sends as a popup opens; the menu itself is answered
// "dismissed" in place of a user). Target: under 16 ms, one frame. While the
// renderer's stand-in is linked, nothing handles WM_INITMENUPOPUP and that
// line is only the cost of the messages.
//
// Floor, measured side by side: the same menus built plainly, every text
// known beforehand (CreatePopupMenu and AppendMenuW only).
//
// The figures hold for the display scale the benchmark runs at, which it
// prints: scripts/bench.sh runs it at 100 % and again at 200 % (192 DPI), where
// fonts, rows and icons are twice the size; the goal is the same.
//
// Where the time goes: the steps of the right click timed on their own -
// the drive list from the library, the format type of each image, the labels
// fitted to the screen, the two icons the renderer converts after each clear of
// its popup table (beside the same two through ImageList_AddIcon) - and, for
// the left click, the volume labels.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "base/Module.h"
#include "config/ConfigLocation.h"
#include "driver/StartWithWindows.h"
#include "driver/DriverLibrary.h"
#include "lang/Language.h"
#include "ui/Dpi.h"
#include "ui/MenuImpl.h"
#include "ui/NotifyIcon.h"
#include "ui/ProgramIcons.h"
#include "ui/TrayMenus.h"

namespace {

constexpr int kRounds = 60;
constexpr int kDrives = 10;

using dkbench::Median;

BOOL NoShell(DWORD, NOTIFYICONDATAW*, UINT) { return TRUE; }

// The moment the menu was handed to be shown, and the renderer's preparation
// of each of its popups, as TrackPopupMenu would have it done.
double g_ready = 0;
double g_prepare = 0;

void Prepare(HMENU menu, HWND window) {
    SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i)
        if (HMENU sub = GetSubMenu(menu, i)) Prepare(sub, window);
}

int Dismiss(HMENU menu, HWND window) {
    g_ready = dktest::NowMs();
    Prepare(menu, window);
    g_prepare = dktest::NowMs() - g_ready;
    return 0;
}

// The menus of the scenario built plainly from texts known beforehand.
void PlainMenus(const std::vector<std::wstring>& driveLabels, const std::vector<std::wstring>& history,
                const std::vector<std::wstring>& texts) {
    HMENU main = CreatePopupMenu();
    AppendMenuW(main, MF_STRING, 2, texts[0].c_str());
    AppendMenuW(main, MF_SEPARATOR, 0, nullptr);
    HMENU drives = CreatePopupMenu();
    for (int i = kDrives - 1; i >= 0; --i) {
        HMENU popup = CreatePopupMenu();
        AppendMenuW(drives, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), driveLabels[size_t(i)].c_str());
        const int n = 10000 + 10 * i;
        AppendMenuW(popup, MF_STRING, n, texts[1].c_str());
        AppendMenuW(popup, MF_STRING, n + 1, texts[2].c_str());
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(popup, MF_STRING, n + 2, texts[3].c_str());
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(popup, MF_STRING, n + 3, texts[4].c_str());
    }
    AppendMenuW(drives, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(drives, MF_STRING, 1000 + kDrives, texts[5].c_str());
    AppendMenuW(main, MF_POPUP, reinterpret_cast<UINT_PTR>(drives), texts[6].c_str());
    HMENU settings = CreatePopupMenu();
    AppendMenuW(settings, MF_STRING | MF_CHECKED, 7, texts[7].c_str());
    AppendMenuW(settings, MF_STRING, 8, texts[8].c_str());
    AppendMenuW(main, MF_POPUP, reinterpret_cast<UINT_PTR>(settings), texts[9].c_str());
    HMENU historyPopup = CreatePopupMenu();
    for (size_t i = 0; i < history.size(); ++i) {
        AppendMenuW(historyPopup, MF_STRING, 2000 + i, history[i].c_str());
        AppendMenuW(historyPopup, MF_SEPARATOR, 0, nullptr);
    }
    AppendMenuW(historyPopup, MF_STRING, 10, texts[10].c_str());
    AppendMenuW(main, MF_POPUP, reinterpret_cast<UINT_PTR>(historyPopup), texts[11].c_str());
    AppendMenuW(main, MF_STRING, 6, texts[12].c_str());
    DestroyMenu(main);
}

}  // namespace

int main() {
    if (!LoadDriverLibraryFrom(DK_RUN_DIR) || !InitLanguage(L"", DK_RUN_DIR)) {
        printf("needs the emulated driver library and a language module in %ls\n", DK_RUN_DIR);
        return 1;
    }
    using EmuFn = int (*)();
    if (auto reset = GetExport<EmuFn>(DriverLibraryHandle(), "DravikEmuReset")) reset();
    const std::wstring configFile = GetConfigDirectory(L"", true) + L"DravikCD.dkc";
    DeleteFileW(configFile.c_str());
    SetNotifyIconFunction(&NoShell);
    SetShowTrayMenuFunction(&Dismiss);

    dktest::TempDir dir;
    std::vector<std::wstring> images;
    {
        std::vector<uint8_t> iso(18 * 2048, 0);
        uint8_t* pvd = &iso[16 * 2048];
        pvd[0] = 1;
        memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        pvd[80] = 18;
        pvd[129] = 8;
        uint8_t* end = &iso[17 * 2048];
        end[0] = 0xFF;
        memcpy(end + 1, "CD001", 5);
        end[6] = 1;
        for (int i = 0; i < kDrives; ++i) {
            images.push_back(dir / (L"disc number " + std::to_wstring(i) + L".iso"));
            dktest::WriteBytes(images.back(), iso);
        }
    }

    auto app = std::make_unique<DravikCDBizApplicate>();
    for (const std::wstring& image : images)
        if (!app->MountImageFile(image, 0)) {
            printf("could not mount %ls\n", image.c_str());
            return 1;
        }
    DravikCDTray& tray = app->tray();
    if (!tray.AddTrayIcon()) {
        printf("no tray window\n");
        return 1;
    }
    HWND window = tray.window();
    printf("%zu drives, %zu history entries, at %d DPI (icons %d pixels)\n", app->Drives().size(),
           app->HistoryPaths().size(), WindowDpi(window), tray.IconSize());

    std::vector<double> right, rightPrepare, left, leftPrepare, floor;
    std::vector<double> refresh, formatTypes, labels, widths, volumes, texts49, conversions, addIcons, autorun;
    // The popup icons of the right click (drive, history), at the tray's size,
    // and two popups to register them for.
    const KvIcon drive = DravikCDTray::LoadProgramIcon(IDI_DRIVE, tray.IconSize());
    const KvIcon historyIcon = DravikCDTray::LoadProgramIcon(IDI_HISTORY, tray.IconSize());
    const HICON popupIcons[] = {drive.get(), historyIcon.get()};
    HMENU spare[] = {CreatePopupMenu(), CreatePopupMenu()};
    HIMAGELIST longWay = ImageList_Create(tray.IconSize(), tray.IconSize(), ILC_COLOR32 | ILC_MASK, 10, 10);
    std::vector<std::wstring> driveLabels, history;
    for (const DriveRecord& d : app->Drives()) driveLabels.push_back(tray.MakeDriveItemText(d));
    for (const std::wstring& path : app->HistoryPaths())
        history.push_back(tray.FitMenuText(path.substr(path.rfind(L'\\') + 1)));
    std::vector<std::wstring> texts;
    for (UINT id :
         {30001u, 30007u, 30008u, 30009u, 30010u, 30006u, 30002u, 30011u, 30012u, 30003u, 30013u, 30004u, 30005u})
        texts.push_back(LoadLangString(id));

    for (int round = 0; round < kRounds; ++round) {
        double start = dktest::NowMs();
        SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_RBUTTONUP);
        right.push_back(g_ready - start);
        rightPrepare.push_back(g_prepare);

        start = dktest::NowMs();
        SendMessageW(window, DravikCDTray::WM_TRAYNOTIFY, 0, WM_LBUTTONUP);
        left.push_back(g_ready - start);
        leftPrepare.push_back(g_prepare);

        start = dktest::NowMs();
        PlainMenus(driveLabels, history, texts);
        floor.push_back(dktest::NowMs() - start);

        start = dktest::NowMs();
        app->RefreshDriveList();
        refresh.push_back(dktest::NowMs() - start);

        start = dktest::NowMs();
        for (const std::wstring& image : images) app->driverOperator()->GetImageFormatType(image);
        formatTypes.push_back(dktest::NowMs() - start);

        start = dktest::NowMs();
        for (const DriveRecord& d : app->Drives()) tray.MakeDriveItemText(d);
        for (const std::wstring& path : app->HistoryPaths()) tray.FitMenuText(path);
        labels.push_back(dktest::NowMs() - start);
        start = dktest::NowMs();
        for (int i = 0; i < 20; ++i) GetSystemMetrics(SM_CXSCREEN);
        widths.push_back(dktest::NowMs() - start);

        // The texts a right click with 10 drives and 10 entries asks for.
        start = dktest::NowMs();
        for (int i = 0; i < 49; ++i) LoadLangString(30001 + UINT(i % 13));
        texts49.push_back(dktest::NowMs() - start);
        // The tray's menu is built anew at its next click, so emptying the
        // popup table here takes nothing from it.
        start = dktest::NowMs();
        KvMenuImpls::ClearPopupIcons();
        for (int i = 0; i < 2; ++i) KvMenuImpls::SetPopupIcon(popupIcons[i], spare[i]);
        conversions.push_back(dktest::NowMs() - start);
        start = dktest::NowMs();
        ImageList_Remove(longWay, -1);
        for (HICON icon : popupIcons) ImageList_AddIcon(longWay, icon);
        addIcons.push_back(dktest::NowMs() - start);
        start = dktest::NowMs();
        IsStartWithWindowsEnabled();
        autorun.push_back(dktest::NowMs() - start);

        start = dktest::NowMs();
        for (const DriveRecord& d : app->Drives()) tray.MakeEjectItemText(d);
        volumes.push_back(dktest::NowMs() - start);
    }

    const double floorMs = Median(floor);
    auto line = [floorMs](const char* what, double ms) {
        printf("  %-50s %8.3f ms  %6.1fx floor\n", what, ms, floorMs > 0 ? ms / floorMs : 0.0);
    };
    printf("median of %d rounds:\n", kRounds);
    line("right click to main menu ready", Median(right));
    line("  + renderer preparing its popups", Median(rightPrepare));
    line("left click to quick menu ready", Median(left));
    line("  + renderer preparing it", Median(leftPrepare));
    line("floor: the same menus built plainly", floorMs);
    printf("where the right click's time goes (each step alone):\n");
    line("drive list from the library (refresh)", Median(refresh));
    line("format type of 10 images", Median(formatTypes));
    line("20 labels fitted, each reading the screen width", Median(labels));
    line("  of which the 20 reads (a menu build makes one)", Median(widths));
    line("49 texts from the language module", Median(texts49));
    line("2 popup icons converted after a clear", Median(conversions));
    line("  the same 2 through ImageList_AddIcon", Median(addIcons));
    line("start-with-Windows check (registry)", Median(autorun));
    printf("and the left click's:\n");
    line("10 volume labels, each fitted", Median(volumes));
    const double total = Median(right) + Median(rightPrepare);
    printf("right click, ready and prepared, at %d DPI: %.3f ms (%s 16 ms), %.1fx floor\n", WindowDpi(window), total,
           total < 16 ? "under" : "OVER", floorMs > 0 ? total / floorMs : 0.0);

    ImageList_Destroy(longWay);
    for (HMENU menu : spare) DestroyMenu(menu);
    app.reset();
    if (auto reset = GetExport<EmuFn>(DriverLibraryHandle(), "DravikEmuReset")) reset();
    DeleteFileW(configFile.c_str());
    return 0;
}
