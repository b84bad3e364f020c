#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace dktest {

// The system's list of file operations for the next restart
// (HKLM "...\Session Manager" value "PendingFileRenameOperations").

// Sources of the pending (source, target) pairs whose target is empty: deletions.
std::vector<std::wstring> PendingDeletions();
// A pending entry is an NT path ("\??\C:\..."): it names path when its tail does.
bool PendingNames(const std::wstring& pending, const std::wstring& path);
bool PendingDeletionOf(const std::wstring& path);

// Puts the prefix's pending operations back as they were, so that the next
// start of the prefix deletes nothing on the tests' behalf.
class PendingRenamesGuard {
public:
    PendingRenamesGuard();
    ~PendingRenamesGuard();
    PendingRenamesGuard(const PendingRenamesGuard&) = delete;
    PendingRenamesGuard& operator=(const PendingRenamesGuard&) = delete;

private:
    bool had_ = false;
    std::vector<wchar_t> saved_;
    DWORD bytes_ = 0;
};

}  // namespace dktest
