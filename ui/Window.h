#pragma once

#include <windows.h>

#include <atomic>
#include "base/NonCopyable.h"

// One window bound to one object. The window procedure finds the object through
// the window property "KV_WINDOW_PROP" and hands every message to the object's
// message map, HandleMessage. Windows are either created by the object (of a class
// registered with RegisterPrivateClass) or existing windows taken over with
// SubclassWindow. The binding ends with WM_NCDESTROY; OnFinalMessage follows it.
class KvWindow : private KvNonCopyable {
public:
    KvWindow() = default;
    // Unbinds first (a half-destroyed object must not see messages), then destroys a
    // created window or gives a subclassed one its own procedure back.
    virtual ~KvWindow();

    // Registers a private class whose procedure reaches KvWindow objects. The name
    // is generated: nobody looks these windows up by class. 0 on failure.
    static ATOM RegisterPrivateClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon = nullptr);

    // Creates a window of a class from RegisterPrivateClass at default position and
    // size, bound to this object from WM_NCCREATE on. Null on failure or when this
    // object already has a window.
    HWND Create(ATOM windowClass, DWORD style, DWORD exStyle = 0, HWND parent = nullptr,
                const wchar_t* title = nullptr);
    bool Destroy();

    // Takes over an existing window of this thread: its messages reach this object
    // first, unhandled ones go on to the procedure it had before.
    bool SubclassWindow(HWND window);
    // Gives the window its former procedure back; returns the window (null if none).
    HWND UnsubclassWindow();

    HWND hwnd() const { return window_; }

    // The object bound to a window, or null.
    static KvWindow* FromHandle(HWND window);

protected:
    // The message map: true when the message is handled, its result in *result.
    // Unhandled messages get default processing. WM_NCDESTROY always gets default
    // processing as well, so that the window's own procedure sees it.
    virtual bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // After the last message, with the object already unbound; may delete the object.
    virtual void OnFinalMessage(HWND window);

    // The window's default processing: its former procedure when subclassed,
    // DefWindowProcW otherwise. (Dialogs have their own, see KvDialog.)
    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);

    bool Bind(HWND window);
    void Unbind();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Atomic: other threads ask for the handle (a balloon from the listener)
    // while the window's own thread may be unbinding it.
    std::atomic<HWND> window_{nullptr};
    WNDPROC previousProc_ = nullptr;  // set while subclassing
};
