#pragma once
// Records every notification-area call the program makes, through the seam of
// ui/NotifyIcon.h, for as long as the recorder lives: the shell shows nothing a
// test can read back. One recorder at a time; calls may come from any thread.
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <windows.h>

#include "ui/NotifyIcon.h"

namespace dktest {

// One call as the shell would have received it.
struct NotifyCall {
    DWORD message = 0;
    DWORD cbSize = 0;
    HWND window = nullptr;
    UINT id = 0;
    UINT flags = 0;
    UINT callback = 0;
    UINT iconId = 0;  // the icon resource the record's icon came from
    HICON icon = nullptr;
    std::wstring tip, info, infoTitle;
    UINT timeout = 0;
    DWORD infoFlags = 0;
    DWORD thread = 0;  // the thread that asked the shell
};

class NotifyRecorder {
public:
    // forwardToShell: the call goes on to the real shell (the icon really
    // appears); otherwise every call answers fixedResult.
    explicit NotifyRecorder(bool forwardToShell = true, BOOL fixedResult = TRUE) {
        Instance() = this;
        SetForwarding(forwardToShell, fixedResult);
        previous_ = SetNotifyIconFunction(&Record);
    }
    ~NotifyRecorder() {
        SetNotifyIconFunction(previous_);
        Instance() = nullptr;
    }
    NotifyRecorder(const NotifyRecorder&) = delete;
    NotifyRecorder& operator=(const NotifyRecorder&) = delete;

    void SetForwarding(bool forwardToShell, BOOL fixedResult = TRUE) {
        std::lock_guard<std::mutex> hold(lock_);
        forward_ = forwardToShell;
        fixedResult_ = fixedResult;
    }
    // Called with each call as it is made, on the caller's thread.
    void OnCall(std::function<void(const NotifyCall&)> observer) {
        std::lock_guard<std::mutex> hold(lock_);
        observer_ = std::move(observer);
    }

    std::vector<NotifyCall> Calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<NotifyCall> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<NotifyCall> taken;
        taken.swap(calls_);
        return taken;
    }
    void Clear() { Take(); }

private:
    static NotifyRecorder*& Instance() {
        static NotifyRecorder* instance = nullptr;
        return instance;
    }

    static BOOL Record(DWORD message, NOTIFYICONDATAW* data, UINT iconResourceId) {
        NotifyCall c;
        c.message = message;
        c.cbSize = data->cbSize;
        c.window = data->hWnd;
        c.id = data->uID;
        c.flags = data->uFlags;
        c.callback = data->uCallbackMessage;
        c.iconId = iconResourceId;
        c.icon = data->hIcon;
        c.tip = data->szTip;
        c.info = data->szInfo;
        c.infoTitle = data->szInfoTitle;
        c.timeout = data->uTimeout;
        c.infoFlags = data->dwInfoFlags;
        c.thread = GetCurrentThreadId();
        NotifyRecorder* self = Instance();
        if (!self) return ShellNotifyIcon(message, data, iconResourceId);
        bool forward;
        BOOL fixed;
        std::function<void(const NotifyCall&)> observer;
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            self->calls_.push_back(c);
            forward = self->forward_;
            fixed = self->fixedResult_;
            observer = self->observer_;
        }
        if (observer) observer(c);
        return forward ? ShellNotifyIcon(message, data, iconResourceId) : fixed;
    }

    mutable std::mutex lock_;
    std::vector<NotifyCall> calls_;
    bool forward_ = true;
    BOOL fixedResult_ = TRUE;
    std::function<void(const NotifyCall&)> observer_;
    NotifyIconFunction previous_ = nullptr;
};

}  // namespace dktest
