// The module integrity check that guards the driver library: SHA-256 digests
// of whole files, the enciphered reference data in this
// executable's resources (made by the build, as for the program), refusal of
// a changed library with the message box, and loading of the genuine one.
#include <gmock/gmock.h>
#include <windows.h>
#include "TestSupport.h"
#include "base/Version.h"
#include "base/Module.h"
#include "driver/DriverLibrary.h"
#include "driver/ModuleIntegrity.h"

namespace {

const std::wstring kLibrary = std::wstring(DK_RUN_DIR) + L"DravikCD.dll";

std::string Hex(const Sha256Digest& d) {
    std::string s;
    char b[3];
    for (uint8_t c : d) {
        snprintf(b, sizeof(b), "%02x", c);
        s += b;
    }
    return s;
}

// A copy of the shipped library in a directory of its own, optionally with one
// byte changed.
std::wstring PlaceLibrary(const dktest::TempDir& dir, bool changed) {
    auto bytes = dktest::ReadBytes(kLibrary);
    EXPECT_GT(bytes.size(), 1024u);
    if (changed) bytes[bytes.size() / 2] ^= 0x5A;
    EXPECT_TRUE(dktest::WriteBytes(dir / L"DravikCD.dll", bytes));
    return dir / L"DravikCD.dll";
}

TEST(ModuleIntegrity, Sha256OfAFile) {
    dktest::TempDir dir;
    ASSERT_TRUE(dktest::WriteBytes(dir / L"abc", "abc", 3));
    ASSERT_TRUE(dktest::WriteBytes(dir / L"empty", "", 0));
    Sha256Digest d;
    ASSERT_TRUE(Sha256OfFile(dir / L"abc", d));
    EXPECT_EQ(Hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_TRUE(Sha256OfFile(dir / L"empty", d));
    EXPECT_EQ(Hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(Sha256OfFile(dir / L"missing", d));
}

TEST(ModuleIntegrity, ReferenceDataHoldTheShippedLibrarysDigest) {
    IntegrityReference ref;
    ASSERT_TRUE(LoadIntegrityReference(nullptr, ref));
    Sha256Digest shipped;
    ASSERT_TRUE(Sha256OfFile(kLibrary, shipped));
    EXPECT_THAT(ref.digests, testing::Contains(shipped));
    EXPECT_TRUE(ref.thumbprints.empty());  // none unless a release build adds its vendor's
}

TEST(ModuleIntegrity, TheProgramCarriesTheShippedLibrarysDigest) {
    std::wstring program = std::wstring(DK_RUN_DIR) + L"DravikCD.exe";
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC res = FindResourceW(image, L"DKINTEGRITY", MAKEINTRESOURCEW(10));
    ASSERT_NE(res, nullptr);
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(image, res)));
    uint16_t version[4];
    ASSERT_TRUE(GetFileVersion(program, version));
    IntegrityReference ref;
    EXPECT_TRUE(DecodeIntegrityReference(data, SizeofResource(image, res), version, ref));
    FreeLibrary(image);
    Sha256Digest shipped;
    ASSERT_TRUE(Sha256OfFile(kLibrary, shipped));
    EXPECT_THAT(ref.digests, testing::Contains(shipped));
}

TEST(ModuleIntegrity, ReferenceDataAreKeyedToTheVersion) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(self, L"DKINTEGRITY", MAKEINTRESOURCEW(10));
    ASSERT_NE(res, nullptr);
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(self, res)));
    DWORD size = SizeofResource(self, res);
    // The plain text is not in the resource.
    ASSERT_GE(size, 8u);
    EXPECT_NE(memcmp(data, "DKI1", 4), 0);

    const uint16_t right[4] = {DK_VERSION_MAJOR, DK_VERSION_MINOR, DK_VERSION_PATCH, DK_VERSION_BUILD};
    const uint16_t wrong[4] = {DK_VERSION_MAJOR, DK_VERSION_MINOR, DK_VERSION_PATCH, DK_VERSION_BUILD + 1};
    IntegrityReference ref;
    EXPECT_TRUE(DecodeIntegrityReference(data, size, right, ref));
    EXPECT_FALSE(DecodeIntegrityReference(data, size, wrong, ref));
    EXPECT_FALSE(DecodeIntegrityReference(data, 7, right, ref));
    // A count claiming more entries than the data hold is refused.
    std::vector<uint8_t> bad(data, data + size);
    bad[4] ^= IntegrityKeyStream(right, 5)[4] ^ 0xFF;
    EXPECT_FALSE(DecodeIntegrityReference(bad.data(), bad.size(), right, ref));
}

