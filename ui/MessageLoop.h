#pragma once

#include <vector>
#include <windows.h>
#include "base/NonCopyable.h"

// Sees each message of a message loop before it is translated and dispatched;
// answering true consumes the message (e.g. IsDialogMessageW for a modeless dialog).
class KvMessageFilter {
public:
    virtual bool PreTranslate(MSG* message) = 0;

protected:
    ~KvMessageFilter() = default;
};

// The message loop of one thread: runs until WM_QUIT and returns its exit code.
// Filters are consulted newest first; the loop does not own them.
class KvMessageLoop : private KvNonCopyable {
public:
    bool AddFilter(KvMessageFilter* filter);
    bool RemoveFilter(KvMessageFilter* filter);

    // The WM_QUIT exit code, or -1 when GetMessageW fails.
    int Run();

private:
    bool PreTranslate(MSG* message);

    std::vector<KvMessageFilter*> filters_;
};
