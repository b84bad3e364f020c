/*
 * Keeps the emulated driver's state in the current user's registry: under Software\DravikEmu a
 * REG_MULTI_SZ "Drives" of "letter|persistent|format|path" items and a DWORD "Bus", and under its
 * Faults subkey the bus and install codes and the "FailUnload" list of image paths. RegKey owns
 * one opened or created key, and the helpers over it read or write whole values, deleting them
 * when given nothing. StateLock takes a named mutex shared across processes.
 */
#include "DriveState.h"

#include <cwchar>

namespace {

const wchar_t kStateKey[] = L"Software\\DravikEmu";
const wchar_t kFaultKey[] = L"Software\\DravikEmu\\Faults";
const wchar_t kMutexName[] = L"DravikEmu-DriveState";
// Ten seconds; when the wait times out, locked_ stays false and the destructor releases nothing.
constexpr DWORD kLockTimeoutMs = 10000;

// Owns one HKEY and closes it once, hence no copying; get() is null when opening or creating
// failed, including a missing key without create.
class RegKey {
public:
    RegKey(const wchar_t* path, bool create) {
        LONG rc = create ? RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                                           nullptr)
                         : RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ | KEY_WRITE, &key_);
        if (rc != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegKey() {
        if (key_) RegCloseKey(key_);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

bool ReadMultiString(const wchar_t* keyPath, const wchar_t* name, std::vector<std::wstring>& items) {
    items.clear();
    RegKey key(keyPath, false);
    // A missing key or value reads as an empty list and success; a value of another type is a
    // failure.
    if (!key.get()) return true;  // nothing stored yet
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) return false;
    // Two NULs beyond what the query may fill: a stored "a\0b\0" of 8 bytes gives 6 characters,
    // the last two always NUL.
    std::wstring buffer(size / sizeof(wchar_t) + 2, L'\0');
    DWORD got = static_cast<DWORD>((buffer.size() - 2) * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) !=
        ERROR_SUCCESS)
        return false;
    // The stored value need not be terminated: buffer carries two extra NULs.
    for (size_t pos = 0; pos < buffer.size() && buffer[pos];) {
        // The trailing NULs make this find always succeed; the loop ends at the first empty
        // string, the list's end in REG_MULTI_SZ form.
        size_t end = buffer.find(L'\0', pos);
        items.push_back(buffer.substr(pos, end - pos));
        pos = end + 1;
    }
    return true;
}

bool WriteMultiString(const wchar_t* keyPath, const wchar_t* name, const std::vector<std::wstring>& items) {
    RegKey key(keyPath, true);
    if (!key.get()) return false;
    // An empty list deletes the value; one already absent counts as success.
    if (items.empty()) {
        LONG rc = RegDeleteValueW(key.get(), name);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    std::wstring block;
    for (const auto& item : items) {
        block += item;
        block += L'\0';
    }
    // The extra NUL ends the list: {"a","b"} is written as a\0b\0\0, 6 characters.
    block += L'\0';
    return RegSetValueExW(key.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(block.data()),
                          static_cast<DWORD>(block.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool ReadDword(const wchar_t* keyPath, const wchar_t* name, DWORD& value) {
    RegKey key(keyPath, false);
    DWORD type = 0, size = sizeof(value);
    return key.get() &&
           RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

bool WriteDword(const wchar_t* keyPath, const wchar_t* name, const DWORD* value) {
    RegKey key(keyPath, true);
    if (!key.get()) return false;
    if (!value) {
        LONG rc = RegDeleteValueW(key.get(), name);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof(*value)) ==
           ERROR_SUCCESS;
}

}  // namespace

StateLock::StateLock() {
    mutex_ = CreateMutexW(nullptr, FALSE, kMutexName);
    if (!mutex_) return;
    DWORD r = WaitForSingleObject(mutex_, kLockTimeoutMs);
    // An abandoned mutex is ours now; the registry writes are whole values,
    // so the state a crashed holder left is still consistent.
    locked_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

StateLock::~StateLock() {
    if (locked_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
}

bool ReadDrives(std::vector<EmuDrive>& drives) {
    drives.clear();
    std::vector<std::wstring> items;
    if (!ReadMultiString(kStateKey, L"Drives", items)) return false;
    for (const auto& item : items) {
        // letter|persistent|format|path; skip what does not parse.
        size_t a = item.find(L'|');
        // For "E|1|2|C:\a.iso" a is 1, b 3 and c 5; the path is the rest, so it may itself hold
        // '|'.
        size_t b = a == std::wstring::npos ? a : item.find(L'|', a + 1);
        size_t c = b == std::wstring::npos ? b : item.find(L'|', b + 1);
        // a != 1 drops items whose letter field is not exactly one character.
        if (c == std::wstring::npos || a != 1) continue;
        EmuDrive d;
        d.letter = item[0] == L'-' ? 0 : item[0];
        d.persistent = item.compare(a + 1, b - a - 1, L"1") == 0;
        // A format that is not a number reads as 0.
        d.format = _wtoi(item.substr(b + 1, c - b - 1).c_str());
        d.imagePath = item.substr(c + 1);
        drives.push_back(d);
    }
    return true;
}

bool WriteDrives(const std::vector<EmuDrive>& drives) {
    std::vector<std::wstring> items;
    for (const auto& d : drives) {
        std::wstring item(1, d.letter ? d.letter : L'-');
        item += d.persistent ? L"|1|" : L"|0|";
        item += std::to_wstring(d.format) + L"|" + d.imagePath;
        items.push_back(item);
    }
    return WriteMultiString(kStateKey, L"Drives", items);
}

DWORD ReadBusState() {
    DWORD state = 0;
    return ReadDword(kStateKey, L"Bus", state) ? state : 0;
}

bool WriteBusState(DWORD state) { return WriteDword(kStateKey, L"Bus", &state); }

bool ReadBusFault(DWORD& code) { return ReadDword(kFaultKey, L"BusCode", code); }

bool SetBusFault(const DWORD* code) { return WriteDword(kFaultKey, L"BusCode", code); }

bool ReadInstallFault(DWORD& code) { return ReadDword(kFaultKey, L"InstallCode", code); }

bool SetInstallFault(const DWORD* code) { return WriteDword(kFaultKey, L"InstallCode", code); }

bool UnloadFaultFor(const std::wstring& imagePath) {
    std::vector<std::wstring> items;
    // A read failure leaves items empty, so the image counts as not failing.
    ReadMultiString(kFaultKey, L"FailUnload", items);
    for (const auto& item : items)
        if (SameImage(item, imagePath)) return true;
    return false;
}

bool SetUnloadFault(const std::wstring& imagePath, bool on) {
    std::vector<std::wstring> items, kept;
    if (!ReadMultiString(kFaultKey, L"FailUnload", items)) items.clear();
    for (const auto& item : items)
        if (!imagePath.empty() && !SameImage(item, imagePath)) kept.push_back(item);
    // Stored as a full path, so a relative path is fixed against the current directory of this
    // call.
    if (on && !imagePath.empty()) kept.push_back(FullImagePath(imagePath));
    return WriteMultiString(kFaultKey, L"FailUnload", kept);
}

bool ClearAllState() {
    // Only this deletion decides the result; a missing key counts as success and the value
    // deletions are not checked.
    LONG a = RegDeleteKeyW(HKEY_CURRENT_USER, kFaultKey);
    RegKey key(kStateKey, false);
    if (key.get()) {
        RegDeleteValueW(key.get(), L"Drives");
        RegDeleteValueW(key.get(), L"Bus");
        RegDeleteValueW(key.get(), L"DriverDirectory");
    }
    return a == ERROR_SUCCESS || a == ERROR_FILE_NOT_FOUND;
}

std::wstring FullImagePath(const std::wstring& path) {
    wchar_t small[MAX_PATH];
    // GetFullPathNameW returns the length without the NUL when it fits, and otherwise the size
    // needed including the NUL.
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, small, nullptr);
    if (n == 0) return path;
    if (n < MAX_PATH) return std::wstring(small, n);
    std::wstring big(n, L'\0');
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(big.size()), big.data(), nullptr);
    // n from the first call includes the NUL, so success returns n - 1 here; n >= big.size() means
    // the needed size changed between the calls.
    if (n == 0 || n >= big.size()) return path;
    big.resize(n);
    return big;
}

bool SameImage(const std::wstring& a, const std::wstring& b) {
    std::wstring fa = FullImagePath(a), fb = FullImagePath(b);
    // Ordinal comparison ignoring case, so no locale takes part: C:\A.ISO and c:\a.iso match.
    return CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(), static_cast<int>(fb.size()),
                                TRUE) == CSTR_EQUAL;
}
