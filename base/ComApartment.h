#pragma once

#include <objbase.h>

// COM initialised on the calling thread for as long as the object lives. The
// shell wants it before ShellExecuteExW: verbs handled by shell extensions
// fail or misbehave on a thread without it. A thread that has COM already
// (in any apartment) keeps it as it is.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};
