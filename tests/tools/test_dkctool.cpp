// dkctool as shipped, run as a real process on real files.
#include <gtest/gtest.h>

#include <thread>

#include "base/Md5.h"
#include "config/ConfigFile.h"
#include "config/ConfigFormat.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// code stays -1 when the tool could not be started or had to be killed.
struct ToolRun {
    int code = -1;
    std::string out;  // standard output and error, UTF-8
};

// Runs the shipped tool with its output going to a file, and reads it back.
ToolRun Tool(const dktest::TempDir& dir, const std::wstring& args) {
    ToolRun run;
    std::wstring outPath = dir / L"tool-output.txt";
    // The handle is inheritable, so the child can use it as its standard output and error.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE out =
        CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0, nullptr);
    std::wstring exe = std::wstring(DK_RUN_DIR) + L"dkctool.exe";
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    // Handle inheritance set to TRUE is what passes the file to the tool; with
    // STARTF_USESTDHANDLES both output streams go there and there is no standard input.
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            run.code = int(code);
        } else {
            // After 60 s the tool is killed and code stays -1.
            TerminateProcess(pi.hProcess, 1);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    // Read only after the tool has ended or been killed, so the file holds everything it wrote.
    Bytes text = dktest::ReadBytes(outPath);
    // The bytes are taken as they are, so UTF-8 output compares directly with narrow literals.
    run.out.assign(text.begin(), text.end());
    return run;
}

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

// Builds a file by hand: the header from EncodeConfigHeader with the body's MD5, then the body
// length, then the body itself.
Bytes FileWithBody(const Bytes& body) {
    uint8_t digest[16] = {};
    Md5Digest(body.data(), body.size(), digest);
    Bytes file(kConfigBodyOffset);
    EncodeConfigHeader(digest, file.data());
    uint32_t n = uint32_t(body.size());
    // Bytes 29 to 32 take the length lowest byte first; a 56-byte body puts 56, 0, 0, 0 there.
    for (int i = 0; i < 4; ++i) file[29 + i] = uint8_t(n >> (8 * i));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(Dkctool, DumpShowsEverySectionKeyTypeAndValue) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    {
        KvConfigFile store;
        // Loading a path with no file behind it succeeds and gives an empty store.
        ASSERT_TRUE(store.Load(path));
        store.SetInt(L"set_section", L"persistent", 1);
        store.SetInt(L"set_section", L"autorun", -5);
        // The é tests non-ASCII text: the dump must print it as the UTF-8 bytes C3 A9.
        store.SetString(L"history_section", L"file_list", L"\"C:\\a b.iso\" \"D:\\\u00e9.iso\"");
        store.SetString(L"fd_section", L"empty", L"");
        store.SetBinary(L"fd_section", L"place", {0x00, 0x7f, 0xff, 0x10});
        ASSERT_TRUE(store.Save());
    }
    ToolRun run = Tool(dir, L"dump " + Quote(path));
    EXPECT_EQ(run.code, 0) << run.out;
    // The dump sorts sections and keys by name, prints binary as lower-case hex, and puts strings
    // in quotes without escaping the quotes inside them.
    const char* expected =
        "status: valid, 3 sections, 5 values\n"
        "[fd_section]\n"
        "  empty = string \"\"\n"
        "  place = binary 4 bytes 007fff10\n"
        "[history_section]\n"
        "  file_list = string \"\"C:\\a b.iso\" \"D:\\\xc3\xa9.iso\"\"\n"
        "[set_section]\n"
        "  autorun = int -5\n"
        "  persistent = int 1\n";
    // A search rather than equality, so lines before or after the listing do not matter.
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
}

