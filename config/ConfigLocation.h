#pragma once

#include <string>
#include <windows.h>

// Where configuration files live: "Dravik" under the console user's
// application-data folder, else "config" beside the program.
std::wstring GetConfigDirectory(const std::wstring& moduleName, bool create);
std::wstring GetSuiteConfigFilePath(const std::wstring& moduleName);
bool IsConfigDirectoryUsable(const std::wstring& directory);
