#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "base/Module.h"
#include "driver/StartWithWindows.h"
#include "Environment.h"
#include "TestSupport.h"

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Saves the Run key's "dravikcd" value of the test prefix and restores it afterwards.
class RunValue : public testing::Test {
protected:
    void SetUp() override { hadValue_ = dktest::ReadRunValue(&saved_); }
    void TearDown() override {
        if (hadValue_)
            dktest::WriteRunValue(saved_);
        else
            dktest::DeleteRunValue();
    }

    static std::wstring Expected() { return GetModuleFilePath(L"DravikCD.exe"); }

    bool hadValue_ = false;
    std::wstring saved_;
};

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = towupper(c);
    return s;
}

TEST_F(RunValue, RecognisesOnlyTheExpectedPathIgnoringCase) {
    struct Case {
        const char* what;
        std::wstring stored;  // empty: value absent
        bool enabled;
        std::wstring afterEnable;  // what enabling leaves in the value
    };
    const std::wstring exp = Expected();
    const Case cases[] = {
        {"absent", L"", false, exp},
        {"exact", exp, true, exp},
        {"other letter case counts and is not rewritten", Upper(exp), true, Upper(exp)},
        {"quoted is not ours", L"\"" + exp + L"\"", false, exp},
        {"arguments are not ours", exp + L" -x", false, exp},
        {"another directory", L"C:\\Other\\DravikCD.exe", false, exp},
        // Longer than the query's 520 bytes and the setter's first 256: read by growing.
        {"a long other path", L"C:\\" + std::wstring(600, L'x') + L"\\DravikCD.exe", false, exp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored.empty())
            dktest::DeleteRunValue();
        else
            dktest::WriteRunValue(c.stored);
        EXPECT_EQ(IsStartWithWindowsEnabled(), c.enabled);
        SetStartWithWindows(true);
        std::wstring now;
        ASSERT_TRUE(dktest::ReadRunValue(&now));
        EXPECT_EQ(now, c.afterEnable);
        EXPECT_TRUE(IsStartWithWindowsEnabled());
        // A plain string with its terminating zero counted.
        HKEY key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        EXPECT_EQ(RegQueryValueExW(key, L"dravikcd", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(type, DWORD(REG_SZ));
        EXPECT_EQ(size, (c.afterEnable.size() + 1) * sizeof(wchar_t));
    }
}

TEST_F(RunValue, DisablingRemovesAnyValueAndToleratesAbsence) {
    dktest::WriteRunValue(L"C:\\Other\\DravikCD.exe");
    SetStartWithWindows(false);
    std::wstring now;
    EXPECT_FALSE(dktest::ReadRunValue(&now));
    SetStartWithWindows(false);  // nothing there: no change, no error
    EXPECT_FALSE(dktest::ReadRunValue(&now));
    EXPECT_FALSE(IsStartWithWindowsEnabled());
}

TEST_F(RunValue, AValueWithoutItsZeroAndAnOddByteCountIsReadByWholeUnits) {
    // Written by another program: the expected path, no terminating zero, and
    // one stray byte. Its whole units are the expected path, so enabling leaves
    // it alone.
    const std::wstring expected = Expected();
    std::vector<BYTE> bytes(expected.size() * sizeof(wchar_t) + 1, 'x');
    memcpy(bytes.data(), expected.data(), expected.size() * sizeof(wchar_t));
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"dravikcd", 0, REG_SZ, bytes.data(), DWORD(bytes.size())), ERROR_SUCCESS);
    SetStartWithWindows(true);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"dravikcd", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(size, bytes.size());  // not written again
}

TEST_F(RunValue, EnablingCreatesAMissingRunKey) {
    // Work on a private copy of the hive's Run key: rename it away, restore after.
    HKEY parent;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_ALL_ACCESS, &parent),
        ERROR_SUCCESS);
    // Keep other values of the Run key: export them first.
    std::vector<std::pair<std::wstring, std::wstring>> others;
    HKEY run;
    if (RegOpenKeyExW(parent, L"Run", 0, KEY_READ, &run) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[512];
            DWORD nameLen = 512;
            wchar_t data[2048] = {};
            DWORD dataLen = sizeof(data) - sizeof(wchar_t);
            DWORD type;
            if (RegEnumValueW(run, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen) !=
                ERROR_SUCCESS)
                break;
            if (type == REG_SZ) others.emplace_back(name, data);
        }
        RegCloseKey(run);
    }
    RegDeleteTreeW(parent, L"Run");
    RegDeleteKeyW(parent, L"Run");

    EXPECT_FALSE(IsStartWithWindowsEnabled());
    SetStartWithWindows(true);
    EXPECT_TRUE(IsStartWithWindowsEnabled());

    for (auto& [n, d] : others) {
        HKEY k;
        RegCreateKeyExW(parent, L"Run", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
        RegSetValueExW(k, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(d.c_str()),
                       DWORD((d.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    RegCloseKey(parent);
}

}  // namespace
