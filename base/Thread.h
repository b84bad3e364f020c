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

    // stackReserveBytes: how much address space the thread's stack reserves;
    // 0 takes the program's default. A thread that only waits and copies a
    // few bytes needs far less than the default, and a resident program pays
    // for each reservation.
    KvThread(void* context, Routine routine, size_t stackReserveBytes = 0);
    ~KvThread() override;

    bool Start();
    // Waits for the routine to return, at most timeoutMs. True also when the
    // bound passed first (outstanding() then still says so).
    bool Join(DWORD timeoutMs = INFINITE);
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
