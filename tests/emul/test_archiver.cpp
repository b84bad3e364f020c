// The archiver stand-in Dravik.exe: a well-formed image hand-off is recorded
// and its event signalled; malformed requests end with their exit code.
#include <gmock/gmock.h>
#include <windows.h>
#include <cstdio>
#include "TestSupport.h"

namespace {

// Path of the archiver under test, joined to the run directory the build defines; every
// RunArchiver call starts this program.
const std::wstring kArchiver = std::wstring(DK_RUN_DIR) + L"Dravik.exe";

// Exit codes the archiver is expected to end with; each case below names the one it expects, and
// only kOk comes with the event signalled.
enum {
    kOk = 0,
    kBadCommandLine = 2,
    kNoRequest = 3,
    kBadMarker = 4,
    kBadHex = 5,
    kUnterminated = 6,
    kBadArguments = 7,
    kNoFileList = 8,
    kNoEvent = 9
};

// Writes one 8-digit lowercase hex group per UTF-16 unit and closes each string with a zero group,
// so {L"E"} gives 0000004500000000. An empty list gives an empty string, with no group at all.
std::wstring Hex(const std::vector<std::wstring>& list) {
    std::wstring out;
    wchar_t group[9];
    for (const auto& s : list) {
        for (wchar_t c : s) {
            swprintf(group, 9, L"%08x", static_cast<unsigned>(c));
            out += group;
        }
        out += L"00000000";
    }
    return out;
}

// Names are unique per process and per call, for example {dktest-event-1234-3}, so the mappings
// and events of one case never meet those of another case or of another test process.
std::wstring UniqueName(const wchar_t* what) {
    static int counter = 0;
    return L"{dktest-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"}";
}

