/*
 * Recognises a disc image from its content: DetectImageFormat opens the file once through
 * ImageReader, runs a fixed sequence of tests and returns the DK_FORMAT value of the first one
 * that matches, reporting a short name through Result. Text descriptors (Media Descriptor,
 * CloneCD, CUE sheet) are tried before binary layouts, and the Media Descriptor and CloneCD
 * formats count only when a non-empty companion file with the same base name sits beside them. The
 * binary tests read structures at fixed sector offsets, using 2048-byte cooked or 2352-byte raw
 * sectors. Every read is checked against the size taken when the file was opened, so a short file
 * simply fails a test.
 */
#include "ImageFormat.h"

#include <windows.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "driver/DriverAbi.h"

namespace {

// Sector sizes for cooked (user data only) and raw (full 2352-byte) images; kMaxCueSize caps, at 1
// MiB, the text files that ReadText reads whole.
constexpr uint64_t kCooked = 2048;
constexpr uint64_t kRaw = 2352;
constexpr uint64_t kMaxCueSize = 1 << 20;

// Reads only what the file holds: every read past its end fails instead.
class ImageReader {
public:
    // On open failure file_ stays INVALID_HANDLE_VALUE and ok() is false; if the size query fails,
    // size_ stays 0 and every read of one byte or more fails.
    explicit ImageReader(const std::wstring& path) {
        file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size{};
        if (file_ != INVALID_HANDLE_VALUE && GetFileSizeEx(file_, &size)) size_ = static_cast<uint64_t>(size.QuadPart);
    }
    ~ImageReader() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    bool ok() const { return file_ != INVALID_HANDLE_VALUE; }
    uint64_t size() const { return size_; }

    bool Read(uint64_t offset, void* buffer, size_t length) const {
        // The check is written as length > size_ - offset so the sum cannot overflow; with size
        // 4096, offset 4000 and length 200, 200 > 96 refuses the read.
        if (!ok() || offset > size_ || length > size_ - offset) return false;
        LARGE_INTEGER pos;
        pos.QuadPart = static_cast<LONGLONG>(offset);
        auto* out = static_cast<uint8_t*>(buffer);
        if (!SetFilePointerEx(file_, pos, nullptr, FILE_BEGIN)) return false;
        while (length > 0) {
            DWORD got = 0;
            // ReadFile takes a DWORD count, so long reads go in chunks of at most 1 MiB; a
            // zero-byte result (a file that shrank) fails instead of looping forever.
            DWORD want = length > (1u << 20) ? (1u << 20) : static_cast<DWORD>(length);
            if (!ReadFile(file_, out, want, &got, nullptr) || got == 0) return false;
            out += got;
            length -= got;
        }
        return true;
    }

