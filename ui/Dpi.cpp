#include "ui/Dpi.h"

#include "base/SystemFunctions.h"
#include "ui/Gdi.h"

namespace {

int MetricForDpi(int index, int dpi) {
    if (auto forDpi = sysfn::GetSystemMetricsForDpi()) return forDpi(index, UINT(dpi));
    return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

// A font of the system's parameters at another DPI than the system's, from
// its height at the system DPI, where the system cannot give it for that DPI.
LOGFONTW Rescaled(LOGFONTW font, int dpi) {
    font.lfHeight = MulDiv(font.lfHeight, dpi, SystemDpi());
    font.lfWidth = MulDiv(font.lfWidth, dpi, SystemDpi());
    return font;
}

}  // namespace

int SystemDpi() {
    // Fixed for the life of the process; asking costs a trip to the display
    // server under Wine.
    static const int dpi = [] {
        if (auto forSystem = sysfn::GetDpiForSystem()) return int(forSystem());
        KvWindowDC screen(nullptr);
        const int pixels = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
        return pixels > 0 ? pixels : kBaseDpi;
    }();
    return dpi;
}

int WindowDpi(HWND window) {
    auto forWindow = sysfn::GetDpiForWindow();
    const int dpi = forWindow && window ? int(forWindow(window)) : 0;
    return dpi > 0 ? dpi : SystemDpi();
}

int SmallIconSize(int dpi) { return MetricForDpi(SM_CXSMICON, dpi); }

int LargeIconSize(int dpi) { return MetricForDpi(SM_CXICON, dpi); }

LOGFONTW IconTitleFont(int dpi) {
    LOGFONTW font = {};
    auto forDpi = sysfn::SystemParametersInfoForDpi();
    if (dpi != SystemDpi() && forDpi && forDpi(SPI_GETICONTITLELOGFONT, sizeof(font), &font, 0, UINT(dpi))) return font;
    SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(font), &font, 0);
    return dpi == SystemDpi() ? font : Rescaled(font, dpi);
}

LOGFONTW MenuFont(int dpi) {
    NONCLIENTMETRICSW metrics = {};
    auto forDpi = sysfn::SystemParametersInfoForDpi();
    if (dpi != SystemDpi() && forDpi) {
        // The function came with Windows 10, which knows the full record.
        metrics.cbSize = sizeof(metrics);
        if (forDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, UINT(dpi))) return metrics.lfMenuFont;
    }
    // 500 bytes: the record without the padded-border field, read by every version.
    metrics.cbSize = 500;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0);
    return dpi == SystemDpi() ? metrics.lfMenuFont : Rescaled(metrics.lfMenuFont, dpi);
}
