#pragma once

#include <cstdint>
#include <windows.h>
#include "base/RefCounted.h"
#include "base/Event.h"

// Worker thread with the start/body/join protocol: the thread holds its own
// reference, so the object may outlive its owner until the routine returns.
class KvThread : public KvRefCounted {
public:
    typedef int32_t (*Routine)(void* context);

    KvThread(void* context, Routine routine);
    ~KvThread() override;

    bool Start();
    bool Join();
    bool started() const;
    bool running() const;
    // Started and its routine has not returned yet, also before the new
    // thread got to run at all (when running() still says false).
    bool outstanding() const;

private:
    struct State;
    static unsigned __stdcall Body(void* self);
    void ResetLocked();

    State* state_ = nullptr;
};
