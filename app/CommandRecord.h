#pragma once

#include <cstdint>
#include <string>

// The parsed command. Not cleared between parses: a text that does not parse
// leaves it as it was.
struct CommandRecord {
    int32_t code = 999;  // 0-9, 999 none
    std::wstring imagePath;
    std::wstring imageToReplace;
    char letter = 0;
    bool origin = false;
    bool noElevation = false;      // "AM"
    bool uninstallerCopy = false;  // "U" with "UD"
    bool foreground = false;       // "F" with "L"
};

enum CommandCode : int32_t {
    kCmdMount = 0,
    kCmdUnmount = 1,
    kCmdInstallDriver = 2,
    kCmdUninstallDriver = 3,
    kCmdAutorunOn = 4,
    kCmdAutorunOff = 5,
    kCmdBalloonTest = 6,
    kCmdReloadLanguage = 7,
    kCmdQuit = 8,
    kCmdTray = 9,
    kCmdNone = 999,
};