TEST(Dkctool, DumpSaysWhyAFileIsDamaged) {
    dktest::TempDir dir;
    const Bytes body = [] {
        Bytes b = {0x01, 0,    0, 0, 1, 0x02, 0x01, 0,    0, 0, 1, 0x03, 0x01, 0, 0,    0, 2, 's', 0, 0x01, 0, 0, 0, 2,
                   0x02, 0x01, 0, 0, 0, 1,    0x03, 0x01, 0, 0, 0, 2,    'k',  0, 0x01, 0, 0, 0,   1, 0x01, 0, 0, 0, 9};
        b.resize(56, 0);  // the second value is missing: malformed after the first
        return b;
    }();
    // Each copy breaks one field after the digest was taken: the first magic byte, byte 28, the
    // length's second byte (adding 256), or the body's last byte, which only the digest check can
    // catch.
    Bytes badMagic = FileWithBody(body);
    badMagic[0] = 'X';
    Bytes badVersion = FileWithBody(body);
    badVersion[28] = 2;
    Bytes badLength = FileWithBody(body);
    badLength[30] = 1;
    Bytes badDigest = FileWithBody(body);
    badDigest.back() ^= 0x40;
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"magic", badMagic, "bad magic"},
        {"version", badVersion, "unsupported version"},
        {"length", badLength, "bad body length"},
        {"digest", badDigest, "digest mismatch"},
        {"body", FileWithBody(body), "malformed body"},
        {"short", Bytes(10, 0), "shorter than its header"},
    };
    // Each case overwrites damaged.dkc before its own run.
    for (const Case& c : cases) {
        std::wstring path = dir / L"damaged.dkc";
        ASSERT_TRUE(dktest::WriteBytes(path, c.file));
        ToolRun run = Tool(dir, L"dump " + Quote(path));
        // Exit code 2 marks a damaged or unopenable file, and the reason must follow the status
        // prefix.
        EXPECT_EQ(run.code, 2) << c.what;
        size_t status = run.out.find("status: DAMAGED: ");
        EXPECT_NE(status, std::string::npos) << c.what << ":\n" << run.out;
        EXPECT_NE(run.out.find(c.reason, status), std::string::npos) << c.what << ":\n" << run.out;
        // The dump must leave a damaged file exactly as it was, byte for byte.
        EXPECT_EQ(dktest::ReadBytes(path), c.file) << c.what;
    }
    // What parsed before a body fault is shown, marked as such.
    ASSERT_TRUE(dktest::WriteBytes(dir / L"damaged.dkc", FileWithBody(body)));
    ToolRun run = Tool(dir, L"dump " + Quote(dir / L"damaged.dkc"));
    EXPECT_NE(run.out.find("values read before the fault:\n[s]\n  k = int 9\n"), std::string::npos) << run.out;

    // A missing file is reported, not created.
    run = Tool(dir, L"dump " + Quote(dir / L"missing.dkc"));
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.out.find("cannot be opened"), std::string::npos) << run.out;
    EXPECT_EQ(GetFileAttributesW((dir / L"missing.dkc").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Dkctool, SetChangesOneValueAndMergesWithOtherWriters) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    KvConfigFile program;  // stands for the running program, loaded before the tool runs
    ASSERT_TRUE(program.Load(path));
    program.SetString(L"history_section", L"file_list", L"\"C:\\a.iso\"");
    ASSERT_TRUE(program.Save());

    // Each set is a separate run that reads the file, changes one value and writes the file back.
    EXPECT_EQ(Tool(dir, L"set " + Quote(path) + L" set_section persistent int 0").code, 0);
    EXPECT_EQ(Tool(dir, L"set " + Quote(path) + L" fd_section place binary \"01 02 ab\"").code, 0);
    ToolRun run = Tool(dir, L"set " + Quote(path) + L" fd_section last_dir string \"C:\\my images\"");
    EXPECT_EQ(run.code, 0);
    // The tool echoes the value it wrote, in the same form the dump uses.
    EXPECT_NE(run.out.find("[fd_section] last_dir = string \"C:\\my images\""), std::string::npos) << run.out;

    // This store was loaded before the tool's three writes; saving it now must merge with them
    // rather than overwrite them, as the reads below check.
    program.SetInt(L"set_section", L"autorun", 1);
    ASSERT_TRUE(program.Save());

    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    // A default of 9 makes a missing value show up as a failure.
    EXPECT_EQ(reader.GetInt(L"set_section", L"persistent", 9), 0);
    EXPECT_EQ(reader.GetInt(L"set_section", L"autorun", 9), 1);
    EXPECT_EQ(reader.GetString(L"fd_section", L"last_dir", L""), L"C:\\my images");
    EXPECT_EQ(reader.GetString(L"history_section", L"file_list", L""), L"\"C:\\a.iso\"");
    Bytes bytes;
    EXPECT_TRUE(reader.GetBinary(L"fd_section", L"place", bytes));
    EXPECT_EQ(bytes, Bytes({1, 2, 0xab}));
}

