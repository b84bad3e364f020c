#pragma once

#include <string>
#include <windows.h>

// The process-wide driver library handle: "DravikCD.dll" beside the program,
// checked for integrity before it is loaded. Null when it could not be loaded.
HMODULE LoadDriverLibrary();
HMODULE DriverLibraryHandle();
void UnloadDriverLibrary();

// LoadDriverLibrary with another directory (ending in a backslash) in place of
// the program's own: lets tests load a library they placed.
HMODULE LoadDriverLibraryFrom(const std::wstring& directory);

// Whether this build checks the library before loading it
// (-DDK_DRIVER_INTEGRITY_CHECK=OFF turns the check off for developers).
bool DriverIntegrityCheckEnabled();