    // Compares raw bytes with no terminator; a marker longer than 32 characters never matches.
    bool Matches(uint64_t offset, const char* text) const {
        size_t n = strlen(text);
        char buffer[32];
        return n <= sizeof(buffer) && Read(offset, buffer, n) && memcmp(buffer, text, n) == 0;
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    uint64_t size_ = 0;
};

// 0 for a missing path or a directory, so callers treat 0 as absent or empty.
uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Keeps the trailing separator, and gives an empty string when there is none, so a relative name
// can be appended directly.
std::wstring DirectoryOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The companion file of a descriptor: same name, other extension.
bool CompanionExists(const std::wstring& path, const wchar_t* extension) {
    size_t slash = path.find_last_of(L"\\/");
    // A dot counts only after the last separator: for C:\a.b\disc the whole path is the base,
    // giving C:\a.b\disc.mdf.
    size_t dot = path.find_last_of(L'.');
    std::wstring base =
        (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) ? path.substr(0, dot) : path;
    return FileSize(base + extension) > 0;
}

// ISO 9660: a volume descriptor at sector 16; for a primary descriptor the
// volume it describes must fit in the file, so a cut-off image is refused.
bool IsIso9660(const ImageReader& r) {
    uint8_t pvd[kCooked];
    // Sector 16 starts at byte 32768; byte 0 is the descriptor type, bytes 1 to 5 the identifier
    // and byte 6 the version.
    if (!r.Read(16 * kCooked, pvd, sizeof(pvd)) || memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1) return false;
    // Descriptor types other than primary are accepted without the size check.
    if (pvd[0] != 1) return true;
    // Volume space size (little-endian, at 80) times logical block size (at 128): 1000 blocks of
    // 2048 need a file of at least 2,048,000 bytes.
    uint64_t blocks = pvd[80] | (pvd[81] << 8) | (pvd[82] << 16) | (static_cast<uint64_t>(pvd[83]) << 24);
    uint64_t blockSize = pvd[128] | (pvd[129] << 8);
    return blockSize != 0 && blocks * blockSize <= r.size();
}

// UDF: a volume recognition sequence from sector 16 naming NSR02/NSR03, and
// an anchor volume descriptor pointer (tag 2, valid checksum) at sector 256.
bool IsUdf(const ImageReader& r) {
    bool nsr = false;
    // Scans at most 32 sectors from 16 and stops at a read failure or at the first identifier that
    // does not belong to a recognition sequence.
    for (uint64_t s = 16; s < 16 + 32; ++s) {
        char id[6] = {};
        if (!r.Read(s * kCooked + 1, id, 5)) break;
        if (!strcmp(id, "NSR02") || !strcmp(id, "NSR03")) {
            nsr = true;
            break;
        }
        if (strcmp(id, "BEA01") && strcmp(id, "CD001") && strcmp(id, "CDW02") && strcmp(id, "BOOT2") &&
            strcmp(id, "TEA01"))
            break;
    }
    if (!nsr) return false;
    uint8_t tag[16];
    if (!r.Read(256 * kCooked, tag, sizeof(tag))) return false;
    // The checksum is the byte sum, modulo 256, of the 16 tag bytes except byte 4 itself; bytes 12
    // to 15 must give the tag's own sector, 256.
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
    uint16_t identifier = static_cast<uint16_t>(tag[0] | (tag[1] << 8));
    uint32_t location = tag[12] | (tag[13] << 8) | (tag[14] << 16) | (static_cast<uint32_t>(tag[15]) << 24);
    return identifier == 2 && sum == tag[4] && location == 256;
}

bool HasSync(const ImageReader& r, uint64_t offset) {
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    uint8_t b[12];
    return r.Read(offset, b, sizeof(b)) && memcmp(b, sync, sizeof(sync)) == 0;
}

// ISO 9660 in raw sectors: sync pattern, then mode 1 (data at 16) or mode 2
// form 1 (data at 24).
bool IsRawIso(const ImageReader& r) {
    // Sector 16 of a raw image starts at 16 × 2352 = 37632, and its mode byte is at offset 15; the
    // added 1 skips the descriptor type to reach CD001.
    uint64_t sector = 16 * kRaw;
    uint8_t mode = 0;
    if (!HasSync(r, sector) || !r.Read(sector + 15, &mode, 1)) return false;
    uint64_t data = mode == 1 ? 16 : mode == 2 ? 24 : 0;
    return data && r.Matches(sector + data + 1, "CD001");
}

bool IsNero(const ImageReader& r) {
    uint8_t tail[12];
    // The footer is the last 12 bytes: either NER5 followed by an 8-byte big-endian offset, or
    // NERO at bytes 4 to 7 followed by a 4-byte big-endian offset.
    if (r.size() < 12 || !r.Read(r.size() - 12, tail, sizeof(tail))) return false;
    uint64_t offset = 0;
    if (!memcmp(tail, "NER5", 4)) {
        for (int i = 4; i < 12; ++i) offset = (offset << 8) | tail[i];
    } else if (!memcmp(tail + 4, "NERO", 4)) {
        for (int i = 8; i < 12; ++i) offset = (offset << 8) | tail[i];
    } else {
        return false;
    }
    char chunk[5] = {};
    // The offset must point before the footer (size is at least 12 here, so no underflow) and name
    // one of the known chunk identifiers.
    if (offset >= r.size() - 12 || !r.Read(offset, chunk, 4)) return false;
    static const char* const known[] = {"CUEX", "CUES", "DAOX", "DAOI", "ETNF", "ETN2", "SINF", "MTYP", "CDTX", "END!"};
    for (const char* k : known)
        if (!strcmp(chunk, k)) return true;
    return false;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::wstring FromUtf8(const std::string& s) {
    if (s.empty()) return std::wstring();
    // Strict UTF-8 first; any invalid sequence falls back to the ANSI code page without error
    // checking, and the result is empty only when neither converts.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    UINT cp = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (n <= 0) {  // not UTF-8: an older sheet in the system code page
        cp = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    }
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Small text files starting with a marker: read whole, no NUL bytes allowed.
bool ReadText(const ImageReader& r, std::string& text) {
    // Empty or oversized files are refused before allocating; a NUL byte rejects binary files, and
    // a UTF-8 byte order mark is dropped so the first command compares cleanly.
    if (r.size() == 0 || r.size() > kMaxCueSize) return false;
    text.resize(static_cast<size_t>(r.size()));
    if (!r.Read(0, text.data(), text.size())) return false;
    if (text.find('\0') != std::string::npos) return false;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return true;
}

// A CUE sheet: only known commands, at least one FILE and one TRACK, and every
// file it names present and not empty.
bool IsCueSheet(const ImageReader& r, const std::wstring& path) {
    std::string text;
    if (!ReadText(r, text)) return false;
    static const char* const commands[] = {"REM",       "CATALOG", "CDTEXTFILE", "FILE",       "FLAGS", "INDEX", "ISRC",
                                           "PERFORMER", "POSTGAP", "PREGAP",     "SONGWRITER", "TITLE", "TRACK"};
    bool haveFile = false, haveTrack = false;
    size_t pos = 0;
    // Line by line; Trim also removes a trailing \r, so CRLF sheets parse the same way.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        size_t sp = line.find_first_of(" \t");
        std::string command = Upper(line.substr(0, sp));
        bool known = false;
        // Commands are compared after Upper, so case does not matter; any unknown command rejects
        // the whole file.
        for (const char* c : commands) known = known || command == c;
        if (!known) return false;
        if (command == "TRACK") {
            // A TRACK before any FILE rejects the sheet.
            if (!haveFile) return false;
            haveTrack = true;
        } else if (command == "FILE") {
            if (sp == std::string::npos) return false;
            std::string rest = Trim(line.substr(sp));
            std::string name;
            // A quoted name runs to the next quote and may hold spaces: FILE "my disc.bin" BINARY
            // names my disc.bin; an unquoted name ends at the first space or tab.
            if (!rest.empty() && rest[0] == '"') {
                size_t close = rest.find('"', 1);
                if (close == std::string::npos) return false;
                name = rest.substr(1, close - 1);
            } else {
                name = rest.substr(0, rest.find_first_of(" \t"));
            }
            std::wstring file = FromUtf8(name);
            if (file.empty()) return false;
            // A drive-letter or UNC path is used as written; anything else is taken relative to
            // the sheet's directory.
            bool absolute = file.size() > 1 && (file[1] == L':' || (file[0] == L'\\' && file[1] == L'\\'));
            if (!absolute) file = DirectoryOf(path) + file;
            if (FileSize(file) == 0) return false;
            haveFile = true;
        }
    }
    return haveFile && haveTrack;
}

bool StartsWithText(const ImageReader& r, const char* marker) {
    std::string text;
    if (!ReadText(r, text)) return false;
    size_t b = text.find_first_not_of(" \t\r\n");
    // Leading whitespace is skipped, after ReadText has removed any byte order mark.
    return b != std::string::npos && text.compare(b, strlen(marker), marker) == 0;
}

// Sets the name only on a match, so a failed detection leaves the name cleared by
// DetectImageFormat.
int Result(int format, const wchar_t* text, std::wstring* name) {
    if (name) *name = text;
    return format;
}

}  // namespace

int DetectImageFormat(const std::wstring& path, std::wstring* name) {
    if (name) name->clear();
    ImageReader r(path);
    // A file that cannot be opened or is empty is unknown without running any test.
    if (!r.ok() || r.size() == 0) return DK_FORMAT_UNKNOWN;

    if (r.Matches(0, "MEDIA DESCRIPTOR"))
        return CompanionExists(path, L".mdf") ? Result(DK_FORMAT_MDS, L"Media Descriptor", name) : DK_FORMAT_UNKNOWN;
    if (StartsWithText(r, "[CloneCD]"))
        return CompanionExists(path, L".img") ? Result(DK_FORMAT_CLONECD, L"CloneCD", name) : DK_FORMAT_UNKNOWN;
    if (IsCueSheet(r, path)) return Result(DK_FORMAT_CUE, L"CUE/BIN", name);
    if (IsNero(r)) return Result(DK_FORMAT_NRG, L"Nero", name);
    // UDF comes before ISO 9660 because IsUdf accepts CD001 inside its recognition sequence; a
    // disc carrying both reports UDF, with the same DK_FORMAT_DATA value.
    if (IsUdf(r)) return Result(DK_FORMAT_DATA, L"UDF", name);
    if (IsIso9660(r)) return Result(DK_FORMAT_DATA, L"ISO 9660", name);
    if (IsRawIso(r)) return Result(DK_FORMAT_RAW_ISO, L"ISO 9660 (raw 2352)", name);
    // The last resort: a sync pattern at byte 0 and a size that is an exact multiple of 2352, e.g.
    // 300 sectors make 705,600 bytes.
    if (HasSync(r, 0) && r.size() % kRaw == 0) return Result(DK_FORMAT_RAW, L"Raw", name);
    return DK_FORMAT_UNKNOWN;
}
