#pragma once

#include <string>
#include <windows.h>

// Where configuration files live: "Dravik" under the console user's
// application-data folder, else "config" beside the program.
std::wstring GetConfigDirectory(const std::wstring& moduleName, bool create);
std::wstring GetSuiteConfigFilePath(const std::wstring& moduleName);
bool IsConfigDirectoryUsable(const std::wstring& directory);

// The application-data folder as the calling thread sees it (the impersonated
// user's while it impersonates); empty when it cannot be determined.
std::wstring ApplicationDataFolder();

// Who the console user is and how the program acts as that user:
// config/ConsoleUser.h. Giving that user access to files: config/FileAccess.h.
