// Format recognition of the emulated driver library, through its exports:
// images made here and by xorriso/mkudffs at build time, then truncated,
// damaged and garbage files, which must be refused (98) and never crash it.
#include <gmock/gmock.h>
#include <windows.h>
#include "TestSupport.h"
#include "driver/DriverAbi.h"
#include "Emulation.h"
#include "TestImages.h"

namespace {

using testimages::Bytes;

// Holds the emulated driver library, its format-recognition export and a temporary directory for
// the files written by each test.
class ImageFormatTest : public testing::Test {
protected:
    void SetUp() override {
        // Resetting before each test and again in TearDown keeps an image mounted by one test from
        // affecting the next.
        ASSERT_TRUE(lib_.loaded());
        formatType_ = lib_.Export<DkGetImageFormatTypeFn>("GetImageFormatType");
        ASSERT_TRUE(formatType_);
        ASSERT_TRUE(lib_.Reset());
    }
    void TearDown() override { lib_.Reset(); }

    // A failed write fails the test, but the path is still returned so the remaining checks run.
    std::wstring Write(const std::wstring& name, const Bytes& bytes) {
        std::wstring path = dir_ / name;
        EXPECT_TRUE(dktest::WriteBytes(path, bytes));
        return path;
    }
    int Type(const std::wstring& path) { return formatType_(path.c_str()); }
    // The tests expect 0 when an image mounts and DK_EMU_BAD_IMAGE when it is refused.
    int Mount(const std::wstring& path) { return lib_.Load(path, 0, false); }

