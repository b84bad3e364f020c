// The hand-off buffer: a later start writes its parameter text into it; the
// resident instance's listener reads it (HandleRequest, in Application.cpp).
//
// There is one buffer and one request event. A text written before the
// listener has taken the previous one replaces it, and the event, already
// signalled, wakes the listener once: the earlier text is lost. Two starts
// one after the other are both executed, in order, as long as the listener
// has taken the first (it holds the channel mutex from reading to the end of
// executing, so a second writer waits for a command that is running).
#include "app/Task.h"

#include <cstring>

void SendToRunningInstance(DravikCDTask& task, const std::wstring& parameterText) {
    if (parameterText.empty() || parameterText.size() > kHandOffMaxChars) return;
    if (!task.channelMutex_) return;
    task.channelMutex_->Lock();
    if (task.view_) {
        memset(task.view_, 0, kHandOffBufferBytes);
        memcpy(task.view_, parameterText.data(), parameterText.size() * sizeof(wchar_t));
        task.requestEvent_.Set();
    }
    task.channelMutex_->Unlock();
}

std::wstring DravikCDTask::ReadRequestText() const {
    // One more code unit than the buffer holds, so a full buffer still ends
    // with a zero.
    wchar_t text[kHandOffMaxChars + 1] = {};
    if (view_) memcpy(text, view_, kHandOffBufferBytes);
    return std::wstring(text);
}
