#pragma once

#include <string>
#include <windows.h>
#include "base/Event.h"
#include "base/Mutex.h"
#include "base/RefCounted.h"
#include "base/Thread.h"

// Owns the named hand-off channel and the listener thread that waits on it.
// (Owned by the app-core engineer.)
class DravikCDTask {
public:
    DravikCDTask(const std::wstring& bufferName, const std::wstring& eventName, const std::wstring& mutexName);
    virtual ~DravikCDTask();

    virtual void Run() = 0;
    virtual int Start(int unused);
    virtual int Stop();
    virtual int Wait();
    virtual int CloseStopEvent();
    virtual bool Connect();

protected:
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
    KvEvent requestEvent_;
    KvMutex* channelMutex_ = nullptr;
    std::wstring bufferName_;
    std::wstring eventName_;
    std::wstring mutexName_;
    KvRefPtr<KvThread> listener_;
    KvEvent stopEvent_;
};

// Second instance: writes the parameter text into the channel and signals.
void SendToRunningInstance(DravikCDTask& task, const std::wstring& parameterText);
