#include "ui/Window.h"

#include <atomic>
#include <cwchar>

namespace {

const wchar_t kWindowProp[] = L"KV_WINDOW_PROP";

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

}  // namespace

KvWindow::~KvWindow() {
    if (!window_) return;
    if (previousProc_) {
        // If another subclasser sits on top we cannot leave; unbound, WindowProc then
        // gives the window default processing rather than reach a dead object.
        if (!UnsubclassWindow()) Unbind();
        return;
    }
    HWND window = window_;
    Unbind();
    DestroyWindow(window);
}

ATOM KvWindow::RegisterPrivateClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::atomic<unsigned> counter{0};
    wchar_t name[64];
    swprintf(name, 64, L"KvWindow:%lx:%u", GetCurrentProcessId(), ++counter);

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = ProgramInstance();
    wc.hIcon = icon;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

HWND KvWindow::Create(ATOM windowClass, DWORD style, DWORD exStyle, HWND parent, const wchar_t* title) {
    if (window_ || windowClass == 0) return nullptr;
    // The object is bound at WM_NCCREATE (see WindowProc), so it sees WM_CREATE.
    HWND window = CreateWindowExW(exStyle, MAKEINTATOM(windowClass), title, style, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, ProgramInstance(), this);
    return window;
}

bool KvWindow::Destroy() {
    if (!window_) return false;
    return DestroyWindow(window_) != FALSE;
}

bool KvWindow::SubclassWindow(HWND window) {
    if (window_ || !IsWindow(window) || FromHandle(window)) return false;
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return false;
    if (!Bind(window)) return false;
    auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KvWindow::WindowProc)));
    if (!previous) {
        Unbind();
        return false;
    }
    previousProc_ = previous;
    return true;
}

HWND KvWindow::UnsubclassWindow() {
    HWND window = window_;
    if (!window || !previousProc_) return nullptr;
    // Someone subclassed on top of us: putting our predecessor back would cut them
    // out, so stay in place (the window's destruction unbinds us in any case).
    if (GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&KvWindow::WindowProc)) return nullptr;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProc_));
    Unbind();
    return window;
}

KvWindow* KvWindow::FromHandle(HWND window) {
    if (!window) return nullptr;
    return static_cast<KvWindow*>(GetPropW(window, kWindowProp));
}

bool KvWindow::HandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }

void KvWindow::OnFinalMessage(HWND) {}

LRESULT KvWindow::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (previousProc_) return CallWindowProcW(previousProc_, window_, message, wParam, lParam);
    return DefWindowProcW(window_, message, wParam, lParam);
}

bool KvWindow::Bind(HWND window) {
    if (!SetPropW(window, kWindowProp, this)) return false;
    window_ = window;
    return true;
}

void KvWindow::Unbind() {
    if (window_) RemovePropW(window_, kWindowProp);
    window_ = nullptr;
    previousProc_ = nullptr;
}

LRESULT CALLBACK KvWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    KvWindow* self = FromHandle(window);
    if (!self && message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<KvWindow*>(create->lpCreateParams);
        // A window whose object cannot be bound would never reach it: the
        // creation fails instead of handing out a window nobody handles.
        if (self && !self->Bind(window)) return FALSE;
    }
    if (!self) {
        // A window of our class created without an object, or one we were unbound
        // from while still in its procedure chain.
        return DefWindowProcW(window, message, wParam, lParam);
    }

    LRESULT result = 0;
    bool handled = self->HandleMessage(window, message, wParam, lParam, &result);
    if (message == WM_NCDESTROY) {
        WNDPROC previous = self->previousProc_;
        if (previous && GetWindowLongPtrW(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&KvWindow::WindowProc))
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        self->Unbind();
        result = previous ? CallWindowProcW(previous, window, message, wParam, lParam)
                          : DefWindowProcW(window, message, wParam, lParam);
        self->OnFinalMessage(window);
        return result;
    }
    if (!handled) result = self->DefaultProc(message, wParam, lParam);
    return result;
}