// A named mapping holding text as UTF-16; with terminate false it is filled
// to its last byte without a NUL.
class Mapping {
public:
    // A paging-file mapping exists only while a handle is open, so each Mapping must outlive the
    // archiver run that opens it by name.
    Mapping(const std::wstring& name, const std::wstring& text, bool terminate = true) : name_(name) {
        DWORD size = static_cast<DWORD>((text.size() + (terminate ? 1 : 0)) * sizeof(wchar_t));
        // Without a terminator the size is fixed at 4096 bytes (2048 units), whatever the length
        // of the text.
        if (!terminate) size = 4096;
        handle_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
        auto* view = static_cast<wchar_t*>(MapViewOfFile(handle_, FILE_MAP_WRITE, 0, 0, 0));
        if (view) {
            if (terminate) {
                memcpy(view, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
            } else {
                // Repeats the text to the very last unit, so no NUL appears anywhere; an empty
                // text fills the view with '0' digits.
                for (DWORD i = 0; i < size / sizeof(wchar_t); ++i)
                    view[i] = text.empty() ? L'0' : text[i % text.size()];
            }
            UnmapViewOfFile(view);
        }
    }
    ~Mapping() {
        if (handle_) CloseHandle(handle_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
    HANDLE handle_ = nullptr;
};

std::wstring ReadRecord(const wchar_t* value, DWORD* type = nullptr) {
    wchar_t data[2048] = {};
    // The buffer is zeroed and 4 bytes are kept out of the query, so two NUL units stay at its end
    // even when the value fills the rest.
    DWORD size = sizeof(data) - 4, t = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\DravikEmu\\Archiver", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"";
    LONG rc = RegQueryValueExW(key, value, nullptr, &t, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (type) *type = t;
    // The result keeps every unit the registry stored, terminators included, which is why the
    // expectations end with one or two NULs; a missing key or value gives an empty string.
    return rc == ERROR_SUCCESS ? std::wstring(data, size / sizeof(wchar_t)) : L"";
}

// One well-formed hand-off. The event is manual-reset and starts unsignalled, so Signalled can
// poll it with a zero wait without resetting it.
struct Request {
    std::wstring image = L"C:\\images\\disc one.iso";
    std::wstring dir = L"C:\\images\\";
    std::wstring fileListName = UniqueName(L"files");
    std::wstring eventName = UniqueName(L"event");
    std::wstring requestName = UniqueName(L"request");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ~Request() { CloseHandle(event); }
    // Six arguments; index 2 names the file-list mapping and index 3 the event, which the
    // malformed cases replace.
    std::vector<std::wstring> Arguments() const { return {L"E", dir, fileListName, eventName, dir, L"T"}; }
    bool Signalled() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

// Waits up to 30000 ms and returns what dktest::RunProcess reports, which the tests compare with
// the exit codes.
int RunArchiver(const std::wstring& parameters) { return dktest::RunProcess(kArchiver, parameters, 30000); }

TEST(ArchiverStandIn, RecordsTheImageAndSignalsTheEvent) {
    // Clears the record first, so values left behind by an earlier run cannot satisfy the reads
    // below.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\DravikEmu\\Archiver");
    Request r;
    Mapping files(r.fileListName, Hex({r.image}));
    Mapping request(r.requestName, L".FROM DRAVIKEXT." + Hex(r.Arguments()));
    // The command line carries only the marker and the request mapping's name; the arguments reach
    // the archiver through that mapping.
    ASSERT_EQ(RunArchiver(L".FROM DRAVIKEXT_2." + r.requestName), kOk);
    EXPECT_TRUE(r.Signalled());
    DWORD type = 0;
    // A REG_MULTI_SZ list: the image, its NUL, then the NUL that closes the list.
    EXPECT_EQ(ReadRecord(L"Files", &type), r.image + L'\0' + L'\0');
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(ReadRecord(L"Directory"), r.dir + L'\0');
    EXPECT_EQ(ReadRecord(L"Command"), std::wstring(L"E") + L'\0');
}

TEST(ArchiverStandIn, MalformedRequestsEndWithTheirCode) {
    struct Case {
        const char* what;
        int expected;
        // Builds the request text for the request mapping (or none).
        std::wstring (*text)(const Request&);
        bool terminate = true;
    };
    auto good = [](const Request& r) { return L".FROM DRAVIKEXT." + Hex(r.Arguments()); };
    const Case cases[] = {
        {"bad marker", kBadMarker, [](const Request& r) { return L".FROM DRAVIKEXX." + Hex(r.Arguments()); }},
        {"no marker", kBadMarker, [](const Request& r) { return Hex(r.Arguments()); }},
        {"odd hex", kBadHex, [](const Request& r) { return L".FROM DRAVIKEXT." + Hex(r.Arguments()) + L"0"; }},
        {"not hex", kBadHex, [](const Request& r) { return L".FROM DRAVIKEXT.0000004g" + Hex(r.Arguments()); }},
        {"beyond UTF-16", kBadHex, [](const Request& r) { return L".FROM DRAVIKEXT.00010045" + Hex(r.Arguments()); }},
        {"unterminated list", kUnterminated,
         [](const Request& r) {
             // Cutting the last 8 digits removes the zero group that closes the final argument.
             std::wstring h = Hex(r.Arguments());
             return L".FROM DRAVIKEXT." + h.substr(0, h.size() - 8);
         }},
        {"text without its NUL", kUnterminated, [](const Request& r) { return L".FROM DRAVIKEXT." + Hex({}) + r.dir; },
         false},
        {"too few arguments", kBadArguments,
         [](const Request& r) {
             // Three arguments instead of the six a good request carries.
             return L".FROM DRAVIKEXT." + Hex({L"E", r.dir, r.fileListName});
         }},
        {"wrong command", kBadArguments,
         [](const Request& r) {
             auto a = r.Arguments();
             // Any command other than E is expected to be refused.
             a[0] = L"X";
             return L".FROM DRAVIKEXT." + Hex(a);
         }},
        {"missing file list", kNoFileList,
         [](const Request& r) {
             auto a = r.Arguments();
             a[2] = L"{no-such-mapping}";
             return L".FROM DRAVIKEXT." + Hex(a);
         }},
        {"missing event", kNoEvent,
         [](const Request& r) {
             auto a = r.Arguments();
             a[3] = L"{no-such-event}";
             return L".FROM DRAVIKEXT." + Hex(a);
         }},
        {"good", kOk, good},
    };
    // Each case gets fresh names and its own mappings, which close at the end of the iteration,
    // after the archiver has ended.
    for (const auto& c : cases) {
        Request r;
        Mapping files(r.fileListName, Hex({r.image}));
        Mapping request(r.requestName, c.text(r), c.terminate);
        EXPECT_EQ(RunArchiver(L".FROM DRAVIKEXT_2." + r.requestName), c.expected) << c.what;
        // The event must be signalled exactly when the run ends with kOk.
        EXPECT_EQ(r.Signalled(), c.expected == kOk) << c.what;
    }

    // The hand-off itself.
    EXPECT_EQ(RunArchiver(L""), kBadCommandLine);
    // A marker without a name, then a wrong marker, then the name of a mapping that does not
    // exist.
    EXPECT_EQ(RunArchiver(L".FROM DRAVIKEXT_2."), kBadCommandLine);
    EXPECT_EQ(RunArchiver(L".FROM DRAVIKEXT_3.{x}"), kBadCommandLine);
    EXPECT_EQ(RunArchiver(L".FROM DRAVIKEXT_2.{no-such-request}"), kNoRequest);

    // A file list that is itself malformed or empty.
    for (auto [fileList, expected] : std::vector<std::pair<std::wstring, int>>{
             {L"0000004", kBadHex}, {L"00000041", kUnterminated}, {L"", kBadArguments}}) {
        // "0000004" has seven digits, "00000041" holds one unit with no closing group, and ""
        // leaves a mapping holding only its NUL.
        Request r;
        Mapping files(r.fileListName, fileList);
        Mapping request(r.requestName, L".FROM DRAVIKEXT." + Hex(r.Arguments()));
        EXPECT_EQ(RunArchiver(L".FROM DRAVIKEXT_2." + r.requestName), expected);
        EXPECT_FALSE(r.Signalled());
    }
}

}  // namespace
