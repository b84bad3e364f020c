#include "config/ConfigFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <windows.h>

#include "base/File.h"
#include "base/FileOps.h"
#include "base/Path.h"
#include "config/ConfigFormat.h"

const wchar_t kConfigFileMutexName[] = L"{Dravik-FD563F4F-D70D-43bc-ADAB-DF871F89BC42}";

namespace {

struct NameLess {
    bool operator()(const ConfigSectionSpan& a, std::wstring_view b) const { return a.name < b; }
    bool operator()(std::wstring_view a, const ConfigSectionSpan& b) const { return a < b.name; }
};

}  // namespace

struct KvConfigFile::Contents {
    std::pmr::unsynchronized_pool_resource pool;  // before the maps that use it
    ConfigSectionMap sections{&pool};
    bool loaded = false;
    std::wstring path;
    // The file image (header, body length, body) last read or written whole and
    // found valid, with the running MD5 states of its body: a re-read that finds
    // the same bytes needs no digest, and the digest of the next body resumes
    // past the bytes it shares with this one.
    std::shared_ptr<const ConfigImageBytes> verifiedImage;
    ConfigBodyDigest verifiedDigest;
    // Its sections, when the body is in the encoder's own form: Save then walks
    // only the sections it changes.
    std::vector<ConfigSectionSpan> verifiedLayout;
    bool hasLayout = false;
    // Sections of the loaded body that are not parsed yet: a large file loads
    // without building every value, and each section is parsed into sections on
    // its first use. They refer to the image Load read, kept while any is left.
    std::shared_ptr<const ConfigImageBytes> pendingImage;
    std::vector<ConfigSectionSpan> pending;

    // Parses the pending sections of this name, or all of them.
    void Materialize(std::wstring_view section);
    void MaterializeAll();
    void DropPending() {
        pending.clear();
        pendingImage.reset();
    }
};

void KvConfigFile::Contents::Materialize(std::wstring_view section) {
    if (pending.empty()) return;
    auto [first, last] = std::equal_range(pending.begin(), pending.end(), section, NameLess());
    if (first == last) return;
    const uint8_t* body = pendingImage->data() + kConfigBodyOffset;
    size_t length = pendingImage->size() - kConfigBodyOffset;
    for (auto span = first; span != last; ++span) ParseConfigSection(body, length, *span, &sections);
    pending.erase(first, last);
    if (pending.empty()) pendingImage.reset();
}

void KvConfigFile::Contents::MaterializeAll() {
    if (pending.empty()) return;
    const uint8_t* body = pendingImage->data() + kConfigBodyOffset;
    size_t length = pendingImage->size() - kConfigBodyOffset;
    for (const ConfigSectionSpan& span : pending) ParseConfigSection(body, length, span, &sections);
    DropPending();
}

namespace {

// What was read from a configuration file, before the digest check and parse.
struct ConfigImage {
    ConfigImageBytes bytes;  // the header, then with a body its length and the body
    bool hasBody = false;
    size_t bodyLength = 0;
    // The file held exactly the image the caller already knew; bytes then holds
    // only the header and body length.
    bool matchesKnown = false;

