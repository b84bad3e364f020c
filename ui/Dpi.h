#pragma once
// Sizes at a display scale. The program declares itself aware of each
// monitor's DPI (its manifest), so the system scales nothing it draws: every
// pixel size in the code is given for 96 DPI (100 %) and scaled here, rounded
// as Windows rounds (MulDiv). At 96 DPI nothing changes.

#include <windows.h>

constexpr int kBaseDpi = 96;

inline int ScaleForDpi(int pixels, int dpi) { return MulDiv(pixels, dpi, kBaseDpi); }

// The DPI the process started with: that of the primary monitor at log-on.
int SystemDpi();
// The DPI of the monitor the window is on; the system DPI on systems that
// know only one.
int WindowDpi(HWND window);

// The small-icon size (16 at 96 DPI) and the large one (32) at a DPI: the
// system's metric for that DPI where it has one, else its metric for the
// system DPI scaled to the DPI asked for.
int SmallIconSize(int dpi);
int LargeIconSize(int dpi);

// The icon-title font and the menu font of the non-client metrics at a DPI.
// At the system DPI they are what SystemParametersInfoW gives.
LOGFONTW IconTitleFont(int dpi);
LOGFONTW MenuFont(int dpi);