TEST(Dkctool, SetRefusesDamagedFilesAndBadArguments) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    Bytes damaged = FileWithBody(Bytes(8, 0));  // digest fine, no section count
    ASSERT_TRUE(dktest::WriteBytes(path, damaged));
    ToolRun run = Tool(dir, L"set " + Quote(path) + L" s k int 1");
    // Damage again gives code 2, and the file is not rewritten.
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.out.find("malformed body"), std::string::npos) << run.out;
    EXPECT_EQ(dktest::ReadBytes(path), damaged);

    std::wstring good = dir / L"good.dkc";
    // Each of these must be refused with code 1: no command, a missing file, a missing value, a
    // trailing non-digit, 2147483648 beyond int, three hex digits, an unknown type, an empty
    // section name and an unknown command.
    for (const wchar_t* args : {L"", L"dump", L"set x s k int", L"set x s k int 12x", L"set x s k int 2147483648",
                                L"set x s k binary abc", L"set x s k float 1", L"set x \"\" k int 1", L"frob x"}) {
        std::wstring a = args;
        // The placeholder x becomes the quoted path of good.dkc, so a call that wrongly went ahead
        // would leave that file behind.
        size_t at = a.find(L" x ");
        if (at != std::wstring::npos) a.replace(at, 3, L" " + Quote(good) + L" ");
        EXPECT_EQ(Tool(dir, a).code, 1) << std::string(a.begin(), a.end());
    }
    // good.dkc never appeared, so none of the refused calls wrote anything.
    EXPECT_EQ(GetFileAttributesW(good.c_str()), INVALID_FILE_ATTRIBUTES);
    // -2147483648, the smallest int, is accepted, while 2147483648 above was refused.
    EXPECT_EQ(Tool(dir, L"set " + Quote(good) + L" s k int -2147483648").code, 0);
}

TEST(Dkctool, SetCreatesAMissingFileWithItsFolder) {
    // An installer records a setting for a user who never ran the program.
    dktest::TempDir dir;
    // The Dravik folder does not exist yet; set must create it along with the file.
    std::wstring path = dir / L"Dravik\\DravikCD.dkc";
    EXPECT_EQ(Tool(dir, L"set " + Quote(path) + L" set_section autorun int 1").code, 0);
    KvConfigFile reader;
    ASSERT_TRUE(reader.Load(path));
    EXPECT_EQ(reader.GetInt(L"set_section", L"autorun", 0), 1);
}

TEST(Dkctool, RemoveDeletesTheFileAndItsFolderWhenNothingElseIsThere) {
    const struct Case {
        const char* what;
        bool file;           // the configuration file is there
        bool neighbour;      // another file of the suite shares its folder
        bool folderRemains;  // afterwards
    } cases[] = {
        {"alone in its folder", true, false, false},
        {"beside the suite's files", true, true, true},
        {"already gone", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dktest::TempDir dir;
        const std::wstring folder = dir / L"Dravik";
        const std::wstring path = folder + L"\\DravikCD.dkc";
        // The folder exists in every case, so only remove decides whether it stays.
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        if (c.file) {
            ASSERT_EQ(Tool(dir, L"set " + Quote(path) + L" set_section autorun int 1").code, 0);
        }
        if (c.neighbour) {
            // A second file in the folder must keep remove from deleting the folder.
            ASSERT_TRUE(dktest::WriteBytes(folder + L"\\DravikLang.ini", "x", 1));
        }
        ToolRun run = Tool(dir, L"remove " + Quote(path));
        // Removing a file that is already gone also ends with code 0.
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES, c.folderRemains);
    }
}

TEST(Dkctool, RemoveWaitsForASaveAndReportsAFileItCannotDelete) {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    ASSERT_EQ(Tool(dir, L"set " + Quote(path) + L" set_section autorun int 1").code, 0);

    // A save in progress elsewhere holds the file mutex: the file stays until it ends.
    HANDLE saving = CreateMutexW(nullptr, TRUE, kConfigFileMutexName);
    ASSERT_NE(saving, nullptr);
    ToolRun run;
    // The tool runs on its own thread because it blocks while this thread holds the mutex.
    std::thread tool([&] { run = Tool(dir, L"remove " + Quote(path)); });
    // Half a second gives the tool time to start and block; the file must still be there.
    Sleep(500);
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "removed in the middle of a save";
    ReleaseMutex(saving);
    tool.join();
    CloseHandle(saving);
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    // Held open without delete sharing: not removed, and said so.
    ASSERT_EQ(Tool(dir, L"set " + Quote(path) + L" set_section autorun int 1").code, 0);
    // Sharing read access but not delete, so the tool's delete fails while this handle is open.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    run = Tool(dir, L"remove " + Quote(path));
    CloseHandle(held);
    // Exit code 3 marks a file that could not be deleted, and the file is still there.
    EXPECT_EQ(run.code, 3) << run.out;
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
