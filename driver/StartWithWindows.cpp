#include "driver/StartWithWindows.h"

#include <string>
#include <windows.h>

#include "base/Module.h"
#include "base/Registry.h"
#include "base/Strings.h"

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"dravikcd";

// The value always names "DravikCD.exe", whatever the running file is called,
// so a renamed copy (such as the temporary uninstaller) registers the real program.
std::wstring ExpectedPath() { return GetModuleFilePath(L"DravikCD.exe"); }

}  // namespace

bool IsStartWithWindowsEnabled() {
    KvRegKey key;
    std::wstring value;
    // A path, so at most 260 characters; anything longer cannot name the program.
    if (!key.Open(HKEY_CURRENT_USER, kRunKey, KEY_READ) || !key.ReadString(kValueName, &value, MAX_PATH)) return false;
    return CompareNoCase(value, ExpectedPath()) == 0;
}

void SetStartWithWindows(bool enable) {
    KvRegKey key;
    if (!key.Create(HKEY_CURRENT_USER, kRunKey, KEY_READ | KEY_WRITE)) return;
    // Whatever another program left there, however long, is read whole: only a
    // value that already names the program is kept as it is.
    std::wstring current;
    bool present = key.ReadString(kValueName, &current);
    if (enable) {
        std::wstring expected = ExpectedPath();
        if (!(present && CompareNoCase(current, expected) == 0)) key.WriteString(kValueName, expected);
    } else {
        // A value of another type is not "present" to the reader, but it is
        // still the program's entry: removing it is what disabling means.
        key.DeleteValue(kValueName);
    }
}
