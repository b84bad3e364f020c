/*
 * Tests the KvFile handle wrapper, the KvFindFile directory search and the whole-file helpers
 * (copy, rename, replace, delete, attributes, numbered names, temp and Windows paths) against real
 * files on disk. Most tests work in a dktest::TempDir and build paths with its / operator, and
 * small helpers read and write whole files through dktest. Tests check both the return value and
 * what is left on disk. To force sharing failures they open files directly with CreateFileW or
 * hold them open with OpenElsewhere. Failure cases also check that output parameters and existing
 * files stay unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include "base/File.h"
#include "base/FileOps.h"
#include "base/FindFile.h"
#include "base/Path.h"
#include "TestSupport.h"

namespace {

// Copies the raw bytes into a std::string with no decoding, so file contents compare directly
// against literals.
std::string Text(const std::wstring& path) {
    auto b = dktest::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// Writes the string's bytes without a terminator, so "abc" gives a 3-byte file; callers ASSERT on
// the result because later checks depend on the file.
bool Put(const std::wstring& path, const std::string& text) {
    return dktest::WriteBytes(path, text.data(), text.size());
}

// Any readable attributes count as existing, so a directory passes too; missing and inaccessible
// paths both give INVALID_FILE_ATTRIBUTES.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ---- KvFile

TEST(File, WriteThenReadBack) {
    dktest::TempDir dir;
    const std::wstring path = dir / L"data.bin";
    KvFile f;
    ASSERT_TRUE(f.Open(path, CREATE_ALWAYS, GENERIC_WRITE));
    // Starts at 99 so a Write that never stored the count would show up as a mismatch.
    uint32_t written = 99;
    EXPECT_TRUE(f.Write("hello world", 11, &written));
    EXPECT_EQ(written, 11u);
    uint64_t size = 0;
    EXPECT_TRUE(f.GetSize(&size));
    EXPECT_EQ(size, 11u);
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(f.Close());  // already closed

    // The same object is reused after Close, and the new handle reads from offset 0.
    ASSERT_TRUE(f.Open(path, OPEN_EXISTING, GENERIC_READ));
    char buf[32] = {};
    uint32_t read = 99;
    EXPECT_TRUE(f.Read(buf, 5, &read));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Asks for 32 bytes when only 6 remain: a short read still succeeds, and read holds the 6
    // bytes actually read.
    EXPECT_TRUE(f.Read(buf, sizeof buf, &read));
    EXPECT_EQ(std::string(buf, read), " world");
    EXPECT_TRUE(f.Read(buf, sizeof buf, &read));  // at the end: success, nothing read
    EXPECT_EQ(read, 0u);
    // Fails because this handle was opened with GENERIC_READ only.
    EXPECT_FALSE(f.Write("x", 1, &written));  // opened for reading only
}

TEST(File, OperationsWithoutAHandleOrBufferFail) {
    dktest::TempDir dir;
    KvFile f;
    // A failed Open leaves handle() invalid, so every call below sees no handle.
    EXPECT_FALSE(f.Open(dir / L"missing.bin", OPEN_EXISTING, GENERIC_READ));
    EXPECT_EQ(f.handle(), INVALID_HANDLE_VALUE);
    char buf[4];
    uint32_t n = 99;
    EXPECT_FALSE(f.Read(buf, 4, &n));
    // The count is zeroed even on failure, so callers can use it without checking the result.
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(f.Write(buf, 4, &n));
    // v starts at 5 and is checked again after GetSize, Seek, Rewind and SetLength, proving failed
    // calls leave the output alone.
    uint64_t v = 5;
    EXPECT_FALSE(f.GetSize(&v));
    EXPECT_FALSE(f.Seek(0, KvFile::kBegin, &v));
    EXPECT_FALSE(f.Rewind());
    EXPECT_FALSE(f.SetLength(0));
    EXPECT_EQ(v, 5u);

    ASSERT_TRUE(f.Open(dir / L"x.bin", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE));
    n = 99;
    // A null buffer fails even with a valid handle, and again zeroes the count.
    EXPECT_FALSE(f.Read(nullptr, 4, &n));
    EXPECT_EQ(n, 0u);
}

TEST(File, SharesReadAccessOnly) {
    dktest::TempDir dir;
    const std::wstring path = dir / L"shared.bin";
    KvFile f;
    ASSERT_TRUE(f.Open(path, CREATE_ALWAYS, GENERIC_WRITE));
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // A second reader with full sharing succeeds, while the writer below gets
    // ERROR_SHARING_VIOLATION, so KvFile allows other readers but not other writers.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, all, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, all, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // Closes the writer only if it opened against expectation, so no handle leaks.
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

TEST(File, OpenAgainClosesTheHandleHeldBefore) {
    dktest::TempDir dir;
    KvFile f;
    ASSERT_TRUE(f.Open(dir / L"first.bin", CREATE_ALWAYS, GENERIC_WRITE));
    ASSERT_TRUE(f.Open(dir / L"second.bin", CREATE_ALWAYS, GENERIC_WRITE));
    // Nobody holds the first file any more: it can be written and deleted.
    HANDLE h = CreateFileW((dir / L"first.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(File, SeekFromEachOrigin) {
    dktest::TempDir dir;
    KvFile f;
    ASSERT_TRUE(f.Open(dir / L"seek.bin", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE));
    uint32_t n;
    ASSERT_TRUE(f.Write("0123456789", 10, &n));
    uint64_t pos = 0;
    // Traced: begin+3 gives 3, current+2 gives 5, end−1 on the 10-byte file gives 9.
    EXPECT_TRUE(f.Seek(3, KvFile::kBegin, &pos));
    EXPECT_EQ(pos, 3u);
    EXPECT_TRUE(f.Seek(2, KvFile::kCurrent, &pos));
    EXPECT_EQ(pos, 5u);
    EXPECT_TRUE(f.Seek(-1, KvFile::kEnd, &pos));
    EXPECT_EQ(pos, 9u);
    char c = 0;
    EXPECT_TRUE(f.Read(&c, 1, &n));
    EXPECT_EQ(c, '9');
    EXPECT_TRUE(f.Rewind());
    EXPECT_TRUE(f.Read(&c, 1, &n));
    EXPECT_EQ(c, '0');
    // After Rewind and a 1-byte read the position is 1, so 1−20 would land at −19; pos keeps the 9
    // from the last successful seek.
    EXPECT_FALSE(f.Seek(-20, KvFile::kCurrent, &pos));  // before the start
    EXPECT_EQ(pos, 9u);                                 // output untouched
}

TEST(File, SetLengthGrowsAndShrinksAndKeepsThePosition) {
    dktest::TempDir dir;
    KvFile f;
    ASSERT_TRUE(f.Open(dir / L"len.bin", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE));
    uint32_t n;
    ASSERT_TRUE(f.Write("0123456789", 10, &n));
    uint64_t pos = 0, size = 0;
    ASSERT_TRUE(f.Seek(4, KvFile::kBegin, &pos));

    // Truncating to 6 bytes leaves offset 4 inside the file, and the position is checked with a
    // zero-length seek from kCurrent.
    EXPECT_TRUE(f.SetLength(6));
    EXPECT_TRUE(f.GetSize(&size));
    EXPECT_EQ(size, 6u);
    EXPECT_TRUE(f.Seek(0, KvFile::kCurrent, &pos));
    EXPECT_EQ(pos, 4u);

    // Growing to 100 bytes also leaves the position at 4.
    EXPECT_TRUE(f.SetLength(100));
    EXPECT_TRUE(f.GetSize(&size));
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(f.Seek(0, KvFile::kCurrent, &pos));
    EXPECT_EQ(pos, 4u);

    // A length that is no file position fails and changes nothing.
    EXPECT_FALSE(f.SetLength(0x8000000000000000ull));
    EXPECT_TRUE(f.GetSize(&size));
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(f.Seek(0, KvFile::kCurrent, &pos));
    EXPECT_EQ(pos, 4u);
    f.Close();
    // Reading after Close confirms the 100-byte length reached the disk.
    EXPECT_EQ(dktest::ReadBytes(dir / L"len.bin").size(), 100u);
}

TEST(File, SizesWithTheLowPartAllOnesAndBeyondFourGiB) {
    dktest::TempDir dir;
    KvFile f;
    ASSERT_TRUE(f.Open(dir / L"big.bin", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE));
    // These files are mostly holes, which the file system stores without data.
    if (!f.SetLength(0xFFFFFFFFull)) GTEST_SKIP() << "no room for a 4 GiB file here";
    uint64_t size = 0, pos = 0;
    EXPECT_TRUE(f.GetSize(&size));  // low part all ones is a size, not an error
    EXPECT_EQ(size, 0xFFFFFFFFull);
    EXPECT_TRUE(f.Seek(0, KvFile::kEnd, &pos));
    EXPECT_EQ(pos, 0xFFFFFFFFull);

    // 0x140000010 has high part 1 and low part 0x40000010, so size and position are checked with
    // both halves in play; end−0x10 gives 0x140000000.
    ASSERT_TRUE(f.SetLength(0x140000010ull));
    EXPECT_TRUE(f.GetSize(&size));
    EXPECT_EQ(size, 0x140000010ull);
    EXPECT_TRUE(f.Seek(-0x10, KvFile::kEnd, &pos));
    EXPECT_EQ(pos, 0x140000000ull);
    f.Close();

    KvFindFile find;
    KvFindData data;
    // A path with no wildcard finds just that file, and data.size must join both 32-bit halves of
    // its size.
    ASSERT_TRUE(find.FindFirst(dir / L"big.bin", &data));
    EXPECT_EQ(data.size, 0x140000010ull);
}

// ---- KvFindFile

TEST(FindFile, EnumeratesEntriesWithTheirData) {
    dktest::TempDir dir;
    ASSERT_TRUE(Put(dir / L"a.txt", "abc"));
    ASSERT_TRUE(Put(dir / L"b.iso", std::string(70000, 'x')));
    ASSERT_TRUE(CreateDirectoryW((dir / L"sub").c_str(), nullptr));

    KvFindFile find;
    KvFindData d;
    std::map<std::wstring, KvFindData> seen;
    // "*" may also return "." and "..", which is why the loop below checks them only when present.
    ASSERT_TRUE(find.FindFirst(dir / L"*", &d));
    do {
        // Keyed by name, so the checks do not depend on enumeration order.
        seen[d.name] = d;
    } while (find.FindNext(&d));
    EXPECT_FALSE(find.FindNext(&d));  // stays at the end

    ASSERT_EQ(seen.count(L"a.txt"), 1u);
    EXPECT_EQ(seen[L"a.txt"].size, 3u);
    EXPECT_FALSE(seen[L"a.txt"].IsDirectory());
    EXPECT_FALSE(seen[L"a.txt"].IsDots());
    FILETIME zero{};
    // A nonzero lastWriteTime shows the time stamp was filled in from the search.
    EXPECT_NE(CompareFileTime(&seen[L"a.txt"].lastWriteTime, &zero), 0);
    EXPECT_EQ(seen[L"b.iso"].size, 70000u);
    ASSERT_EQ(seen.count(L"sub"), 1u);
    EXPECT_TRUE(seen[L"sub"].IsDirectory());
    EXPECT_FALSE(seen[L"sub"].IsDots());
    for (const wchar_t* dots : {L".", L".."}) {
        if (seen.count(dots)) {
            EXPECT_TRUE(seen[dots].IsDots());
        }
    }
    // Close succeeds both times, so closing a finished search is harmless.
    EXPECT_TRUE(find.Close());
    EXPECT_TRUE(find.Close());
}

TEST(FindFile, FindFirstRestartsAndFailsWithoutMatches) {
    dktest::TempDir dir;
    ASSERT_TRUE(Put(dir / L"one.iso", "1"));
    ASSERT_TRUE(Put(dir / L"two.iso", "2"));
    KvFindFile find;
    KvFindData d;
    // FindNext with no search started fails instead of reading a stale handle.
    EXPECT_FALSE(find.FindNext(&d));  // no search yet
    for (int round = 0; round < 2; ++round) {
        std::vector<std::wstring> names;
        ASSERT_TRUE(find.FindFirst(dir / L"*.iso", &d));  // the second round closes the first search
        do names.push_back(d.name);
        while (find.FindNext(&d));
        // Sorted because the search gives no order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::wstring>{L"one.iso", L"two.iso"}));
    }
    EXPECT_FALSE(find.FindFirst(dir / L"*.cue", &d));
    // After a FindFirst with no matches, no search remains to continue.
    EXPECT_FALSE(find.FindNext(&d));
    // A pattern in a directory that does not exist fails.
    EXPECT_FALSE(find.FindFirst(dir / L"nodir\\*", &d));
    // Every search was closed: the directory can be removed.
    ASSERT_TRUE(DeleteFileW((dir / L"one.iso").c_str()) && DeleteFileW((dir / L"two.iso").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(dir.path().c_str()));
}

// ---- Whole-file operations

TEST(FileOps, CopyFailsWhenTheTargetExists) {
    dktest::TempDir dir;
    ASSERT_TRUE(Put(dir / L"src", "new"));
    // A copy leaves the source in place with the same contents.
    EXPECT_TRUE(FileCopy(dir / L"src", dir / L"copy"));
    EXPECT_EQ(Text(dir / L"copy"), "new");
    EXPECT_EQ(Text(dir / L"src"), "new");

    ASSERT_TRUE(Put(dir / L"old", "old"));
    // An existing target is never overwritten, and it keeps its old contents.
    EXPECT_FALSE(FileCopy(dir / L"src", dir / L"old"));
    EXPECT_EQ(Text(dir / L"old"), "old");
    // A missing source fails.
    EXPECT_FALSE(FileCopy(dir / L"missing", dir / L"other"));
}

TEST(FileOps, RenameIsThePlainMove) {
    dktest::TempDir dir;
    ASSERT_TRUE(Put(dir / L"a", "a"));
    ASSERT_TRUE(Put(dir / L"b", "b"));
    // Fails while b exists, and a stays where it is.
    EXPECT_FALSE(FileRename(dir / L"a", dir / L"b"));  // never replaces
    EXPECT_TRUE(FileRename(dir / L"a", dir / L"c"));
    EXPECT_FALSE(Exists(dir / L"a"));
    EXPECT_EQ(Text(dir / L"c"), "a");
}

TEST(FileOps, ReplaceMovesOntoAnExistingOrMissingTarget) {
    dktest::TempDir dir;
    ASSERT_TRUE(Put(dir / L"src", "new"));
    ASSERT_TRUE(Put(dir / L"dst", "old contents"));
    // Moves src onto an existing dst, so src is gone afterwards.
    EXPECT_TRUE(FileReplace(dir / L"src", dir / L"dst"));
    EXPECT_EQ(Text(dir / L"dst"), "new");
    EXPECT_FALSE(Exists(dir / L"src"));

    ASSERT_TRUE(Put(dir / L"src", "again"));
    // A target that does not exist yet also works.
    EXPECT_TRUE(FileReplace(dir / L"src", dir / L"fresh"));
    EXPECT_EQ(Text(dir / L"fresh"), "again");

    // A missing source fails when the target does not exist either.
    EXPECT_FALSE(FileReplace(dir / L"missing", dir / L"nowhere"));
}

// Holds a file open with every kind of sharing, as another program might.
struct OpenElsewhere {
    // Opens for reading with the given share mode; on failure h stays INVALID_HANDLE_VALUE, which
    // each test asserts against.
    OpenElsewhere(const std::wstring& path, DWORD share)
        : h(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~OpenElsewhere() { Close(); }
    // Resets h after closing, so an explicit Close followed by the destructor closes the handle
    // only once.
    void Close() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    HANDLE h;
};

TEST(FileOps, ReplaceFallsBackToMovingTheTargetAsideWhenTheDirectMoveFails) {
    dktest::TempDir dir;
    const std::wstring src = dir / L"cfg.tmp", dst = dir / L"cfg.dkc";
    ASSERT_TRUE(Put(src, "new"));
    ASSERT_TRUE(Put(dst, "old"));
    // A target open elsewhere (sharing delete) can't be replaced in place, on
    // Windows and under Wine alike, but it can be renamed aside.
    OpenElsewhere holder(dst, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(holder.h, INVALID_HANDLE_VALUE);
    // A precondition: the direct replace must fail first, so FileReplace has to use its fallback.
    ASSERT_FALSE(MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING)) << "the direct move must fail here";

    EXPECT_TRUE(FileReplace(src, dst));
    EXPECT_EQ(Text(dst), "new");
    EXPECT_FALSE(Exists(src));
    holder.Close();  // the old target was deleted while open: it goes with its last handle
    KvFindFile find;
    KvFindData d;
    std::vector<std::wstring> names;
    ASSERT_TRUE(find.FindFirst(dir / L"*", &d));
    do
        if (!d.IsDots()) names.push_back(d.name);
    while (find.FindNext(&d));
    // Exactly one entry remains besides the dots: no moved-aside copy of the old target and no
    // source file.
    EXPECT_EQ(names, std::vector<std::wstring>{L"cfg.dkc"});
}

TEST(FileOps, ReplaceFailsAndKeepsBothFilesWhenTheTargetCannotMoveAside) {
    dktest::TempDir dir;
    const std::wstring src = dir / L"cfg.tmp", dst = dir / L"cfg.dkc";
    ASSERT_TRUE(Put(src, "new"));
    ASSERT_TRUE(Put(dst, "old"));
    OpenElsewhere holder(dst, FILE_SHARE_READ);  // no delete sharing: no rename either
    ASSERT_NE(holder.h, INVALID_HANDLE_VALUE);
    // Fails while both files keep their contents. cfg(1).dkc is the first name UniquePath would
    // give cfg.dkc, and no file of that name is left over.
    EXPECT_FALSE(FileReplace(src, dst));
    holder.Close();
    EXPECT_EQ(Text(dst), "old");
    EXPECT_EQ(Text(src), "new");
    EXPECT_FALSE(Exists(dir / L"cfg(1).dkc"));
}

TEST(FileOps, ReplacePutsTheTargetBackWhenTheSourceCannotMove) {
    dktest::TempDir dir;
    const std::wstring dst = dir / L"cfg.dkc";
    ASSERT_TRUE(Put(dst, "old"));
    OpenElsewhere holder(dst, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(holder.h, INVALID_HANDLE_VALUE);
    // The source is missing: the target is moved aside, then back.
    EXPECT_FALSE(FileReplace(dir / L"missing.tmp", dst));
    holder.Close();
    // The old target is back under its own name with its old contents.
    EXPECT_EQ(Text(dst), "old");
    EXPECT_FALSE(Exists(dir / L"cfg(1).dkc"));
}

TEST(FileOps, DeleteClearsReadOnlyAndFailsOnMissing) {
    dktest::TempDir dir;
    ASSERT_TRUE(Put(dir / L"plain", "x"));
    EXPECT_TRUE(FileDelete(dir / L"plain"));
    EXPECT_FALSE(Exists(dir / L"plain"));

    ASSERT_TRUE(Put(dir / L"ro", "x"));
    // Read-only and hidden are set together, so FileDelete must clear them before deleting.
    ASSERT_TRUE(SetFileAttributesW((dir / L"ro").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(FileDelete(dir / L"ro"));
    EXPECT_FALSE(Exists(dir / L"ro"));

    EXPECT_FALSE(FileDelete(dir / L"missing"));
}

TEST(FileOps, FailedDeleteRestoresTheAttributes) {
    dktest::TempDir dir;
    const std::wstring path = dir / L"busy";
    ASSERT_TRUE(Put(path, "x"));
    const DWORD attrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attrs));
    {
        OpenElsewhere holder(path, FILE_SHARE_READ);  // no delete sharing: delete fails
        ASSERT_NE(holder.h, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(FileDelete(path));
        EXPECT_TRUE(Exists(path));
        // Masked with attrs because the system may add other bits such as archive.
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & attrs, attrs);
    }
    // Clears read-only so the temporary directory can be removed afterwards.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileOps, SetAttributesDropsTheBitsThatCannotBeSetDirectly) {
    dktest::TempDir dir;
    const std::wstring path = dir / L"f";
    ASSERT_TRUE(Put(path, "x"));
    // The call succeeds even with bits that cannot be set this way, and read-only still takes
    // effect.
    EXPECT_TRUE(FileSetAttributes(path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_COMPRESSED |
                                            FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_REPARSE_POINT));
    const DWORD a = GetFileAttributesW(path.c_str());
    EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(a & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FileSetAttributes(path, FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    // A missing path fails.
    EXPECT_FALSE(FileSetAttributes(dir / L"missing", FILE_ATTRIBUTE_NORMAL));
}

TEST(FileOps, UniquePathNumbersTheStem) {
    dktest::TempDir dir;
    ASSERT_TRUE(Put(dir / L"b.txt", ""));
    ASSERT_TRUE(Put(dir / L"b(1).txt", ""));
    std::wstring p = dir / L"b.txt";
    // b.txt and b(1).txt both exist, so the first free number is 2.
    EXPECT_TRUE(UniquePath(p));
    EXPECT_EQ(p, dir / L"b(2).txt");

    p = dir / L"b";  // no dot: the number goes at the end
    EXPECT_TRUE(UniquePath(p));
    EXPECT_EQ(p, dir / L"b(1)");

    ASSERT_TRUE(CreateDirectoryW((dir / L"a.b").c_str(), nullptr));
    p = dir / L"a.b\\c";  // a dot in a directory name is no extension
    EXPECT_TRUE(UniquePath(p));
    EXPECT_EQ(p, dir / L"a.b\\c(1)");

    p = dir / L"absent.iso";  // numbering starts at 1 even when the name is free
    EXPECT_TRUE(UniquePath(p));
    EXPECT_EQ(p, dir / L"absent(1).iso");
}

TEST(FileOps, TempDirectoryIsTheLongFormWithATrailingBackslash) {
    std::wstring t;
    ASSERT_TRUE(TempDirectory(&t));
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), L'\\');
    EXPECT_TRUE(DirExists(t));
    // 261 is MAX_PATH plus one. The expected value is GetTempPathW expanded to its long form,
    // since the temp path may contain short names.
    wchar_t expected[520];
    wchar_t shortForm[261];
    GetTempPathW(261, shortForm);
    ASSERT_NE(GetLongPathNameW(shortForm, expected, 520), 0u);
    EXPECT_EQ(t, expected);
}

TEST(FileOps, TempFileNameCreatesAnEmptyUniqueFile) {
    dktest::TempDir dir;
    std::wstring a, b;
    ASSERT_TRUE(TempFileName(dir.path(), L"DK~", &a));
    ASSERT_TRUE(TempFileName(dir.path(), L"DK~", &b));
    EXPECT_NE(a, b);
    for (const std::wstring& p : {a, b}) {
        // The name starts with the directory path followed directly by the DK~ prefix.
        EXPECT_EQ(p.compare(0, dir.path().size() + 3, dir.path() + L"DK~"), 0) << p;
        EXPECT_TRUE(FileExists(p));
        EXPECT_TRUE(dktest::ReadBytes(p).empty());
    }
    std::wstring untouched = L"x";
    // Failing in a missing directory leaves the output string unchanged.
    EXPECT_FALSE(TempFileName(dir / L"missing\\", L"DK~", &untouched));
    EXPECT_EQ(untouched, L"x");
}

TEST(FileOps, WindowsDirectoryExists) {
    std::wstring w;
    ASSERT_TRUE(WindowsDirectory(&w));
    EXPECT_TRUE(DirExists(w));
    // JoinPath adds the relative part to the directory, and kernel32.dll in system32 is a file
    // every Windows directory holds.
    EXPECT_TRUE(FileExists(JoinPath(w, L"system32\\kernel32.dll")));
}

}  // namespace
