// DravikCDOperator against the emulated driver library: its own codes, the
// library's codes passed through, missing exports (builds of the library
// without one export), and drives shared between processes.
#include <gmock/gmock.h>
#include <windows.h>
#include "TestSupport.h"
#include "driver/DriverAbi.h"
#include "driver/Operator.h"
#include "Emulation.h"
#include "TestImages.h"

namespace {

// Reset runs in both SetUp and TearDown, so each test starts from the library's reset state
// whatever the previous test left mounted; an assertion failing in SetUp ends that test before its
// body runs.
class OperatorTest : public testing::Test {
protected:
    void SetUp() override {
        // A null handle means the emulated library did not load; the operator would then answer
        // every call with its missing-export code, so the test stops here.
        ASSERT_NE(lib.handle(), nullptr);
        ASSERT_TRUE(lib.Reset());
        iso = dir / L"disc.iso";
        ASSERT_TRUE(dktest::WriteBytes(iso, testimages::Iso9660()));
    }
    void TearDown() override { lib.Reset(); }

    std::wstring MakeIso(const std::wstring& name) {
        std::wstring path = dir / name;
        EXPECT_TRUE(dktest::WriteBytes(path, testimages::Iso9660()));
        return path;
    }

    dktest::EmuLibrary lib;
    // Members are initialised in declaration order, so lib must stay declared above op, or op
    // would be built from the handle of a library not yet loaded.
    DravikCDOperator op{lib.handle()};
    dktest::TempDir dir;
    // Set only in SetUp, from dir, so it is empty until SetUp has run.
    std::wstring iso;
};

TEST_F(OperatorTest, EmptyPathIsOneForEveryPathCall) {
    EXPECT_EQ(op.CheckDiskConnected(L""), DravikCDOperator::kEmptyPath);
    EXPECT_EQ(op.LoadCDImage(L"", 0, false, false), DravikCDOperator::kEmptyPath);
    EXPECT_EQ(op.UnLoadCDImage(L""), DravikCDOperator::kEmptyPath);
}

TEST_F(OperatorTest, MountCheckListUnmountRoundTrip) {
    // CheckDiskConnected answers 0 for a mounted image and non-zero otherwise; before any mount,
    // unmounting also gives the operator's kNotMounted.
    EXPECT_NE(op.CheckDiskConnected(iso), 0);
    EXPECT_EQ(op.UnLoadCDImage(iso), DravikCDOperator::kNotMounted);

    ASSERT_EQ(op.LoadCDImage(iso, 0, false, false), 0);
    EXPECT_EQ(op.CheckDiskConnected(iso), 0);
    // A second mount of the same path is refused with kAlreadyMounted, and the list below shows a
    // single drive.
    EXPECT_EQ(op.LoadCDImage(iso, 0, false, false), DravikCDOperator::kAlreadyMounted);

    std::vector<DriveRecord> drives(3);  // the operator empties the caller's list first
    ASSERT_EQ(op.GetVirtualDiskList(drives), 0);
    // One record, not four, so the three default records placed in the vector were dropped.
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].number, 0);
    EXPECT_GE(drives[0].letter, 'A');
    EXPECT_LE(drives[0].letter, 'Z');
    EXPECT_EQ(drives[0].imagePath, iso);
    EXPECT_EQ(drives[0].secondText, L"ISO 9660/UDF");

    EXPECT_EQ(op.UnLoadCDImage(iso), 0);
    EXPECT_NE(op.CheckDiskConnected(iso), 0);
    ASSERT_EQ(op.GetVirtualDiskList(drives), 0);
    // An empty list still returns 0: no drives is a success, not an error.
    EXPECT_TRUE(drives.empty());
}