TEST(ModuleIntegrity, AcceptsTheShippedLibraryAndRefusesAChangedOne) {
    IntegrityReference ref;
    ASSERT_TRUE(LoadIntegrityReference(nullptr, ref));
    dktest::TempDir genuine, changed;
    EXPECT_TRUE(CheckModuleIntegrity(PlaceLibrary(genuine, false), ref));
    EXPECT_FALSE(CheckModuleIntegrity(PlaceLibrary(changed, true), ref));
    EXPECT_FALSE(CheckModuleIntegrity(genuine / L"missing.dll", ref));

    // Another library of the build, a planted stand-in, is refused too.
    EXPECT_FALSE(CheckModuleIntegrity(std::wstring(DK_EMU_VARIANT_DIR) + L"no-LoadCDImage\\DravikCD.dll", ref));

    // Without digests only a verified signature by an accepted publisher
    // would do; the unsigned library has none.
    IntegrityReference signedOnly;
    signedOnly.thumbprints.push_back(CertThumbprint{});
    EXPECT_FALSE(CheckModuleIntegrity(kLibrary, signedOnly));
    CertThumbprint t;
    EXPECT_FALSE(VerifiedSignerThumbprint(kLibrary, t));
    EXPECT_FALSE(CheckModuleIntegrity(kLibrary, IntegrityReference()));
}

// Loads the library from the directory given, as the program does at start;
// the exit code says what happened (-1: no handle, as the program ends).
DK_CHILD(load_driver_library) {
    const auto& args = dktest::ChildArgs();
    if (args.empty()) return 100;
    HMODULE lib = LoadDriverLibraryFrom(args[0]);
    if (!lib || lib != DriverLibraryHandle()) return -1;
    bool hasExport = GetProcAddress(lib, "LoadCDImage") != nullptr;
    UnloadDriverLibrary();
    return hasExport && !DriverLibraryHandle() ? 0 : 2;
}

std::wstring WindowTexts(HWND dialog) {
    std::wstring all;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM p) -> BOOL {
            wchar_t text[1024];
            GetWindowTextW(child, text, 1024);
            *reinterpret_cast<std::wstring*>(p) += std::wstring(text) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

// Waits (bounded) for the child's message box titled "DravikCD", returns the
// texts in it and closes it.
std::wstring DismissMessageBox(DWORD processId) {
    for (int i = 0; i < 300; ++i) {
        HWND box = nullptr;
        while ((box = FindWindowExW(nullptr, box, L"#32770", L"DravikCD")) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            if (owner == processId) {
                std::wstring texts = WindowTexts(box);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                PostMessageW(box, WM_CLOSE, 0, 0);
                return texts;
            }
        }
        Sleep(100);
    }
    return std::wstring();
}

class LoadDriverLibraryTest : public testing::Test {
protected:
    int Run(const std::wstring& directory, std::wstring* boxText) {
        // Unquoted: a quoted argument ending in a backslash would swallow its
        // closing quote; the temporary directories have no spaces.
        HANDLE child = dktest::StartChild("load_driver_library", directory);
        if (!child) return dktest::kNotStarted;
        if (boxText) *boxText = DismissMessageBox(GetProcessId(child));
        DWORD code = dktest::kTimedOut;
        if (WaitForSingleObject(child, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(child, &code);
        else
            TerminateProcess(child, 99);
        CloseHandle(child);
        return static_cast<int>(code);
    }
};

TEST_F(LoadDriverLibraryTest, GenuineLibraryLoads) {
    dktest::TempDir dir;
    PlaceLibrary(dir, false);
    EXPECT_EQ(Run(dir.path(), nullptr), 0);
}

TEST_F(LoadDriverLibraryTest, ChangedLibraryIsRefusedWithAMessageNamingIt) {
    if (!DriverIntegrityCheckEnabled()) GTEST_SKIP() << "built with DK_DRIVER_INTEGRITY_CHECK=OFF";
    dktest::TempDir dir;
    std::wstring path = PlaceLibrary(dir, true);
    std::wstring text;
    EXPECT_EQ(Run(dir.path(), &text), -1);
    EXPECT_THAT(text, testing::HasSubstr(path));
    EXPECT_THAT(text, testing::HasSubstr(L"damaged or not genuine"));
}

TEST_F(LoadDriverLibraryTest, MissingLibraryOrDirectoryInItsPlaceGivesNoHandleAndNoMessage) {
    dktest::TempDir empty, withDirectory;
    ASSERT_TRUE(CreateDirectoryW((withDirectory / L"DravikCD.dll").c_str(), nullptr));
    EXPECT_EQ(Run(empty.path(), nullptr), -1);
    EXPECT_EQ(Run(withDirectory.path(), nullptr), -1);
    EXPECT_EQ(FindWindowW(L"#32770", L"DravikCD"), nullptr);
}

}  // namespace
