#pragma once

#include <windows.h>

// The process-wide driver library handle: "DravikCD.dll" beside the program,
// checked for integrity before it is loaded. Null when it could not be loaded.
HMODULE LoadDriverLibrary();
HMODULE DriverLibraryHandle();
void UnloadDriverLibrary();
