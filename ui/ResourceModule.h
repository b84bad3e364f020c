#pragma once

#include <windows.h>

// The module dialog templates are loaded from. Until set it is the program's own
// module; start-up sets it to the language module (and again after a reload).
HINSTANCE ResourceModule();
// Returns the previous module; null restores the program's own module.
HINSTANCE SetResourceModule(HINSTANCE module);
