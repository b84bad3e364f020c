#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Mutex.h"

// The binary, digest-protected configuration store shared by the suite's
// processes. Setters change memory only; Save merges this process's changes
// into the file under a named mutex.
enum ConfigValueType : int32_t { kConfigNone = 0, kConfigInt = 1, kConfigString = 2, kConfigBinary = 3 };

using ConfigBytes = std::vector<uint8_t>;
using ConfigName = std::wstring;

// One typed value. Integer data: 4 bytes little-endian. String data: the UTF-16LE
// code units and two zero bytes. Binary data: the bytes as given.
struct ConfigValue {
    ConfigValueType type = kConfigNone;
    ConfigBytes data;
    bool changed = false;  // set by a setter of this process, cleared by Save
};

// Names are ordered by their UTF-16 code units as unsigned numbers (wchar_t is
// an unsigned 16-bit type here, so the string's own ordering is exactly that).
static_assert(sizeof(wchar_t) == 2 && wchar_t(-1) > wchar_t(0), "UTF-16 wide strings expected");
using ConfigKeyMap = std::map<ConfigName, ConfigValue, std::less<>>;
using ConfigSectionMap = std::map<ConfigName, ConfigKeyMap, std::less<>>;

// Why a configuration file could not be read; kConfigOk when it could.
enum ConfigError {
    kConfigOk = 0,
    kConfigCannotCreate,  // nothing was there and no empty file could be made
    kConfigCannotOpen,
    kConfigCannotRead,  // size, seek or read failed
    kConfigTooShort,    // below the 29 header bytes, or no room for the body length
    kConfigBadMagic,
    kConfigBadMode,
    kConfigBadVersion,
    kConfigBadLength,  // body length beyond the file or not a multiple of 8
    kConfigBadDigest,
    kConfigBadBody,   // the body does not parse
    kConfigNoMemory,  // too little memory to hold what the file declares
};
const wchar_t* ConfigErrorText(ConfigError error);

class KvConfigFile {
public:
    KvConfigFile();
    ~KvConfigFile();
    KvConfigFile(const KvConfigFile&) = delete;
    KvConfigFile& operator=(const KvConfigFile&) = delete;

    // Binds the store to path, whether or not the file can be read, and reads
    // it; a missing file is created header-only. True when it was read whole.
    bool Load(const std::wstring& path);
    // The same, and says why the file was refused.
    bool Load(const std::wstring& path, ConfigError* error);
    // Re-reads the bound file under the file mutex, applies this process's
    // changed values to it and, when there were any, replaces the file with a
    // temporary "DK~<n>.tmp" made beside it (in the temporary folder only when
    // that folder refuses one) and renamed over it, so a kill at any point
    // leaves the old file or the new one. A file that does not read cleanly is
    // never overwritten: false, and the changes stay for a later Save. True
    // also for a store never loaded, which has nowhere to write.
    bool Save();

    int32_t GetInt(const std::wstring& section, const std::wstring& key, int32_t defaultValue);
    bool SetInt(const std::wstring& section, const std::wstring& key, int32_t value);
    std::wstring GetString(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue);
    bool SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    bool GetBinary(const std::wstring& section, const std::wstring& key, std::vector<uint8_t>& bytes);
    void SetBinary(const std::wstring& section, const std::wstring& key, const std::vector<uint8_t>& bytes);

    // A copy of every section and value, for inspection.
    ConfigSectionMap Snapshot();
    bool loaded();
    std::wstring path();

private:
    struct Contents;
    Contents* contents_ = nullptr;
    KvCriticalSection lock_;  // recursive; every operation takes it
    KvMutex fileMutex_;       // orders file access between processes; used under lock_
};

// The name of the mutex every store of every process waits on around file access.
extern const wchar_t kConfigFileMutexName[];

// Reads a configuration file without creating it and without a store, under the
// same mutex and rules as Load. Values parsed before a body error stay in sections.
ConfigError ReadConfigFile(const std::wstring& path, ConfigSectionMap* sections);

// Deletes a configuration file under the file mutex, so that no save of
// another process is cut in two, waiting at most timeoutMs for the mutex.
// True when the file is gone, also when it was never there.
bool DeleteConfigFile(const std::wstring& path, unsigned long timeoutMs);
