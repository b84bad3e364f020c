#pragma once
// Scoped changes to what a test process and the programs it starts see: an
// environment variable, and the user's "dravikcd" Run value.
#include <string>
#include <windows.h>

namespace dktest {

// Sets an environment variable (null value: removes it) and puts back what was
// there before.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_, saved_;
    bool had_ = false;
};

// Points TMP and TEMP at a directory.
class TempRedirect {
public:
    explicit TempRedirect(const std::wstring& dir) : tmp_(L"TMP", dir.c_str()), temp_(L"TEMP", dir.c_str()) {}

private:
    ScopedEnvironment tmp_, temp_;
};

// The "dravikcd" value under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
bool ReadRunValue(std::wstring* text);
bool WriteRunValue(const std::wstring& text);
void DeleteRunValue();

// Keeps the Run value as it was before the test.
class RunValueGuard {
public:
    RunValueGuard() { had_ = ReadRunValue(&saved_); }
    ~RunValueGuard() {
        if (had_)
            WriteRunValue(saved_);
        else
            DeleteRunValue();
    }
    RunValueGuard(const RunValueGuard&) = delete;
    RunValueGuard& operator=(const RunValueGuard&) = delete;

private:
    bool had_ = false;
    std::wstring saved_;
};

}  // namespace dktest
