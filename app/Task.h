#pragma once

#include <string>
#include <windows.h>
#include "base/Event.h"
#include "base/Mutex.h"
#include "base/RefCounted.h"
#include "base/Thread.h"

// Names of the hand-off channel between two starts of the program.
extern const wchar_t kHandOffBufferName[];  // file mapping of kHandOffBufferBytes
extern const wchar_t kHandOffEventName[];   // request event, manual reset
extern const wchar_t kHandOffMutexName[];   // channel mutex
constexpr DWORD kHandOffBufferBytes = 1024;
constexpr size_t kHandOffMaxChars = kHandOffBufferBytes / sizeof(wchar_t);

// Owns the named hand-off channel and the listener thread that waits on it.
class DravikCDTask {
public:
    DravikCDTask(const std::wstring& bufferName, const std::wstring& eventName, const std::wstring& mutexName);
    virtual ~DravikCDTask();
    DravikCDTask(const DravikCDTask&) = delete;
    DravikCDTask& operator=(const DravikCDTask&) = delete;

    virtual void Run() = 0;
    virtual int Start(int unused);
    virtual int Stop();
    virtual int Wait();
    virtual int CloseStopEvent();
    virtual bool Connect();

protected:
    // The text in the shared buffer, up to its first zero. The caller holds
    // the channel mutex.
    std::wstring ReadRequestText() const;

    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
    KvEvent requestEvent_;
    KvMutex* channelMutex_ = nullptr;
    std::wstring bufferName_;
    std::wstring eventName_;
    std::wstring mutexName_;
    KvRefPtr<KvThread> listener_;
    KvEvent stopEvent_;

private:
    static int32_t ListenerRoutine(void* context);
    void CloseChannel();
    friend void SendToRunningInstance(DravikCDTask& task, const std::wstring& parameterText);
};

// Second instance: writes the parameter text into the channel and signals.
// Empty texts and texts over kHandOffMaxChars code units are not sent.
void SendToRunningInstance(DravikCDTask& task, const std::wstring& parameterText);
