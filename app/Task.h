#pragma once

#include <deque>
#include <string>
#include <windows.h>
#include "base/CriticalSection.h"
#include "base/Event.h"
#include "base/Mutex.h"
#include "base/RefCounted.h"
#include "base/Thread.h"

// Names of the hand-off channel between two starts of the program. Other
// programs of the suite write the same channel: names, size and layout stay.
extern const wchar_t kHandOffBufferName[];  // file mapping of kHandOffBufferBytes
extern const wchar_t kHandOffEventName[];   // request event, manual reset
extern const wchar_t kHandOffMutexName[];   // channel mutex
constexpr DWORD kHandOffBufferBytes = 1024;
constexpr size_t kHandOffMaxChars = kHandOffBufferBytes / sizeof(wchar_t);

// Both ends of the hand-off channel: a later start sends its parameter text
// (SendToRunningInstance); the resident takes each text and runs it.
//
// The buffer holds one text (UTF-16, zero-filled behind it, no header). An
// empty buffer means "free": the resident's taker thread empties it the moment
// it has read a text, under the channel mutex, and queues the text; the
// listener thread runs the queued texts one after the other, in arrival order.
// Taking never waits for running: a command may sit in a dialog for minutes
// while later starts hand over and end.
//
// A sender writes only into a free buffer (it retries for a bounded time while
// another text still waits) and then waits, bounded too, until its text is
// taken. A program that writes the old way (overwrite, signal) still works; it
// only may replace a text not yet taken, as it always could.
//
// Ending: StopTaking closes the instance mutex and stops the taker, both under
// the channel mutex, so a sender sees either a resident that will take its
// text or none at all. A text the resident decides ends it (FinalRequest) stops
// the taker right behind it: a start made after "QUIT" never hands its command
// to a resident that is going away.
class DravikCDTask {
public:
    // The instance mutex name is optional: with it a sender can tell that no
    // resident runs any more and take over (see SendToRunningInstance).
    DravikCDTask(const std::wstring& bufferName, const std::wstring& eventName, const std::wstring& mutexName,
                 const std::wstring& instanceName = L"");
    virtual ~DravikCDTask();
    DravikCDTask(const DravikCDTask&) = delete;
    DravikCDTask& operator=(const DravikCDTask&) = delete;

    // The listener loop: every taken text, in order, through RunRequest, until
    // Stop. Texts already taken when Stop comes are still run.
    virtual void Run();
    // Connects (unless a send connected already), starts the taker and the
    // listener. 0, or -1 with nothing left running.
    virtual int Start(int unused);
    // Stops taking, lets the listener finish the queue, joins both threads and
    // closes the channel. A second call does nothing.
    virtual int Stop();
    // Listener thread: 0 when a taken text is queued, -1 when stopping.
    virtual int Wait();
    virtual int CloseStopEvent();
    virtual bool Connect();
    bool Connected() const { return view_ != nullptr; }

    enum class SendResult {
        kNotSent,     // empty or longer than the buffer; nothing written
        kTaken,       // the resident took it (or runs but was too slow to say so)
        kNoResident,  // not taken and no resident runs: the text was withdrawn
        kNoChannel,   // not connected
    };
    // The sending half. Never waits for a running command; at most a few
    // seconds in all when the buffer stays occupied or the text is not taken.
    SendResult SendToRunningInstance(const std::wstring& parameterText);

    // The resident adopts the instance mutex: StopTaking closes it. Without
    // one the task keeps taking until Stop.
    void AdoptInstanceMutex(HANDLE instanceMutex);
    // Closes the instance mutex and stops taking texts, at once (the queue is
    // still run by the listener). Safe on any thread, more than once.
    void StopTaking();

    // Bounds of the sender's two waits, in ms. Tests may shorten them.
    static DWORD sendPatienceMs;

protected:
    // What the resident runs for one handed-over text (listener thread).
    virtual void RunRequest(const std::wstring& text) = 0;
    // Taker thread, while the text is taken: true when running it ends the
    // resident, so nothing more may be taken behind it.
    virtual bool FinalRequest(const std::wstring&) { return false; }

private:
    static int32_t ListenerRoutine(void* context);
    static DWORD WINAPI TakerRoutine(void* context);
    void Take();
    bool LockChannel(DWORD timeoutMs);  // abandoned counts as acquired
    void UnlockChannel();
    std::wstring ReadBuffer() const;  // caller holds the channel mutex
    bool ResidentRuns() const;
    void StopTakingLocked();  // caller holds the channel mutex
    void CloseChannel();

    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
    KvEvent requestEvent_;
    KvMutex* channelMutex_ = nullptr;
    std::wstring bufferName_;
    std::wstring eventName_;
    std::wstring mutexName_;
    std::wstring instanceName_;
    KvRefPtr<KvThread> listener_;
    KvEvent stopEvent_;

    // Resident side: the taker and the queue it feeds.
    HANDLE taker_ = nullptr;
    KvEvent stopTakingEvent_;  // unnamed; set by StopTaking and Stop
    HANDLE queued_ = nullptr;  // semaphore: one count per queued text
    KvCriticalSection queueLock_;
    std::deque<std::wstring> queue_;
    HANDLE instanceMutex_ = nullptr;  // guarded by the channel mutex once adopted
    bool taking_ = false;             // guarded by the channel mutex
};
