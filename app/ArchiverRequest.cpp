/*
 * Hands one image path to an archiver program through named shared memory.
 * `ArchiverRequest::Create` builds three named objects in order: a mapping with the hex-encoded
 * image list, an event, and a request mapping whose hex argument list names the other two. `Send`
 * then starts the archiver with the request mapping's name and waits for the event. `Create` must
 * succeed before `Send`, and the object must outlive `Send`, because the named objects close with
 * it.
 */
#include "app/ArchiverRequest.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/Module.h"
#include "base/Path.h"
#include "base/Registry.h"

namespace {

const wchar_t kArchiverFile[] = L"Dravik.exe";
const wchar_t kRequestMarker[] = L".FROM DRAVIKEXT.";
const wchar_t kStartMarker[] = L".FROM DRAVIKEXT_2.";
// Fresh names tried when one is taken already.
constexpr int kNameAttempts = 3;
constexpr DWORD kArchiverWaitMs = 10000;

// Tries up to three fresh GUID names. An event that already existed under the name is someone
// else's, so it is closed and another name is tried. False when no name can be made, creation
// fails, or every attempt collides.
bool CreateUniqueEvent(KvEvent* event) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::wstring name = UniqueObjectName();
        if (name.empty() || !event->Create(name)) return false;
        if (!event->existed()) return true;
        event->Close();
    }
    return false;
}

std::wstring InstallPathFromRegistry() {
    KvRegKey key;
    std::wstring path;
    // A folder, so at most 260 characters.
    if (!key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Dravik", KEY_QUERY_VALUE) ||
        !key.ReadString(L"Path", &path, MAX_PATH))
        return L"";
    return path;
}

}  // namespace

// The copy beside this module wins; otherwise the registry folder is joined with a backslash, and
// the result is empty unless that file exists.
std::wstring FindArchiverProgram() {
    std::wstring beside = GetModuleDirectory() + kArchiverFile;
    if (FileExists(beside)) return beside;
    std::wstring installPath = InstallPathFromRegistry();
    if (installPath.empty()) return L"";
    std::wstring installed = installPath + L"\\" + kArchiverFile;
    return FileExists(installed) ? installed : L"";
}

// Each string's units are written from shift 28 down, eight digits each, so {"A"} gives "00000041"
// followed by the terminator "00000000"; an empty list gives an empty text.
std::wstring HexEncodeList(const std::vector<std::wstring>& list) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring out;
    auto put = [&out](uint32_t unit) {
        for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
    };
    for (const std::wstring& s : list) {
        for (wchar_t c : s) put(uint16_t(c));
        put(0);
    }
    return out;
}

std::wstring UniqueObjectName() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) return L"";
    wchar_t text[64] = {};
    if (StringFromGUID2(guid, text, 64) == 0) return L"";
    std::wstring name = text;
    for (wchar_t& c : name)
        if (c == L' ') c = L'0';
    return name;
}

bool KvSharedText::Create(const std::wstring& text) {
    if (handle_.valid()) return false;
    // Room for the terminator too: a three-character text needs 8 bytes.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::wstring name = UniqueObjectName();
        if (name.empty()) return false;
        KvHandle h(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(uint64_t(bytes) >> 32),
                                      DWORD(bytes), name.c_str()));
        if (!h.valid()) return false;
        // The mapping already existed under this name; h closes at the end of this iteration and a
        // new name is tried.
        if (GetLastError() == ERROR_ALREADY_EXISTS) continue;  // someone else's object
        void* view = MapViewOfFile(h.get(), FILE_MAP_WRITE, 0, 0, bytes);
        if (!view) return false;
        // A fresh mapping is zero-filled, so the terminator is already there.
        memcpy(view, text.data(), text.size() * sizeof(wchar_t));
        UnmapViewOfFile(view);
        // Holding the handle keeps the mapping, and thus its text, alive as long as this object.
        handle_ = std::move(h);
        name_ = name;
        return true;
    }
    return false;
}

bool ArchiverRequest::Create(const std::wstring& imagePath) {
    std::wstring directory = imagePath;
    // A path without a directory part passes an empty directory in both of its argument slots.
    if (!DirectoryPart(directory)) directory.clear();
    if (!fileList_.Create(HexEncodeList({imagePath}))) return false;
    if (!CreateUniqueEvent(&taken_)) return false;
    std::vector<std::wstring> arguments = {L"E", directory, fileList_.name(), taken_.name(), directory, L"T"};
    return request_.Create(kRequestMarker + HexEncodeList(arguments));
}

bool ArchiverRequest::Send(const std::wstring& archiverProgram) {
    // An empty request name means Create never succeeded, so there is nothing to send.
    if (archiverProgram.empty() || request_.name().empty()) return false;
    std::wstring parameters = kStartMarker + request_.name();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;  // 0x440
    info.lpVerb = L"open";
    info.lpFile = archiverProgram.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) return false;
    const KvHandle archiver(info.hProcess);  // owned only to be closed: its end is not waited for
    // The named objects must outlive the archiver's reading of them: it
    // signals when it has taken the request.
    return WaitForSingleObject(taken_.handle(), kArchiverWaitMs) == WAIT_OBJECT_0;
}
