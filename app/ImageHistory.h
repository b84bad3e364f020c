#pragma once

#include <string>
#include <vector>

class KvConfigFile;

// The recently mounted images, most recent first.
struct ImageHistory {
    KvConfigFile* store = nullptr;  // null until the configuration file loaded
    std::wstring section = L"history_section";
    std::wstring key = L"file_list";
    std::vector<std::wstring> paths;
    int capacity = 10;
};
