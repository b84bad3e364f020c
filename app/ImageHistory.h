#pragma once

#include <string>
#include <vector>
#include "config/SettingNames.h"

class KvConfigFile;

// The recently mounted images, most recent first.
struct ImageHistory {
    KvConfigFile* store = nullptr;  // null until the configuration file loaded
    std::wstring section = settings::kHistorySection;
    std::wstring key = settings::kHistoryKey;
    std::vector<std::wstring> paths;
    int capacity = 10;

    // Reads the stored list (only with a store); the list in memory is the
    // truth afterwards.
    void Load();
    // Puts a path at the front, dropping an equal (case-sensitive) entry and,
    // when full, the oldest. False for an empty path.
    bool Add(const std::wstring& path);
    // Writes the list into the store's memory (only with a store), each path
    // in double quotes, separated by one space; saving the file is the
    // caller's step.
    void Save();
    void Clear() { paths.clear(); }
};