    const uint8_t* header() const { return bytes.data(); }
    const uint8_t* body() const { return bytes.data() + kConfigBodyOffset; }
};

bool ReadExactly(KvFile& file, void* buffer, uint32_t count) {
    uint32_t got = 0;
    return file.Read(buffer, count, &got) && got == count;
}

// Reads header and body into memory; the file can be closed right after, so a
// reader holds it open (and blocks other writers) as briefly as possible. With
// a known image, a file that holds the same bytes is compared piece by piece
// rather than copied whole.
ConfigError ReadConfigImage(KvFile& file, ConfigImage* image, const ConfigImageBytes* known) {
    uint64_t size = 0;
    if (!file.GetSize(&size) || !file.Rewind()) return kConfigCannotRead;
    if (size < kConfigHeaderSize) return kConfigTooShort;
    image->bytes.resize(kConfigBodyOffset);
    if (!ReadExactly(file, image->bytes.data(), kConfigHeaderSize)) return kConfigCannotRead;
    ConfigError error = CheckConfigHeader(image->bytes.data());
    if (error != kConfigOk) return error;
    if (size == kConfigHeaderSize) {  // header only: a valid, empty file
        image->bytes.resize(kConfigHeaderSize);
        return kConfigOk;
    }
    uint8_t* lengthBytes = image->bytes.data() + kConfigHeaderSize;
    if (!ReadExactly(file, lengthBytes, kConfigLengthSize)) return kConfigTooShort;
    uint32_t length = uint32_t(lengthBytes[0]) | uint32_t(lengthBytes[1]) << 8 | uint32_t(lengthBytes[2]) << 16 |
                      uint32_t(lengthBytes[3]) << 24;
    // Compared in 64 bits: the body must lie inside the file, whatever its size.
    if (uint64_t(length) > size - kConfigBodyOffset) return kConfigBadLength;
    image->hasBody = true;
    image->bodyLength = length;
    size_t at = 0;
    if (known && known->size() == kConfigBodyOffset + length &&
        std::memcmp(known->data(), image->bytes.data(), kConfigBodyOffset) == 0) {
        const uint8_t* expected = known->data() + kConfigBodyOffset;
        ConfigImageBytes piece(std::min<size_t>(length, 65536));
        bool same = true;
        while (same && at < length) {
            uint32_t n = uint32_t(std::min<size_t>(piece.size(), length - at));
            if (!ReadExactly(file, piece.data(), n)) return kConfigCannotRead;
            if (CommonPrefixLength(piece.data(), expected + at, n) != n) {
                // Different after all: the rest is read whole, after what matched.
                same = false;
                image->bytes.resize(kConfigBodyOffset + length);
                std::memcpy(image->bytes.data() + kConfigBodyOffset, expected, at);
                std::memcpy(image->bytes.data() + kConfigBodyOffset + at, piece.data(), n);
            }
            at += n;
        }
        if (same) {
            image->matchesKnown = true;
            return kConfigOk;
        }
    } else {
        image->bytes.resize(kConfigBodyOffset + length);
    }
    if (at < length && !ReadExactly(file, image->bytes.data() + kConfigBodyOffset + at, uint32_t(length - at)))
        return kConfigCannotRead;
    return kConfigOk;
}

// The body's length is a multiple of 8 and, unless empty, its MD5 equals the
// header's digest; digest keeps the running states for a later resume.
ConfigError VerifyBody(const ConfigImage& image, ConfigBodyDigest* digest) {
    if (image.bodyLength % 8 != 0) return kConfigBadLength;
    if (image.bodyLength == 0) return kConfigOk;
    digest->Compute(image.body(), image.bodyLength);
    return std::memcmp(digest->digest(), image.header() + 8, 16) == 0 ? kConfigOk : kConfigBadDigest;
}

ConfigError DecodeConfigImage(const ConfigImage& image, ConfigSectionMap* sections, ConfigBodyDigest* digest) {
    if (!image.hasBody) return kConfigOk;
    ConfigError error = VerifyBody(image, digest);
    if (error != kConfigOk) return error;
    return ParseConfigBody(image.body(), image.bodyLength, sections) ? kConfigOk : kConfigBadBody;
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
ConfigError ReadBoundFile(const std::wstring& path, bool create, ConfigImage* image,
                          const ConfigImageBytes* known = nullptr) {
    if (create && !PathExists(path) && !CreateHeaderOnlyFile(path)) return kConfigCannotCreate;
    KvFile file;
    if (!file.Open(path, OPEN_EXISTING, GENERIC_READ)) return kConfigCannotOpen;
    return ReadConfigImage(file, image, known);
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

// TempDirectory's answer. Its long form walks the whole path through the file
// system, which costs more than the rest of a small Save; the answer is kept
// for as long as the system's temporary path stays the one it came from.
bool SaveTempDirectory(std::wstring* directory) {
    static KvCriticalSection lock;
    static std::wstring lastAsked, lastAnswer;
    wchar_t asked[261];
    DWORD n = GetTempPathW(261, asked);
    if (n >= 1 && n <= 260) {
        KvCriticalSectionLock hold(&lock);
        if (!lastAnswer.empty() && lastAsked.compare(0, std::wstring::npos, asked, n) == 0) {
            *directory = lastAnswer;
            return true;
        }
    }
    if (!TempDirectory(directory)) return false;
    if (n >= 1 && n <= 260) {
        KvCriticalSectionLock hold(&lock);
        lastAsked.assign(asked, n);
        lastAnswer = *directory;
    }
    return true;
}

bool MakeTempFile(std::wstring* path) {
    std::wstring directory;
    if (!SaveTempDirectory(&directory)) return false;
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
bool WriteConfigImage(const std::wstring& path, const ConfigImageBytes& image) {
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

// This process's changed values, by section and key.
void CollectChanged(const ConfigSectionMap& mine, std::vector<ConfigChange>* changes) {
    for (const auto& [section, keys] : mine)
        for (const auto& [key, value] : keys)
            if (value.changed && value.type >= kConfigInt && value.type <= kConfigBinary)
                changes->push_back({section, key, &value});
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
        contents_->DropPending();
        contents_->path.clear();
        contents_->loaded = false;
    }
    contents_->path = path;
    contents_->verifiedImage.reset();
    contents_->hasLayout = false;
    ConfigBodyDigest digest;
    if (*error == kConfigOk && image.hasBody) {
        *error = VerifyBody(image, &digest);
        if (*error == kConfigOk) {
            // A body that parses is kept and parsed section by section when used;
            // one that does not is parsed at once, so the values before the
            // fault stay readable.
            std::vector<ConfigSectionSpan> spans;
            bool encoderForm = false;
            if (IndexConfigBody(image.body(), image.bodyLength, &spans, &encoderForm)) {
                contents_->hasLayout = encoderForm;
                if (encoderForm) contents_->verifiedLayout = spans;
                auto shared = std::make_shared<const ConfigImageBytes>(std::move(image.bytes));
                contents_->DropPending();
                if (!spans.empty()) {
                    contents_->pending = std::move(spans);
                    contents_->pendingImage = shared;
                }
                contents_->verifiedImage = std::move(shared);
                contents_->verifiedDigest = std::move(digest);
            } else {
                ParseConfigBody(image.body(), image.bodyLength, &contents_->sections);
                *error = kConfigBadBody;
            }
        }
    }
    contents_->loaded = *error == kConfigOk;
    if (!contents_->loaded) contents_->verifiedImage.reset();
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
    const ConfigImageBytes* known = contents_->verifiedImage.get();
    if (ReadBoundFile(contents_->path, true, &image, known) != kConfigOk) return false;
    // A file that still holds the image this store verified needs no second digest.
    const uint8_t* body = !image.hasBody       ? nullptr
                          : image.matchesKnown ? known->data() + kConfigBodyOffset
                                               : image.body();
    const ConfigBodyDigest* bodyDigest = image.matchesKnown ? &contents_->verifiedDigest : nullptr;
    ConfigBodyDigest readDigest;
    if (image.hasBody && !image.matchesKnown) {
        if (VerifyBody(image, &readDigest) != kConfigOk) return false;
        bodyDigest = &readDigest;
    }
    std::vector<ConfigChange> changes;
    CollectChanged(contents_->sections, &changes);
    // The image this store verified parses: nothing to check and nothing to write.
    if (changes.empty() && (image.matchesKnown || !image.hasBody)) return true;
    // The body goes straight after room for the header and body length. A body
    // in the encoder's own form, as every saved file is, takes the changes in
    // one pass; any other is read into a table, merged and encoded anew.
    ConfigImageBytes file;
    const std::vector<ConfigSectionSpan>* layout =
        image.matchesKnown && contents_->hasLayout ? &contents_->verifiedLayout : nullptr;
    std::vector<ConfigSectionSpan> newLayout;
    bool spliced = !changes.empty() && image.hasBody &&
                   SpliceConfigBody(body, image.bodyLength, changes, &file, kConfigBodyOffset, layout, &newLayout);
    if (!spliced) {
        ConfigFlatTable table;
        if (image.hasBody && !table.Parse(body, image.bodyLength)) return false;
        if (!MergeChanged(contents_->sections, table)) return true;
        std::vector<uint8_t> encoded;
        if (!table.Encode(&encoded, kConfigBodyOffset)) return false;
        file.assign(encoded.begin(), encoded.end());
    }
    size_t length = file.size() - kConfigBodyOffset;
    ConfigBodyDigest digest;
    if (bodyDigest && image.bodyLength)
        digest.Compute(file.data() + kConfigBodyOffset, length, bodyDigest, body, image.bodyLength);
    else
        digest.Compute(file.data() + kConfigBodyOffset, length);
    EncodeConfigHeader(digest.digest(), file.data());
    for (int i = 0; i < 4; ++i) file[kConfigHeaderSize + i] = uint8_t(length >> (8 * i));
    if (!WriteConfigImage(contents_->path, file)) return false;
    contents_->verifiedImage = std::make_shared<const ConfigImageBytes>(std::move(file));
    contents_->verifiedDigest = std::move(digest);
    contents_->verifiedLayout = std::move(newLayout);
    contents_->hasLayout = spliced;
    ClearChanged(contents_->sections);
    return true;
}

int32_t KvConfigFile::GetInt(const std::wstring& section, const std::wstring& key, int32_t defaultValue) {
    KvCriticalSectionLock hold(&lock_);
    contents_->Materialize(section);
    return ConfigGetInt(contents_->sections, section, key, defaultValue);
}

bool KvConfigFile::SetInt(const std::wstring& section, const std::wstring& key, int32_t value) {
    KvCriticalSectionLock hold(&lock_);
    contents_->Materialize(section);
    return ConfigSetInt(contents_->sections, section, key, value);
}

std::wstring KvConfigFile::GetString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue) {
    KvCriticalSectionLock hold(&lock_);
    contents_->Materialize(section);
    return ConfigGetString(contents_->sections, section, key, defaultValue);
}

bool KvConfigFile::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    KvCriticalSectionLock hold(&lock_);
    contents_->Materialize(section);
    return ConfigSetString(contents_->sections, section, key, value);
}

bool KvConfigFile::GetBinary(const std::wstring& section, const std::wstring& key, std::vector<uint8_t>& bytes) {
    KvCriticalSectionLock hold(&lock_);
    contents_->Materialize(section);
    return ConfigGetBinary(contents_->sections, section, key, bytes);
}

void KvConfigFile::SetBinary(const std::wstring& section, const std::wstring& key, const std::vector<uint8_t>& bytes) {
    KvCriticalSectionLock hold(&lock_);
    contents_->Materialize(section);
    ConfigSetBinary(contents_->sections, section, key, bytes);
}

ConfigSectionMap KvConfigFile::Snapshot() {
    KvCriticalSectionLock hold(&lock_);
    contents_->MaterializeAll();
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
    ConfigBodyDigest digest;
    return error == kConfigOk ? DecodeConfigImage(image, sections, &digest) : error;
}
