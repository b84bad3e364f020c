/*
 * Table-driven checks of the string-only path helpers (normalising, absoluteness, joining and
 * extensions), followed by checks that touch the file system inside a temporary directory. The
 * latter cover full-path resolution and its size limit, existence tests on files, directories and
 * wildcard patterns, and directory creation one level at a time or all at once. CurrentDirectory
 * sets the working directory for the relative-path cases and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include "base/Path.h"
#include "TestSupport.h"

namespace {

TEST(Path, NormalizePathFlags) {
    struct Case {
        const wchar_t* in;
        unsigned flags;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\Dir\\File.TXT", kPathLower, L"c:\\dir\\file.txt"},
        {L"C:\\Dir\\File.txt", kPathUpper, L"C:\\DIR\\FILE.TXT"},
        {L"\"C:\\a b\"", kPathUnquote, L"C:\\a b"},
        {L"\"\"", kPathUnquote, L""},
        {L"\"", kPathUnquote, L"\""},            // one character: not a pair
        {L"\"C:\\a", kPathUnquote, L"\"C:\\a"},  // unbalanced
        {L"\"\"x\"\"", kPathUnquote, L"\"x\""},  // one pair only
        {L"C:\\dir\\\\\\", kPathOneTrailingSlash, L"C:\\dir\\"},
        {L"C:\\dir", kPathOneTrailingSlash, L"C:\\dir\\"},
        {L"C:\\dir/\\/", kPathOneTrailingSlash, L"C:\\dir\\"},
        {L"", kPathOneTrailingSlash, L""},
        {L"\\\\/", kPathOneTrailingSlash, L""},
        {L"C:\\dir/\\", kPathNoTrailingSlash, L"C:\\dir"},
        {L"C:\\dir", kPathNoTrailingSlash, L"C:\\dir"},
        {L"\"C:\\Dir\\\\\"", kPathUnquote | kPathOneTrailingSlash, L"C:\\Dir\\"},
        {L"\"C:\\Dir\\\"", kPathUnquote | kPathNoTrailingSlash | kPathLower, L"c:\\dir"},
        {L"C:\\dir", kPathOneTrailingSlash | kPathNoTrailingSlash, L"C:\\dir"},  // 0x20 comes last
    };
    for (const Case& c : cases) {
        std::wstring s = c.in;
        NormalizePath(s, c.flags);
        EXPECT_EQ(s, c.out) << "flags " << c.flags;
    }
}

// Absolute means a drive letter, a colon and either separator, or a leading pair of backslashes. A
// bare drive, a drive-relative name, a single leading backslash and the forward-slash server form
// all count as relative.
TEST(Path, IsAbsolutePath) {
    struct Case {
        const wchar_t* path;
        bool absolute;
    } cases[] = {
        {L"C:\\x", true}, {L"c:/x", true}, {L"C:\\", true}, {L"\\\\server\\share", true},
        {L"\\\\", true},  {L"C:", false},  {L"C:x", false}, {L"\\x", false},
        {L"x\\y", false}, {L"", false},    {L"\\", false},  {L"//server/share", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
}

// The base is unquoted and loses its trailing separators, and the name loses its quotes and
// leading separators. A name that is itself absolute replaces the base. An empty base yields the
// name alone, and an empty name yields the base plus one backslash. Inner slashes are kept, so
// "//a/b" becomes "a/b".
TEST(Path, JoinPath) {
    struct Case {
        const wchar_t* base;
        const wchar_t* name;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\dir", L"\\sub\\x.txt", L"C:\\dir\\sub\\x.txt"},
        {L"\"C:\\dir\\\"", L"x", L"C:\\dir\\x"},
        {L"", L"x", L"x"},
        {L"", L"\\x", L"x"},
        {L"C:\\dir", L"D:\\y", L"D:\\y"},
        {L"C:\\dir", L"\"D:\\y z\"", L"D:\\y z"},
        {L"C:\\dir\\\\", L"//a/b", L"C:\\dir\\a/b"},
        {L"C:\\dir", L"\\\\server\\share\\f", L"\\\\server\\share\\f"},
        {L"C:\\dir", L"", L"C:\\dir\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinPath(c.base, c.name), c.out) << c.base << L" + " << c.name;
}

// The extension runs from the last dot after the last separator of either kind, so a dot in a
// directory name gives none and ".profile" is all extension.
TEST(Path, ExtensionPart) {
    struct Case {
        const wchar_t* path;
        const wchar_t* ext;
    } cases[] = {
        {L"C:\\a.b\\c", L""},       {L"C:\\a\\b.txt", L".txt"},
        {L"c.tar.gz", L".gz"},      {L"C:\\a\\b.", L"."},
        {L"x/y.z", L".z"},          {L"x.y/z", L""},
        {L".profile", L".profile"}, {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionPart(c.path), c.ext) << c.path;
}

// Sets the current directory for the life of the object.
struct CurrentDirectory {
    // Saves the current directory so the destructor can restore it, and later tests resolve
    // relative paths as before.
    explicit CurrentDirectory(const std::wstring& dir) {
        wchar_t buf[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, buf);
        saved = buf;
        SetCurrentDirectoryW(dir.c_str());
    }
    ~CurrentDirectory() { SetCurrentDirectoryW(saved.c_str()); }
    std::wstring saved;
};

TEST(Path, FullPathAndItsParts) {
    dktest::TempDir dir;
    CurrentDirectory cd(dir.path());

    std::wstring full;
    size_t filePart = 0;
    // A relative name resolves against the current directory, and filePart is the index in full
    // where the file name starts.
    ASSERT_TRUE(FullPath(L"a.txt", &full, &filePart));
    // The temporary directory may be given in short form; compare as the system resolves it.
    wchar_t expected[520];
    GetFullPathNameW(L"a.txt", 520, expected, nullptr);
    EXPECT_EQ(full, expected);
    EXPECT_EQ(full.substr(filePart), L"a.txt");

    // ".." is resolved, and with a trailing backslash there is no file name, so filePart equals
    // the length.
    ASSERT_TRUE(FullPath(L"C:\\x\\..\\y\\", &full, &filePart));
    EXPECT_EQ(full, L"C:\\y\\");
    EXPECT_EQ(filePart, full.size());  // no file-name part

    std::wstring p = L"C:\\a\\.\\b.txt";
    // DirectoryPart drops the "." component and keeps the trailing backslash.
    ASSERT_TRUE(DirectoryPart(p));
    EXPECT_EQ(p, L"C:\\a\\");
    p = L"C:\\a\\.\\b.txt";
    ASSERT_TRUE(FileNamePart(p));
    EXPECT_EQ(p, L"b.txt");
    p = L"C:\\a\\";
    ASSERT_TRUE(FileNamePart(p));
    EXPECT_EQ(p, L"");
}

TEST(Path, FullPathFailsOnAResultTooLongOrEmptyAndLeavesOutputsAlone) {
    // "C:\\" plus 530 characters makes 533, past the 519 that fit, so FullPath fails and writes
    // neither output.
    const std::wstring tooLong = L"C:\\" + std::wstring(530, L'a');
    std::wstring full = L"untouched";
    size_t filePart = 99;
    EXPECT_FALSE(FullPath(tooLong, &full, &filePart));
    EXPECT_FALSE(FullPath(L"", &full, &filePart));
    EXPECT_EQ(full, L"untouched");
    EXPECT_EQ(filePart, 99u);

    std::wstring p = tooLong;
    EXPECT_FALSE(DirectoryPart(p));
    EXPECT_EQ(p, tooLong);
    EXPECT_FALSE(FileNamePart(p));
    EXPECT_EQ(p, tooLong);

    // 519 characters still fit the buffer.
    const std::wstring longest = L"C:\\" + std::wstring(516, L'b');
    ASSERT_TRUE(FullPath(longest, &full, &filePart));
    EXPECT_EQ(full, longest);
}

TEST(Path, ExistenceTests) {
    dktest::TempDir dir;
    const std::wstring file = dir / L"f.txt";
    const std::wstring sub = dir / L"sub";
    ASSERT_TRUE(dktest::WriteBytes(file, "x", 1));
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));

    // A quoted directory path with a trailing backslash is found.
    EXPECT_TRUE(PathExists(L"\"" + sub + L"\\\""));
    // PathExists and DirExists accept surrounding quotes and extra trailing separators.
    EXPECT_TRUE(DirExists(L"\"" + sub + L"\\\""));
    EXPECT_TRUE(PathExists(sub + L"\\\\"));
    EXPECT_TRUE(PathExists(file));
    EXPECT_TRUE(PathExists(L"\"" + file + L"\""));

    EXPECT_TRUE(FileExists(file));
    // FileExists and DirExists each reject the other kind of entry.
    EXPECT_FALSE(FileExists(sub));
    EXPECT_TRUE(DirExists(sub));
    EXPECT_FALSE(DirExists(file));

    const std::wstring missing = dir / L"missing";
    EXPECT_FALSE(PathExists(missing));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_FALSE(DirExists(missing));
    EXPECT_FALSE(PathExists(L""));
}

TEST(Path, PathOrPatternExists) {
    dktest::TempDir dir;
    ASSERT_TRUE(dktest::WriteBytes(dir / L"one.iso", "x", 1));
    // Both * and ? wildcards match the one file.
    EXPECT_TRUE(PathOrPatternExists(dir / L"*.iso"));
    EXPECT_TRUE(PathOrPatternExists(dir / L"on?.iso"));
    EXPECT_FALSE(PathOrPatternExists(dir / L"*.mds"));
    EXPECT_TRUE(PathOrPatternExists(dir / L"one.iso"));
    EXPECT_FALSE(PathOrPatternExists(dir / L"two.iso"));
    // No normalisation here: a quoted path is taken as it stands.
    EXPECT_FALSE(PathOrPatternExists(L"\"" + (dir / L"one.iso") + L"\""));
    // The search was closed at once: the directory can go.
    ASSERT_TRUE(DeleteFileW((dir / L"one.iso").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(dir.path().c_str()));
}

TEST(Path, DirCreateMakesOneLevel) {
    dktest::TempDir dir;
    EXPECT_TRUE(DirCreate(dir / L"a"));
    EXPECT_TRUE(DirExists(dir / L"a"));
    // DirCreate returns false for an existing directory. With a missing parent it fails and
    // creates no parent either.
    EXPECT_FALSE(DirCreate(dir / L"a"));  // already there
    EXPECT_FALSE(DirCreate(dir / L"x\\y"));
    EXPECT_FALSE(DirExists(dir / L"x"));
}

TEST(Path, DirCreateAll) {
    dktest::TempDir dir;
    // Forward and back slashes mix in one path, and every missing level is made.
    const std::wstring deep = dir / L"a\\b/c\\d";
    EXPECT_TRUE(DirCreateAll(deep));
    EXPECT_TRUE(DirExists(dir / L"a\\b\\c\\d"));
    EXPECT_TRUE(DirCreateAll(deep));  // existing: still true

    EXPECT_TRUE(DirCreateAll(dir / L"e\\f\\"));  // trailing separator
    EXPECT_TRUE(DirExists(dir / L"e\\f"));

    // A file in the way: the path can't become a directory.
    ASSERT_TRUE(dktest::WriteBytes(dir / L"file", "x", 1));
    // Both a path that runs through the file and the file's own path fail.
    EXPECT_FALSE(DirCreateAll(dir / L"file\\g"));
    EXPECT_FALSE(DirCreateAll(dir / L"file"));
}

}  // namespace
