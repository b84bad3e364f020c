#include "config/ConfigFile.h"

#include <cstring>
#include "base/File.h"
#include "base/FileOps.h"
#include "base/Path.h"
#include "config/ConfigFormat.h"

const wchar_t kConfigFileMutexName[] = L"{Dravik-FD563F4F-D70D-43bc-ADAB-DF871F89BC42}";

struct KvConfigFile::Contents {
    std::pmr::unsynchronized_pool_resource pool;  // before the maps that use it
    ConfigSectionMap sections{&pool};
    bool loaded = false;
    std::wstring path;
    // The body last read or written whole and found valid, with its digest: a
    // re-read that finds the same bytes needs no second digest.
    std::vector<uint8_t> verifiedBody;
    uint8_t verifiedDigest[16] = {};
    bool hasVerified = false;
};

namespace {

// What was read from a configuration file, before the digest check and parse.
struct ConfigImage {
    uint8_t header[kConfigHeaderSize] = {};
    bool hasBody = false;
    std::vector<uint8_t> body;
};

bool ReadExactly(KvFile& file, void* buffer, uint32_t count) {
    uint32_t got = 0;
    return file.Read(buffer, count, &got) && got == count;
}

// Reads header and body into memory; the file can be closed right after, so a
// reader holds it open (and blocks other writers) as briefly as possible.
ConfigError ReadConfigImage(KvFile& file, ConfigImage* image) {
    uint64_t size = 0;
    if (!file.GetSize(&size) || !file.Rewind()) return kConfigCannotRead;
    if (size < kConfigHeaderSize) return kConfigTooShort;
    if (!ReadExactly(file, image->header, kConfigHeaderSize)) return kConfigCannotRead;
    ConfigError error = CheckConfigHeader(image->header);
    if (error != kConfigOk) return error;
    if (size == kConfigHeaderSize) return kConfigOk;  // header only: a valid, empty file
    uint8_t lengthBytes[kConfigLengthSize];
    if (!ReadExactly(file, lengthBytes, kConfigLengthSize)) return kConfigTooShort;
    uint32_t length = uint32_t(lengthBytes[0]) | uint32_t(lengthBytes[1]) << 8 | uint32_t(lengthBytes[2]) << 16 |
                      uint32_t(lengthBytes[3]) << 24;
    // Compared in 64 bits: the body must lie inside the file, whatever its size.
    if (uint64_t(length) > size - kConfigBodyOffset) return kConfigBadLength;
    image->body.resize(length);
    if (length && !ReadExactly(file, image->body.data(), length)) return kConfigCannotRead;
    image->hasBody = true;
    return kConfigOk;
}

ConfigError DecodeConfigImage(const ConfigImage& image, ConfigSectionMap* sections) {
    if (!image.hasBody) return kConfigOk;
    ConfigError error = CheckConfigBody(image.header, image.body.data(), image.body.size());
    if (error != kConfigOk) return error;
    return ParseConfigBody(image.body.data(), image.body.size(), sections) ? kConfigOk : kConfigBadBody;
}

bool CreateHeaderOnlyFile(const std::wstring& path) {
    KvFile file;
    if (!file.Open(path, CREATE_ALWAYS, GENERIC_WRITE)) return false;
    uint8_t zeros[16] = {};
    uint8_t header[kConfigHeaderSize];
    EncodeConfigHeader(zeros, header);
    uint32_t written = 0;
    return file.Write(header, kConfigHeaderSize, &written) && written == kConfigHeaderSize;
}

// The caller holds the file mutex. A missing file is created header-only when asked.
ConfigError ReadBoundFile(const std::wstring& path, bool create, ConfigImage* image) {
    if (create && !PathExists(path) && !CreateHeaderOnlyFile(path)) return kConfigCannotCreate;
    KvFile file;
    if (!file.Open(path, OPEN_EXISTING, GENERIC_READ)) return kConfigCannotOpen;
    return ReadConfigImage(file, image);
}

// Deletes the temporary file when the write ends, however it ends.
class TempFileGuard {
public:
    explicit TempFileGuard(const std::wstring& path) : path_(path) {}
    ~TempFileGuard() {
        if (PathExists(path_)) FileDelete(path_);
    }

private:
    std::wstring path_;
};

bool MakeTempFile(std::wstring* path) {
    std::wstring directory;
    if (!TempDirectory(&directory)) return false;
    if (TempFileName(directory, L"DK~", path)) return true;
    std::wstring windows;
    return WindowsDirectory(&windows) && TempFileName(windows, L"DK~", path);
}

// When the replace-move fails, the bytes are copied into the bound file instead.
bool CopyOver(const std::wstring& source, const std::wstring& target, uint64_t length) {
    if (length >= (uint64_t(1) << 32)) return false;
    KvFile in, out;
    if (!in.Open(source, OPEN_EXISTING, GENERIC_READ) || !in.Rewind()) return false;
    if (!out.Open(target, OPEN_ALWAYS, GENERIC_WRITE)) return false;
    std::vector<uint8_t> buffer(size_t(length) + 8);
    uint32_t count = uint32_t(length);
    if (count && !ReadExactly(in, buffer.data(), count)) return false;
    uint32_t written = 0;
    if (!out.Rewind() || !out.Write(buffer.data(), count, &written) || written != count) return false;
    return out.SetLength(length);
}

// Writes the file image to a temporary file and puts it in place of path. The
// caller holds the file mutex. Nothing touches path before the temporary file
// is complete.
bool WriteConfigImage(const std::wstring& path, const std::vector<uint8_t>& image) {
    std::wstring temp;
    if (!MakeTempFile(&temp)) return false;
    TempFileGuard guard(temp);
    {
        KvFile file;
        uint32_t written = 0;
        uint64_t position = 0;
        if (!file.Open(temp, CREATE_ALWAYS, GENERIC_WRITE)) return false;
        if (!file.Write(image.data(), uint32_t(image.size()), &written) || written != image.size()) return false;
        if (!file.Seek(0, KvFile::kCurrent, &position) || !file.SetLength(position) || !file.Close()) return false;
    }
    return FileReplace(temp, path) || CopyOver(temp, path, image.size());
}

// Applies this process's changed values with the setters' rules; true when one was found.
bool MergeChanged(const ConfigSectionMap& mine, ConfigFlatTable& target) {
    bool found = false;
    for (const auto& [section, keys] : mine) {
        for (const auto& [key, value] : keys) {
            if (!value.changed) continue;
            switch (value.type) {
            case kConfigInt: {
                int32_t v = 0;
                if (value.data.size() == 4) std::memcpy(&v, value.data.data(), 4);
                target.SetInt(section, key, v);
                break;
            }
            case kConfigString:
                target.SetString(section, key, ConfigDataText(value.data));
                break;
            case kConfigBinary:
                target.SetBinary(section, key, value.data.data(), value.data.size());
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
    // The store lock comes first: the mutex owner serves one thread at a time,
    // and the mutex is never held while waiting for a store lock.
    KvCriticalSectionLock hold(&lock_);
    ConfigImage image;
    {
        KvMutexLock fileLock(&fileMutex_);
        *error = ReadBoundFile(path, true, &image);
        if (*error == kConfigCannotCreate || *error == kConfigCannotOpen) return false;
    }
    // After a failed Load the next one keeps what the failed one left.
    if (contents_->loaded) {
        contents_->sections.clear();
        contents_->path.clear();
        contents_->loaded = false;
    }
    contents_->path = path;
    if (*error == kConfigOk) *error = DecodeConfigImage(image, &contents_->sections);
    contents_->loaded = *error == kConfigOk;
    contents_->hasVerified = contents_->loaded && image.hasBody;
    if (contents_->hasVerified) {
        contents_->verifiedBody = std::move(image.body);
        std::memcpy(contents_->verifiedDigest, image.header + 8, 16);
    }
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
    KvMutexLock fileLock(&fileMutex_);
    ConfigImage image;
    if (ReadBoundFile(contents_->path, true, &image) != kConfigOk) return false;
    ConfigFlatTable table;
    if (image.hasBody) {
        bool known = contents_->hasVerified && image.body == contents_->verifiedBody &&
                     std::memcmp(image.header + 8, contents_->verifiedDigest, 16) == 0;
        if (!known && CheckConfigBody(image.header, image.body.data(), image.body.size()) != kConfigOk) return false;
        if (!table.Parse(image.body.data(), image.body.size())) return false;
    }
    if (!MergeChanged(contents_->sections, table)) return true;
    std::vector<uint8_t> body, file;
    if (!table.Encode(&body)) return false;
    EncodeConfigFile(body, &file);
    if (!WriteConfigImage(contents_->path, file)) return false;
    contents_->verifiedBody = std::move(body);
    std::memcpy(contents_->verifiedDigest, file.data() + 8, 16);
    contents_->hasVerified = true;
    ClearChanged(contents_->sections);
    return true;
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
    ConfigImage image;
    ConfigError error;
    {
        KvMutexLock fileLock(&fileMutex);
        error = ReadBoundFile(path, false, &image);
    }
    return error == kConfigOk ? DecodeConfigImage(image, sections) : error;
}
