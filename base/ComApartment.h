#pragma once

#include <objbase.h>
#include "base/NonCopyable.h"

// A single-threaded COM apartment on the calling thread for as long as the
// object lives. The shell wants one before ShellExecuteExW (verbs handled by
// shell extensions fail or misbehave on a thread without it), and its file
// dialog is a COM object. A thread that has COM already, in any apartment,
// keeps it as it is: only a successful initialisation is balanced.
class KvComApartment : private KvNonCopyable {
public:
    KvComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~KvComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }

private:
    HRESULT result_;
};
