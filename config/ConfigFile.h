#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The binary, digest-protected configuration store shared by the suite's
// processes. Setters change memory only; Save merges this process's changes
// into the file under a named mutex.
enum ConfigValueType : int32_t { kConfigNone = 0, kConfigInt = 1, kConfigString = 2, kConfigBinary = 3 };

class KvConfigFile {
public:
    KvConfigFile();
    ~KvConfigFile();
    KvConfigFile(const KvConfigFile&) = delete;
    KvConfigFile& operator=(const KvConfigFile&) = delete;

    bool Load(const std::wstring& path);
    bool Save();

    int32_t GetInt(const std::wstring& section, const std::wstring& key, int32_t defaultValue);
    bool SetInt(const std::wstring& section, const std::wstring& key, int32_t value);
    std::wstring GetString(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue);
    bool SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    bool GetBinary(const std::wstring& section, const std::wstring& key, std::vector<uint8_t>& bytes);
    void SetBinary(const std::wstring& section, const std::wstring& key, const std::vector<uint8_t>& bytes);

    // (The config engineer adds what else the store needs: contents, lock, mutex.)
private:
    struct Contents;
    Contents* contents_ = nullptr;
};