// Example: with Y: and Z: free and M: chosen explicitly, the first mount takes Z: and the third
// Y:.
TEST_F(OperatorTest, ListIsInMountOrderAndLetterZeroTakesTheHighestFree) {
    std::wstring second = MakeIso(L"second.iso"), third = MakeIso(L"third.iso");
    ASSERT_EQ(op.LoadCDImage(iso, 0, false, false), 0);
    ASSERT_EQ(op.LoadCDImage(second, 'M', false, true), 0);
    ASSERT_EQ(op.LoadCDImage(third, 0, false, false), 0);

    std::vector<DriveRecord> drives;
    ASSERT_EQ(op.GetVirtualDiskList(drives), 0);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].imagePath, iso);
    EXPECT_EQ(drives[1].imagePath, second);
    EXPECT_EQ(drives[2].imagePath, third);
    EXPECT_EQ(drives[1].letter, 'M');
    EXPECT_GT(drives[0].letter, drives[2].letter);  // the next highest letter went to the third
    DWORD system = GetLogicalDrives();
    // Bit 0 of GetLogicalDrives is A:, so l - 'A' selects the letter's bit; every letter above the
    // first drive's must already be in use.
    for (char l = 'Z'; l > drives[0].letter; --l) EXPECT_TRUE(system & (1u << (l - 'A'))) << l << " was free";
    // Drive numbers run 0, 1, 2 in mount order.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(drives[i].number, i);
}

// Non-zero codes from the library come back unchanged rather than mapped to the operator's own
// codes.
TEST_F(OperatorTest, LibraryCodesPassThrough) {
    std::wstring garbage = dir / L"garbage.iso";
    ASSERT_TRUE(dktest::WriteBytes(garbage, testimages::Garbage(40000)));
    EXPECT_EQ(op.LoadCDImage(garbage, 0, false, false), DK_EMU_BAD_IMAGE);
    EXPECT_EQ(op.LoadCDImage(dir / L"vanished.iso", 0, false, false), DK_EMU_FILE_NOT_FOUND);
    EXPECT_EQ(op.LoadCDImage(iso, '#', false, false), DK_EMU_INVALID_ARGUMENT);

    // C: is a drive of the system; M: becomes one of ours.
    EXPECT_EQ(op.LoadCDImage(iso, 'C', false, false), DK_EMU_LETTER_TAKEN);
    // Lower-case 'm' is accepted as M:, which the next mount proves by finding M: taken.
    ASSERT_EQ(op.LoadCDImage(iso, 'm', false, false), 0);
    EXPECT_EQ(op.LoadCDImage(MakeIso(L"other.iso"), 'M', false, false), DK_EMU_LETTER_TAKEN);
}

TEST_F(OperatorTest, EveryLetterTakenGivesItsOwnCode) {
    int expected = 0;
    // Counts the letters free now, e.g. 21 when five are in use; that many mounts succeed and the
    // next one fails.
    for (int l = 0; l < 26; ++l) expected += !(GetLogicalDrives() & (1u << l));
    int mounted = 0, code = 0;
    // Twenty-seven tries exceed the 26 letters, so the loop always reaches the failing mount.
    for (int i = 0; i < 27 && code == 0; ++i) {
        code = op.LoadCDImage(MakeIso(L"many" + std::to_wstring(i) + L".iso"), 0, false, false);
        mounted += code == 0;
    }
    EXPECT_EQ(mounted, expected);
    EXPECT_EQ(code, DK_EMU_NO_FREE_LETTER);
}

// The library's own unload reports DK_EMU_UNLOAD_FAULT while the fault is armed, the operator
// turns that into 1, and the drive stays mounted until the fault is cleared with nullptr.
TEST_F(OperatorTest, InjectedUnloadFailureBecomesOne) {
    auto setFault = lib.Export<int (*)(const wchar_t*, int)>("DravikEmuSetUnloadFault");
    ASSERT_EQ(op.LoadCDImage(iso, 0, false, false), 0);
    ASSERT_EQ(setFault(iso.c_str(), 1), 0);
    EXPECT_EQ(lib.Export<DkUnLoadCDImageFn>("UnLoadCDImage")(iso.c_str()), DK_EMU_UNLOAD_FAULT);
    EXPECT_EQ(op.UnLoadCDImage(iso), 1);
    EXPECT_EQ(op.CheckDiskConnected(iso), 0);
    ASSERT_EQ(setFault(nullptr, 0), 0);
    EXPECT_EQ(op.UnLoadCDImage(iso), 0);
}

