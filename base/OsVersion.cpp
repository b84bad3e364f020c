/*
 * Answers version questions from one record, read fresh from the system on each call unless tests
 * have set an override, which Current returns instead.
 */
#include "base/OsVersion.h"

#include <windows.h>
#include "base/Strings.h"
#include "base/SystemFunctions.h"

namespace {

bool g_overridden = false;
OsVersionInfo g_override;

OsVersionInfo Current() { return g_overridden ? g_override : ReadOsVersion(); }

}  // namespace

OsVersionInfo ReadOsVersion() {
    OsVersionInfo result;
    // RtlGetVersion, unlike GetVersionEx, reports the real version to programs
    // without a compatibility manifest.
    auto fn = sysfn::RtlGetVersion();
    if (!fn) return result;
    OSVERSIONINFOEXW record{};
    record.dwOSVersionInfoSize = sizeof(record);
    // A nonzero status leaves the result invalid.
    if (fn(reinterpret_cast<OSVERSIONINFOW*>(&record)) != 0) return result;
    result.valid = true;
    result.major = record.dwMajorVersion;
    result.minor = record.dwMinorVersion;
    result.servicePack = record.szCSDVersion;
    return result;
}

void SetOsVersionOverride(const OsVersionInfo* info) {
    g_overridden = info != nullptr;
    g_override = info ? *info : OsVersionInfo();
}

bool IsWindowsXPOrLater() {
    OsVersionInfo v = Current();
    return v.valid && (v.major > 5 || (v.major == 5 && v.minor != 0));
}

bool IsWindowsVistaOrLater() {
    OsVersionInfo v = Current();
    return v.valid && v.major > 5;
}

bool IsBeforeWindowsMe() {
    OsVersionInfo v = Current();
    // An unreadable version counts as before Me here, while the other checks answer false for it.
    return !v.valid || v.major < 4 || (v.major == 4 && v.minor < 90);
}

bool IsWindowsXPSp1OrEarlier() {
    OsVersionInfo v = Current();
    // Only 5.1 qualifies; a blank pack string or a padded "Service Pack 1" in any case matches, so
    // 5.1 with a later pack gives false.
    if (!v.valid || v.major != 5 || v.minor != 1) return false;
    std::wstring sp = v.servicePack;
    Trim(sp);
    return sp.empty() || EqualsNoCase(sp.c_str(), L"Service Pack 1");
}
