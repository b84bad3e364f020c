#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <windows.h>
#include "base/CriticalSection.h"
#include "base/Event.h"
#include "base/Handle.h"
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
// A sender writes only into a free buffer, and only while the resident takes
// texts (its instance mutex exists), both seen under the channel mutex; then it
// ends at once. The resident closes the instance mutex only under the channel
// mutex, and takes whatever waits in the buffer as it does: a text written
// while it took texts is run, once, even when it stops right behind it. A
// program that writes the old way (overwrite, signal) still works; it only may
// replace a text not yet taken, as it always could.
//
// Nobody else can hold either end hostage: a sender gives up after
// sendPatienceMs in all, and ending waits for the channel mutex at most
// stopTakingWaitMs. A resident refuses channel objects that another account
// made (ChannelForeign).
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
    // Opens the channel, creating what does not exist yet. False when an
    // object cannot be had, or when one that existed was made by another
    // account (ChannelForeign then says so): nothing of this program goes
    // through such a channel, in either direction.
    virtual bool Connect();
    bool Connected() const { return view_ != nullptr; }
    // The last Connect found channel objects that another account made.
    bool ChannelForeign() const { return channelForeign_; }

    enum class SendResult {
        kNotSent,         // empty or longer than the buffer; nothing written
        kHandedOver,      // written for a resident that takes texts: it runs it
        kNoResident,      // no resident takes texts any more; nothing written
        kNoChannel,       // not connected
        kChannelBlocked,  // within sendPatienceMs the channel mutex never came
                          // free, or the text before never went; nothing written
    };
    // The sending half. Never waits for a running command, nor, in all, longer
    // than sendPatienceMs.
    SendResult SendToRunningInstance(const std::wstring& parameterText);

    // The resident adopts the instance mutex: StopTaking closes it. Without
    // one the task keeps taking until Stop.
    void AdoptInstanceMutex(HANDLE instanceMutex);
    // Closes the instance mutex and stops taking texts, taking what waits in
    // the buffer first (the queue is still run by the listener). Waits for the
    // channel mutex at most stopTakingWaitMs. Safe on any thread, more than once.
    void StopTaking();

    // The bound of a sender's waits, in all, in ms. Tests may shorten it.
    static DWORD sendPatienceMs;
    // How long ending waits for the channel mutex before it stops taking
    // without it (and leaves what the buffer holds there), in ms. Tests may
    // change it.
    static DWORD stopTakingWaitMs;

protected:
    // What the resident runs for one handed-over text (listener thread).
    virtual void RunRequest(const std::wstring& text) = 0;
    // As the text is taken, under the channel mutex (on the taker thread, or
    // on the thread that stops taking): true when running it ends the
    // resident, so nothing more may be taken behind it.
    virtual bool FinalRequest(const std::wstring&) { return false; }

private:
    static int32_t ListenerRoutine(void* context);
    static int32_t TakerRoutine(void* context);
    void Take();
    void TakeLocked();                  // caller holds the channel mutex
    bool LockChannel(DWORD timeoutMs);  // abandoned counts as acquired
    void UnlockChannel();
    std::wstring ReadBuffer() const;  // caller holds the channel mutex
    bool ResidentRuns() const;
    void CloseInstanceMutex();  // any thread; the first call closes it
    void StopTakingLocked();    // caller holds the channel mutex, or gave up on it
    void CloseChannel();

    KvHandle mapping_;
    void* view_ = nullptr;
    KvEvent requestEvent_;
    std::unique_ptr<KvMutex> channelMutex_;
    std::wstring bufferName_;
    std::wstring eventName_;
    std::wstring mutexName_;
    std::wstring instanceName_;
    bool channelForeign_ = false;
    KvRefPtr<KvThread> listener_;
    KvEvent stopEvent_;

    // Resident side: the taker and the queue it feeds.
    KvRefPtr<KvThread> taker_;
    KvEvent stopTakingEvent_;  // unnamed; set by StopTaking and Stop
    KvHandle queued_;          // semaphore: one count per queued text
    KvCriticalSection queueLock_;
    std::deque<std::wstring> queue_;
    // The instance mutex, closed by whichever thread stops taking first.
    std::atomic<HANDLE> instanceMutex_{nullptr};
    std::atomic<bool> taking_{false};
};