    dktest::EmuLibrary lib_;
    DkGetImageFormatTypeFn formatType_ = nullptr;
    dktest::TempDir dir_;
};

TEST_F(ImageFormatTest, RecognisesEachFormatByContent) {
    // Companion files named by or beside the sheets: the cue points to track.bin, and clone.ccd
    // and media.mds sit beside clone.img, clone.sub and media.mdf; the lonely.ccd and lonely.mds
    // cases show that a sheet is refused without them.
    Write(L"track.bin", testimages::RawIso());
    Write(L"clone.img", testimages::RawIso());
    Write(L"clone.sub", Bytes(96, 0));
    Write(L"media.mdf", testimages::RawIso());
    struct Case {
        const wchar_t* name;
        Bytes bytes;
        int type;
    } cases[] = {
        {L"plain.iso", testimages::Iso9660(), DK_FORMAT_DATA},
        {L"volume.udf", testimages::Udf(), DK_FORMAT_DATA},
        {L"raw.iso", testimages::RawIso(), DK_FORMAT_RAW_ISO},
        {L"audio.img", testimages::RawPlain(), DK_FORMAT_RAW},
        {L"sheet.cue", testimages::Cue("track.bin"), DK_FORMAT_CUE},
        {L"clone.ccd", testimages::Ccd(), DK_FORMAT_CLONECD},
        {L"media.mds", testimages::Mds(), DK_FORMAT_MDS},
        {L"nero5.nrg", testimages::Nero(true), DK_FORMAT_NRG},
        {L"nero1.nrg", testimages::Nero(false), DK_FORMAT_NRG},
        // Names do not count: content does.
        {L"really-iso.mdf", testimages::Iso9660(), DK_FORMAT_DATA},
        {L"really-udf.nrg", testimages::Udf(), DK_FORMAT_DATA},
        {L"sheet.txt", testimages::Cue("track.bin"), DK_FORMAT_CUE},
    };
    for (const auto& c : cases) {
        std::wstring path = Write(c.name, c.bytes);
        EXPECT_EQ(Type(path), c.type) << c.name;
        // Recognition alone is not enough: every case must also mount.
        EXPECT_EQ(Mount(path), 0) << c.name;
    }
}

TEST_F(ImageFormatTest, RecognisesImagesMadeByTheSystemTools) {
    for (const wchar_t* name : {L"xorriso.iso", L"mkudffs.udf"}) {
        std::wstring path = std::wstring(DK_EMU_TEST_DATA) + name;
        // The files exist only when the build had the tools; an empty read skips the test instead
        // of failing it.
        if (dktest::ReadBytes(path).empty()) GTEST_SKIP() << "built without xorriso and mkudffs";
        EXPECT_EQ(Type(path), DK_FORMAT_DATA) << name;
        EXPECT_EQ(Mount(path), 0) << name;
    }
}

TEST_F(ImageFormatTest, RefusesDamagedAndUnknownFiles) {
    Bytes truncatedIso = testimages::Iso9660(40);
    truncatedIso.resize(20 * 2048);  // the volume claims 40 blocks
    Bytes cutAtDescriptor = testimages::Iso9660();
    // Cut 100 bytes into block 16, where ISO 9660 volume descriptors begin.
    cutAtDescriptor.resize(16 * 2048 + 100);
    Bytes udfCut = testimages::Udf();
    // Cut 8 bytes into sector 256, where a UDF anchor lies.
    udfCut.resize(256 * 2048 + 8);
    Bytes rawCut = testimages::RawIso();
    // Cut 20 bytes into raw sector 16, with sectors of 2352 bytes.
    rawCut.resize(16 * 2352 + 20);
    Bytes nrgPastEnd = testimages::Nero(true, 1ull << 40);
    Bytes shortSync = testimages::RawPlain(1);
    // 100 bytes is less than one 2352-byte raw sector.
    shortSync.resize(100);
    Bytes nrgNoChunk = testimages::Nero(false, 0, "ZZZZ");
    struct Case {
        const wchar_t* name;
        Bytes bytes;
    } cases[] = {
        {L"empty.iso", Bytes()},
        {L"garbage.iso", testimages::Garbage(100000)},
        {L"tiny.iso", testimages::Garbage(3)},
        {L"zeros.iso", Bytes(64 * 2048, 0)},
        {L"truncated.iso", truncatedIso},
        {L"cut-descriptor.iso", cutAtDescriptor},
        {L"bad-anchor.udf", testimages::Udf(false)},
        {L"cut-anchor.udf", udfCut},
        {L"cut-raw.img", rawCut},
        {L"short-sync.img", shortSync},
        {L"missing-bin.cue", testimages::Cue("nowhere.bin")},
        {L"not-a-sheet.cue", testimages::Text("FILE \"track.bin\" BINARY\r\nHELLO WORLD\r\n")},
        {L"track-first.cue", testimages::Text("TRACK 01 MODE1/2352\r\n")},
        {L"unterminated.cue", testimages::Text("FILE \"track.bin")},
        {L"lonely.ccd", testimages::Ccd()},
        {L"lonely.mds", testimages::Mds()},
        {L"past-end.nrg", nrgPastEnd},
        {L"no-chunk.nrg", nrgNoChunk},
        {L"footer-only.nrg", testimages::Text("NER5")},
    };
    // track.bin exists, so each cue case is refused for its own text; only missing-bin.cue lacks
    // its bin.
    Write(L"track.bin", testimages::RawIso());
    for (const auto& c : cases) {
        std::wstring path = Write(c.name, c.bytes);
        EXPECT_EQ(Type(path), DK_FORMAT_UNKNOWN) << c.name;
        EXPECT_EQ(Mount(path), DK_EMU_BAD_IMAGE) << c.name;
    }
    // Paths with no usable file: a missing one, an empty string and null for recognition, and a
    // directory for mounting.
    EXPECT_EQ(Type(dir_ / L"does-not-exist.iso"), DK_FORMAT_UNKNOWN);
    EXPECT_EQ(Type(L""), DK_FORMAT_UNKNOWN);
    EXPECT_EQ(formatType_(nullptr), DK_FORMAT_UNKNOWN);
    EXPECT_EQ(Mount(dir_.path()), DK_EMU_BAD_IMAGE);  // a directory is no image
}

TEST_F(ImageFormatTest, EveryCutOfARealImageIsReadSafely) {
    Bytes iso = dktest::ReadBytes(std::wstring(DK_EMU_TEST_DATA) + L"xorriso.iso");
    Bytes udf = dktest::ReadBytes(std::wstring(DK_EMU_TEST_DATA) + L"mkudffs.udf");
    if (iso.empty() || udf.empty()) GTEST_SKIP() << "built without xorriso and mkudffs";
    for (const Bytes* image : {&iso, &udf}) {
        // Steps of 6979 bytes are not a multiple of 2048, so cuts fall at varied offsets inside
        // sectors, starting with an empty file at cut 0.
        for (size_t cut = 0; cut < image->size(); cut += 997 * 7) {
            std::wstring path = Write(L"cut.img", Bytes(image->begin(), image->begin() + cut));
            int type = Type(path);
            // Either answer is allowed for a cut; what matters is that the call returns.
            EXPECT_TRUE(type == DK_FORMAT_UNKNOWN || type == DK_FORMAT_DATA) << cut;
            // UDF cuts may still be recognised as data, but ISO cuts must not be.
            if (image == &iso) {  // the volume no longer fits in the file
                EXPECT_EQ(type, DK_FORMAT_UNKNOWN) << cut;
            }
        }
    }
}

}  // namespace
