#pragma once

#include <string>

// The running system's version record, read through RtlGetVersion (which, unlike
// GetVersionEx, does not lie to programs without a compatibility manifest).
struct OsVersionInfo {
    bool valid = false;
    unsigned major = 0;
    unsigned minor = 0;
    std::wstring servicePack;
};

OsVersionInfo ReadOsVersion();

// Tests use this to run the checks against any version; pass nullptr to restore.
void SetOsVersionOverride(const OsVersionInfo* info);

bool IsWindowsXPOrLater();
bool IsWindowsVistaOrLater();
bool IsBeforeWindowsMe();
bool IsWindowsXPSp1OrEarlier();
