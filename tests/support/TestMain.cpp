#include <gmock/gmock.h>
#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace dktest {
bool DispatchChild(int* exitCode);
}

int main(int argc, char** argv) {
    // No error dialogs from the system: a test must never wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    int code = 0;
    if (dktest::DispatchChild(&code)) return code;
    // Started at a display scale (scripts/at-dpi.sh): the prefix must have taken
    // it, or every test would pass at 100 % and say nothing about that scale.
    if (const char* expected = getenv("DK_EXPECT_DPI")) {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        if (dpi != atoi(expected)) {
            fprintf(stderr, "started for %s DPI, but the display is at %d DPI\n", expected, dpi);
            return 1;
        }
        printf("display at %d DPI\n", dpi);
    }
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