TEST_F(OperatorTest, BusStatesInstallAndUninstall) {
    auto bus = lib.Export<DkCheckVirtualBusFn>("CheckVirtualBus");
    auto install = lib.Export<DkInstallDriverFn>("InstallDriver");
    auto uninstall = lib.Export<DkUninstallDriverFn>("UninstallDriver");
    auto busFault = lib.Export<int (*)(int)>("DravikEmuSetBusFault");
    EXPECT_EQ(bus(), DK_BUS_INSTALLED);

    ASSERT_EQ(op.LoadCDImage(iso, 0, false, false), 0);
    // Uninstalling succeeds with a drive still mounted.
    EXPECT_EQ(uninstall(), 0);  // unmounts everything
    EXPECT_EQ(bus(), DK_BUS_NOT_INSTALLED);
    std::vector<DriveRecord> drives;
    ASSERT_EQ(op.GetVirtualDiskList(drives), 0);
    EXPECT_TRUE(drives.empty());
    // With no bus, mounting gives DK_EMU_BUS_NOT_READY.
    EXPECT_EQ(op.LoadCDImage(iso, 0, false, false), DK_EMU_BUS_NOT_READY);

    EXPECT_EQ(install((dir / L"missing\\").c_str(), 1, 0), DK_EMU_PATH_NOT_FOUND);
    EXPECT_EQ(install(dir.path().c_str(), 1, 0), 0);
    EXPECT_EQ(bus(), DK_BUS_INSTALLED);

    // An injected install failure answers its code and leaves the bus alone.
    auto installFault = lib.Export<int (*)(int)>("DravikEmuSetInstallFault");
    ASSERT_EQ(uninstall(), 0);
    // The armed value is returned as is; -1 disarms it.
    ASSERT_EQ(installFault(1603), 0);
    EXPECT_EQ(install(dir.path().c_str(), 1, 0), 1603);
    EXPECT_EQ(bus(), DK_BUS_NOT_INSTALLED);
    ASSERT_EQ(installFault(-1), 0);
    EXPECT_EQ(install(dir.path().c_str(), 1, 0), 0);
    EXPECT_EQ(bus(), DK_BUS_INSTALLED);

    ASSERT_EQ(busFault(DK_BUS_DAMAGED), 0);
    EXPECT_EQ(bus(), DK_BUS_DAMAGED);
    // A damaged bus blocks mounting with the same code as a missing one; -1 clears the fault.
    EXPECT_EQ(op.LoadCDImage(iso, 0, false, false), DK_EMU_BUS_NOT_READY);
    ASSERT_EQ(busFault(-1), 0);
    EXPECT_EQ(op.LoadCDImage(iso, 0, false, false), 0);
}

// Each case loads a build of the library lacking one named export and expects the matching
// operator call to give kExportMissing.
TEST(OperatorMissingExport, EachCallGives4096WhenItsExportIsMissing) {
    dktest::TempDir dir;
    std::wstring iso = dir / L"disc.iso";
    ASSERT_TRUE(dktest::WriteBytes(iso, testimages::Iso9660()));
    struct Case {
        const wchar_t* missing;
        int (*call)(const DravikCDOperator&, const std::wstring&);
    };
    const Case cases[] = {
        {L"CheckDiskConnected",
         [](const DravikCDOperator& op, const std::wstring& p) { return op.CheckDiskConnected(p); }},
        {L"LoadCDImage",
         [](const DravikCDOperator& op, const std::wstring& p) { return op.LoadCDImage(p, 0, false, false); }},
        {L"UnLoadCDImage", [](const DravikCDOperator& op, const std::wstring& p) { return op.UnLoadCDImage(p); }},
        {L"GetVirtualDiskList",
         [](const DravikCDOperator& op, const std::wstring&) {
             std::vector<DriveRecord> d;
             return op.GetVirtualDiskList(d);
         }},
        {L"CheckVirtualBus", [](const DravikCDOperator& op, const std::wstring&) { return op.CheckVirtualBus(); }},
        {L"InstallDriver", [](const DravikCDOperator& op, const std::wstring& p) { return op.InstallDriver(p); }},
        {L"UninstallDriver", [](const DravikCDOperator& op, const std::wstring&) { return op.UninstallDriver(); }},
    };
    for (const auto& c : cases) {
        dktest::EmuLibrary lib(dktest::LibraryWithout(c.missing));
        ASSERT_NE(lib.handle(), nullptr) << c.missing;
        ASSERT_TRUE(lib.Reset());
        // Confirms the variant really differs: CheckDiskConnected is absent exactly when it is the
        // export left out.
        ASSERT_EQ(GetProcAddress(lib.handle(), "CheckDiskConnected") == nullptr,
                  std::wstring(c.missing) == L"CheckDiskConnected");
        DravikCDOperator op(lib.handle());
        EXPECT_EQ(c.call(op, iso), DravikCDOperator::kExportMissing) << c.missing;
    }
    // No library at all behaves like a library without the exports.
    DravikCDOperator none(nullptr);
    EXPECT_EQ(none.CheckDiskConnected(iso), DravikCDOperator::kExportMissing);
    // GetImageFormatType differs from the other calls: with no library or no export it answers 0,
    // not kExportMissing.
    EXPECT_EQ(none.GetImageFormatType(iso), 0);

    dktest::EmuLibrary noFormat(dktest::LibraryWithout("GetImageFormatType"));
    ASSERT_NE(noFormat.handle(), nullptr);
    EXPECT_EQ(DravikCDOperator(noFormat.handle()).GetImageFormatType(iso), 0);
    dktest::EmuLibrary full;
    EXPECT_EQ(DravikCDOperator(full.handle()).GetImageFormatType(iso), DK_FORMAT_DATA);
}

