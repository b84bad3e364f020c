#include <gmock/gmock.h>
#include <windows.h>

namespace dktest {
bool DispatchChild(int* exitCode);
}

int main(int argc, char** argv) {
    // No error dialogs from the system: a test must never wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    int code = 0;
    if (dktest::DispatchChild(&code)) return code;
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
