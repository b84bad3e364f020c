#include "config/ConfigFile.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>
#include <windows.h>

#include "base/File.h"
#include "base/FileOps.h"
#include "base/FindFile.h"
#include "base/Handle.h"
#include "base/Path.h"
#include "config/ConfigFormat.h"

const wchar_t kConfigFileMutexName[] = L"{Dravik-FD563F4F-D70D-43bc-ADAB-DF871F89BC42}";

struct KvConfigFile::Contents {
    ConfigSectionMap sections;
    bool loaded = false;
    std::wstring path;
};

namespace {

using Bytes = std::vector<uint8_t>;

const wchar_t kTempPrefix[] = L"DK~";

bool ReadExactly(KvFile& file, void* buffer, uint32_t count) {
    uint32_t got = 0;
    return file.Read(buffer, count, &got) && got == count;
}

// Reads the header and, with a body, its length and the body into image, so the
// file can be closed right after; checks everything that needs no digest. A
// file of the usual size takes one read.
ConfigError ReadConfigImage(KvFile& file, Bytes* image) {
    uint64_t size = 0;
    if (!file.GetSize(&size)) return kConfigCannotRead;
    if (size < kConfigHeaderSize) return kConfigTooShort;
    const size_t first = size_t(std::min<uint64_t>(size, 65536));
    image->resize(first);
    if (!ReadExactly(file, image->data(), uint32_t(first))) return kConfigCannotRead;
    ConfigError error = CheckConfigHeader(image->data());
    if (error != kConfigOk || size == kConfigHeaderSize) {  // header only: a valid, empty file
        image->resize(kConfigHeaderSize);
        return error;
    }
    if (size < kConfigBodyOffset) return kConfigTooShort;
    const uint8_t* n = image->data() + kConfigHeaderSize;
    uint32_t length = uint32_t(n[0]) | uint32_t(n[1]) << 8 | uint32_t(n[2]) << 16 | uint32_t(n[3]) << 24;
    // Compared in 64 bits: the body must lie inside the file, whatever its size.
    if (uint64_t(length) > size - kConfigBodyOffset || length > kConfigMaxBodyBytes) return kConfigBadLength;
    const size_t whole = kConfigBodyOffset + length;
    image->resize(whole);
    if (whole > first && !ReadExactly(file, image->data() + first, uint32_t(whole - first))) return kConfigCannotRead;
    return kConfigOk;
}

// Digest and body of an image ReadConfigImage accepted, parsed into sections.
ConfigError DecodeConfigImage(const Bytes& image, ConfigSectionMap* sections) {
    if (image.size() == kConfigHeaderSize) return kConfigOk;
    const uint8_t* body = image.data() + kConfigBodyOffset;
    size_t length = image.size() - kConfigBodyOffset;
    ConfigError error = CheckConfigBody(image.data(), body, length);
    if (error != kConfigOk) return error;
    return ParseConfigBody(body, length, sections) ? kConfigOk : kConfigBadBody;
}

// DecodeConfigImage, with running out of memory as an error of its own: the
// parsed values of a body at the size limit still need room.
ConfigError DecodeWithin(const Bytes& image, ConfigSectionMap* sections) {
    try {
        return DecodeConfigImage(image, sections);
    } catch (const std::bad_alloc&) {
        sections->clear();
        return kConfigNoMemory;
    }
}

// The folder part of path, with its separator; empty for a bare name.
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool IsTempName(const wchar_t* name) {
    size_t n = wcslen(name);
    if (n < 8 || n > 11 || _wcsnicmp(name, kTempPrefix, 3) != 0 || _wcsicmp(name + n - 4, L".tmp") != 0) return false;
    for (size_t i = 3; i < n - 4; ++i)
        if (!iswxdigit(name[i])) return false;
    return true;
}

// Removes the temporary files that killed saves left in folder. A live saver
// keeps its temporary file open (TempFile), so only files that nobody has open
// go: a handle that shares nothing cannot be opened while any other handle is,
// and it deletes the file as it closes. Files written less than minimumAgeMs
// ago stay too; that guards writers that close their temporary file before
// renaming it.
void RemoveLeftovers(const std::wstring& folder, uint64_t minimumAgeMs) {
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    auto ticks = [](FILETIME t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
    KvFindFile search;
    KvFindData found;
    for (bool more = search.FindFirst(folder + kTempPrefix + L"*.tmp", &found); more; more = search.FindNext(&found)) {
        if (found.IsDirectory() || !IsTempName(found.name.c_str())) continue;
        if (ticks(nowTime) < ticks(found.lastWriteTime) + minimumAgeMs * 10000) continue;
        // Deleted as this handle closes, at the end of this statement.
        KvHandle(CreateFileW((folder + found.name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    }
}

// Older writers of the suite leave their temporary file closed in the
// temporary folder while they wait for the file mutex; an hour is far beyond
// any such wait.
constexpr uint64_t kForeignTempAgeMs = 3600 * 1000;

// A temporary file "DK~<n>.tmp" being written. It stays open from its creation
// until it has replaced its target or is deleted, so no leftover sweep can
// remove it meanwhile (see RemoveLeftovers); its handle shares delete access,
// which lets the file be renamed while open.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        handle_.Close();
        if (!name_.empty() && !moved_) DeleteFileW(name_.c_str());
    }

    // Takes the lowest free n. Savers of one session take turns under the file
    // mutex, so "DK~0.tmp" is free unless a killed save left it: a name found
    // taken makes the folder swept once, which is how a later save clears
    // what killed ones left, at no cost to saves that find nothing. False when
    // folder refuses a new file.
    bool Create(const std::wstring& folder, uint64_t leftoverAgeMs) {
        bool swept = false;
        for (unsigned n = 0; n < 64;) {
            wchar_t name[16];
            swprintf(name, 16, L"%ls%X.tmp", kTempPrefix, n);
            std::wstring path = folder + name;
            handle_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.valid()) {
                name_ = path;
                return true;
            }
            DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
            if (swept) {
                ++n;
            } else {
                RemoveLeftovers(folder, leftoverAgeMs);
                swept = true;
            }
        }
        return false;
    }

    bool Write(const Bytes& bytes) {
        DWORD written = 0;
        return WriteFile(handle_.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    // Renames the file over target, never copying: 0, or the error
    // (ERROR_NOT_SAME_DEVICE when the two lie on different volumes).
    DWORD MoveOver(const std::wstring& target) {
        if (!MoveFileExW(name_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DWORD error = GetLastError();
            return error ? error : ERROR_GEN_FAILURE;
        }
        moved_ = true;
        // Readers open the configuration file sharing read access only: the
        // write handle must go before the file mutex is released.
        handle_.Close();
        return 0;
    }

private:
    KvHandle handle_;
    std::wstring name_;
    bool moved_ = false;
};

// Puts image in place of path. The caller holds the file mutex. The bytes go to
// a temporary file beside path, which is then renamed over it: on one volume a
// rename is atomic, so a save that is killed at any point leaves either the
// old file or the new one. Only when that folder refuses a new file does the
// temporary file go to the temporary folder.
bool WriteConfigImage(const std::wstring& path, const Bytes& image) {
    const std::wstring folder = FolderOf(path);
    TempFile temp;
    if (!temp.Create(folder, 0)) {
        std::wstring other;
        if (!(TempDirectory(&other) && temp.Create(other, kForeignTempAgeMs)) &&
            !(WindowsDirectory(&other) && temp.Create(other + L"\\", kForeignTempAgeMs)))
            return false;
    }
    if (!temp.Write(image)) return false;
    DWORD error = temp.MoveOver(path);
    if (error != ERROR_NOT_SAME_DEVICE) return error == 0;
    // A move across volumes copies into the target where it stands, and a kill
    // part-way would leave it torn: the bytes go to a second temporary file
    // beside the target first, which is then renamed over it.
    TempFile copy;
    return copy.Create(folder, 0) && copy.Write(image) && copy.MoveOver(path) == 0;
}

// A missing file is created empty the same way a save replaces one, so a kill
// part-way leaves no short file that every later save would refuse.
bool CreateHeaderOnlyFile(const std::wstring& path) {
    const uint8_t zeros[16] = {};
    Bytes header(kConfigHeaderSize);
    EncodeConfigHeader(zeros, header.data());
    return WriteConfigImage(path, header);
}

// The caller holds the file mutex. When nothing is at path, the file is created
// header-only if asked. Running out of memory is an error of its own, never an
// escaped exception.
ConfigError ReadBoundFile(const std::wstring& path, bool create, Bytes* image) {
    try {
        KvFile file;
        if (!file.Open(path, OPEN_EXISTING, GENERIC_READ)) {
            DWORD error = GetLastError();
            if (!create || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)) return kConfigCannotOpen;
            if (!CreateHeaderOnlyFile(path)) return kConfigCannotCreate;
            if (!file.Open(path, OPEN_EXISTING, GENERIC_READ)) return kConfigCannotOpen;
        }
        return ReadConfigImage(file, image);
    } catch (const std::bad_alloc&) {
        return kConfigNoMemory;
    }
}

// Applies this process's changed values with the setters' rules; true when one was found.
bool MergeChanged(const ConfigSectionMap& mine, ConfigSectionMap& target) {
    bool found = false;
    for (const auto& [section, keys] : mine) {
        for (const auto& [key, value] : keys) {
            if (!value.changed) continue;
            switch (value.type) {
            case kConfigInt: {
                int32_t v = 0;
                if (value.data.size() == 4) std::memcpy(&v, value.data.data(), 4);
                ConfigSetInt(target, section, key, v);
                break;
            }
            case kConfigString:
                ConfigSetString(target, section, key, ConfigDataText(value.data));
                break;
            case kConfigBinary:
                ConfigSetBinary(target, section, key, value.data);
                break;
            default:
                continue;
            }
            found = true;
        }
    }
    return found;
}

void ClearChanged(ConfigSectionMap& sections) {
    for (auto& [section, keys] : sections)
        for (auto& [key, value] : keys) value.changed = false;
}

}  // namespace

KvConfigFile::KvConfigFile() : contents_(new Contents), fileMutex_(kConfigFileMutexName) {}

KvConfigFile::~KvConfigFile() { delete contents_; }

bool KvConfigFile::Load(const std::wstring& path) {
    ConfigError error;
    return Load(path, &error);
}

bool KvConfigFile::Load(const std::wstring& path, ConfigError* error) {
    ConfigError ignored;
    if (!error) error = &ignored;
    // The store lock comes first: the mutex is never held while waiting for a
    // store lock. The file is read whole under the mutex, so no save of another
    // process meets it open.
    KvCriticalSectionLock hold(&lock_);
    Bytes image;
    {
        KvMutexLock fileLock(&fileMutex_);
        *error = ReadBoundFile(path, true, &image);
    }
    // After a failed Load the next one keeps what the failed one left.
    if (contents_->loaded) {
        contents_->sections.clear();
        contents_->loaded = false;
    }
    // Bound even when the file cannot be opened: a later Save then tries the
    // file again and reports its own failure.
    contents_->path = path;
    if (*error == kConfigOk) *error = DecodeWithin(image, &contents_->sections);
    contents_->loaded = *error == kConfigOk;
    return contents_->loaded;
}

bool KvConfigFile::Save() {
    KvCriticalSectionLock hold(&lock_);
    if (contents_->path.empty()) {
        ClearChanged(contents_->sections);
        return true;
    }
    // The re-read, the merge and the replacement run under one hold of the file
    // mutex, so two processes saving at the same time cannot lose each other's
    // changes. A file that does not read cleanly is never overwritten.
    try {
        KvMutexLock fileLock(&fileMutex_);
        Bytes image;
        ConfigSectionMap file;
        if (ReadBoundFile(contents_->path, true, &image) != kConfigOk || DecodeConfigImage(image, &file) != kConfigOk)
            return false;
        if (!MergeChanged(contents_->sections, file)) return true;
        Bytes encoded;
        if (!EncodeConfigFile(file, &encoded) || !WriteConfigImage(contents_->path, encoded)) return false;
        ClearChanged(contents_->sections);
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // the file stays as it was: it is only replaced whole
    }
}

int32_t KvConfigFile::GetInt(const std::wstring& section, const std::wstring& key, int32_t defaultValue) {
    KvCriticalSectionLock hold(&lock_);
    return ConfigGetInt(contents_->sections, section, key, defaultValue);
}

bool KvConfigFile::SetInt(const std::wstring& section, const std::wstring& key, int32_t value) {
    KvCriticalSectionLock hold(&lock_);
    return ConfigSetInt(contents_->sections, section, key, value);
}

std::wstring KvConfigFile::GetString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue) {
    KvCriticalSectionLock hold(&lock_);
    return ConfigGetString(contents_->sections, section, key, defaultValue);
}

bool KvConfigFile::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    KvCriticalSectionLock hold(&lock_);
    return ConfigSetString(contents_->sections, section, key, value);
}

bool KvConfigFile::GetBinary(const std::wstring& section, const std::wstring& key, std::vector<uint8_t>& bytes) {
    KvCriticalSectionLock hold(&lock_);
    return ConfigGetBinary(contents_->sections, section, key, bytes);
}

void KvConfigFile::SetBinary(const std::wstring& section, const std::wstring& key, const std::vector<uint8_t>& bytes) {
    KvCriticalSectionLock hold(&lock_);
    ConfigSetBinary(contents_->sections, section, key, bytes);
}

ConfigSectionMap KvConfigFile::Snapshot() {
    KvCriticalSectionLock hold(&lock_);
    return contents_->sections;
}

bool KvConfigFile::loaded() {
    KvCriticalSectionLock hold(&lock_);
    return contents_->loaded;
}

std::wstring KvConfigFile::path() {
    KvCriticalSectionLock hold(&lock_);
    return contents_->path;
}

ConfigError ReadConfigFile(const std::wstring& path, ConfigSectionMap* sections) {
    KvMutex fileMutex(kConfigFileMutexName);
    Bytes image;
    ConfigError error;
    {
        KvMutexLock fileLock(&fileMutex);
        error = ReadBoundFile(path, false, &image);
    }
    return error == kConfigOk ? DecodeWithin(image, sections) : error;
}

bool DeleteConfigFile(const std::wstring& path, unsigned long timeoutMs) {
    KvMutex fileMutex(kConfigFileMutexName);
    // Bounded: an uninstaller calls this, and a hung program must not hang it.
    const DWORD wait = fileMutex.handle() ? WaitForSingleObject(fileMutex.handle(), timeoutMs) : WAIT_FAILED;
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
    const bool gone = FileDelete(path) || !PathExists(path);
    ReleaseMutex(fileMutex.handle());
    return gone;
}