// A second process of the user mounts, lists and unmounts.
DK_CHILD(emu_call) {
    const auto& args = dktest::ChildArgs();
    if (args.size() < 2) return 100;
    dktest::EmuLibrary lib;
    DravikCDOperator op(lib.handle());
    // A third argument "persistent" sets the last flag of LoadCDImage.
    if (args[0] == L"mount") return op.LoadCDImage(args[1], 0, false, args.size() > 2 && args[2] == L"persistent");
    if (args[0] == L"check") return op.CheckDiskConnected(args[1]);
    if (args[0] == L"unmount") return op.UnLoadCDImage(args[1]);
    if (args[0] == L"count") {
        std::vector<DriveRecord> drives;
        // The drive count becomes the exit code, or -1 if listing fails.
        return op.GetVirtualDiskList(drives) == 0 ? static_cast<int>(drives.size()) : -1;
    }
    return 101;
}

// Drives mounted by child processes are seen here and this process's drive is seen by a child, so
// mounts are not private to one process.
TEST_F(OperatorTest, DrivesAreSharedBetweenProcesses) {
    std::wstring keep = MakeIso(L"keep.iso");
    ASSERT_EQ(dktest::RunChild("emu_call", L"mount \"" + iso + L"\""), 0);
    ASSERT_EQ(dktest::RunChild("emu_call", L"mount \"" + keep + L"\" persistent"), 0);
    EXPECT_EQ(op.CheckDiskConnected(iso), 0);
    EXPECT_EQ(op.LoadCDImage(iso, 0, false, false), DravikCDOperator::kAlreadyMounted);

    std::wstring mine = MakeIso(L"mine.iso");
    ASSERT_EQ(op.LoadCDImage(mine, 0, false, false), 0);
    EXPECT_EQ(dktest::RunChild("emu_call", L"check \"" + mine + L"\""), 0);
    // Three: two drives mounted by children and one mounted here; "x" only meets the child's
    // two-argument minimum.
    EXPECT_EQ(dktest::RunChild("emu_call", L"count x"), 3);

    // The stand-in for a restart keeps only the persistent drive.
    ASSERT_EQ(lib.Export<int (*)()>("DravikEmuRestart")(), 0);
    std::vector<DriveRecord> drives;
    ASSERT_EQ(op.GetVirtualDiskList(drives), 0);
    // Only keep.iso, mounted with the persistent flag, remains.
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].imagePath, keep);
    EXPECT_EQ(dktest::RunChild("emu_call", L"unmount \"" + keep + L"\""), 0);
    // An unmount done by a child is seen here at once.
    EXPECT_NE(op.CheckDiskConnected(keep), 0);
}

}  // namespace
