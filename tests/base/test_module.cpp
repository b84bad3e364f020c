#include <gtest/gtest.h>

#include <vector>
#include <windows.h>
#include "base/Module.h"
#include "TestSupport.h"

namespace {

std::wstring SystemFile(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir, n) + L"\\" + name;
}

bool EndsWithNoCase(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && CompareStringOrdinal(s.c_str() + s.size() - tail.size(), int(tail.size()),
                                                           tail.c_str(), int(tail.size()), TRUE) == CSTR_EQUAL;
}

TEST(Module, LoadKeepsOldModuleOnFailureAndFreeClearsOnlyOnSuccess) {
    dktest::TempDir dir;
    KvModule m;
    EXPECT_FALSE(m.Free());  // nothing held
    ASSERT_TRUE(m.Load(L"cryptdll.dll"));
    HMODULE held = m.handle();
    ASSERT_NE(held, nullptr);

    EXPECT_FALSE(m.Load(dir / L"missing.dll"));
    EXPECT_EQ(m.handle(), held);
    EXPECT_EQ(GetModuleHandleW(L"cryptdll.dll"), held);  // still loaded

    ASSERT_TRUE(m.Load(L"version.dll"));  // a new module replaces the old one
    EXPECT_EQ(m.handle(), GetModuleHandleW(L"version.dll"));
    EXPECT_TRUE(m.Free());
    EXPECT_EQ(m.handle(), nullptr);
    EXPECT_FALSE(m.Free());

    // Flag 2: load as a data file (how language modules are loaded).
    ASSERT_TRUE(m.LoadEx(dktest::ThisExecutable(), LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_NE(m.handle(), nullptr);
    EXPECT_FALSE(m.LoadEx(dir / L"missing.dll", LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_NE(m.handle(), nullptr);
}

TEST(Module, PathsOfTheExecutableAndModules) {
    const std::wstring exe = dktest::ThisExecutable();
    EXPECT_EQ(GetModulePath(nullptr), exe);
    EXPECT_TRUE(EndsWithNoCase(GetModulePath(GetModuleHandleW(L"kernel32.dll")), L"\\kernel32.dll"));
    EXPECT_EQ(GetModulePath(reinterpret_cast<HMODULE>(uintptr_t(0x10))), L"");

    const std::wstring dir = GetModuleDirectory();
    EXPECT_EQ(dir, exe.substr(0, exe.rfind(L'\\') + 1));
    ASSERT_GE(dir.size(), 2u);
    EXPECT_EQ(dir.back(), L'\\');
    EXPECT_NE(dir[dir.size() - 2], L'\\');
    EXPECT_EQ(GetModuleFilePath(L"DravikCD.dll"), dir + L"DravikCD.dll");
}

// Run from a copy of this executable: reports whether the module path and
// directory are the ones the parent expects.
DK_CHILD(module_location) {
    const auto& args = dktest::ChildArgs();
    if (args.size() != 2) return 2;
    if (GetModulePath(nullptr) != args[0]) return 3;
    if (GetModuleDirectory() != args[1]) return 4;
    return 0;
}

// A directory chain under a temporary directory whose full path passes
// MAX_PATH; only "\\?\" paths reach it, so it removes itself that way.
struct LongDirectory {
    dktest::TempDir temp;
    std::wstring dir = temp.path();
    std::vector<std::wstring> made;
    ~LongDirectory() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            dktest::RemoveTree(L"\\\\?\\" + *it);
        }
    }
    bool Make() {
        while (dir.size() <= MAX_PATH) {
            dir += L"a-rather-long-directory-name-to-pass-max-path\\";
            if (!CreateDirectoryW((L"\\\\?\\" + dir).c_str(), nullptr)) return false;
            made.push_back(dir);
        }
        return true;
    }
};

TEST(Module, PathLongerThanMaxPath) {
    LongDirectory tree;
    ASSERT_TRUE(tree.Make());
    const std::wstring exe = tree.dir + L"child.exe";
    ASSERT_TRUE(CopyFileW(dktest::ThisExecutable().c_str(), (L"\\\\?\\" + exe).c_str(), FALSE));
    KvModule m;
    // Flag 1: mapped as an image without resolving imports, so nothing of it runs.
    ASSERT_TRUE(m.LoadEx(L"\\\\?\\" + exe, DONT_RESOLVE_DLL_REFERENCES));
    std::wstring path = GetModulePath(m.handle());
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);  // Windows may keep the prefix given to the loader
    EXPECT_GT(path.size(), size_t(MAX_PATH));
    EXPECT_EQ(CompareStringOrdinal(path.c_str(), -1, exe.c_str(), -1, TRUE), CSTR_EQUAL) << path;
}

TEST(Module, DirectoryOfAnExecutableAtADriveRoot) {
    wchar_t sys[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(sys, MAX_PATH), 3u);
    const std::wstring root(sys, 3);  // the drive and its backslash
    const std::wstring exe = root + L"dk-module-root-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (!CopyFileW(dktest::ThisExecutable().c_str(), exe.c_str(), FALSE))
        GTEST_SKIP() << "the system drive's root is not writable here";
    int rc = dktest::RunProcess(exe, L"--dk-child module_location " + exe + L" " + root);
    DeleteFileW(exe.c_str());
    EXPECT_EQ(rc, 0);
}

TEST(Module, FileVersion) {
    uint16_t v[4] = {0, 0, 0, 0};
    // The system's kernel32 carries a version resource.
    ASSERT_TRUE(GetFileVersion(SystemFile(L"kernel32.dll"), v));
    EXPECT_GE(v[0], 5);
    // This test executable has none; a missing file can't be read.
    EXPECT_FALSE(GetFileVersion(dktest::ThisExecutable(), v));
    dktest::TempDir temp;
    EXPECT_FALSE(GetFileVersion(temp / L"missing.dll", v));
}

}  // namespace
