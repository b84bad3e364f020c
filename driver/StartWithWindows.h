#pragma once

// Start with Windows: the value "dravikcd" under the current user's Run key,
// holding the bare path of "DravikCD.exe" beside the running executable.
bool IsStartWithWindowsEnabled();
void SetStartWithWindows(bool enable);
