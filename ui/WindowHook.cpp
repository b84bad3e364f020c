#include "ui/WindowHook.h"

namespace {

// The newest record of a hooked window.
const wchar_t kSubclassProp[] = L"KV_SUBCLASS_PROP";
// Set only when the last record left while another subclasser sat on top of the
// shared procedure: putting the old procedure back would have cut that subclasser
// out, so the shared procedure stays and passes messages to the procedure kept here.
const wchar_t kStrandedProcProp[] = L"KV_SUBCLASS_STRANDED_PROP";

const LONG_PTR kSharedProc = reinterpret_cast<LONG_PTR>(&KvWindowHookerProc::SharedWindowProc);

SubclassRecord* Newest(HWND window) { return static_cast<SubclassRecord*>(GetPropW(window, kSubclassProp)); }

bool InChain(HWND window, const SubclassRecord* record) {
    for (SubclassRecord* r = Newest(window); r; r = r->next)
        if (r == record) return true;
    return false;
}

// Feeds one message to record's handler and on down the chain; the window's own
// procedure ends it. False when nobody dealt with it (at WM_NCDESTROY, where the
// records are already detached and so carry no procedure).
//
// A handler may detach or even delete itself while it runs, so its record is read
// before the call and touched afterwards only when it is still in the chain.
bool Dispatch(SubclassRecord* record, const MSG& msg, LRESULT* result) {
    for (SubclassRecord* r = record; r;) {
        SubclassRecord* next = r->next;
        WNDPROC previous = r->previousProc;
        if (KvWindowHookerProc* handler = r->handler) {
            // Every record knows the message it is passing on (CallPrevious needs it);
            // a message sent to the window by a handler nests inside and must not
            // leave its own behind.
            MSG saved = r->current;
            r->current = msg;
            LRESULT answer = 0;
            int goOn = handler->OnHookMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam, &answer);
            if (InChain(msg.hwnd, r)) {
                r->current = saved;
                next = r->next;  // the handler may have detached an older one
            }
            if (goOn == 0) {
                *result = answer;
                return true;
            }
        }
        if (!next) {
            if (!previous) return false;
            *result = CallWindowProcW(previous, msg.hwnd, msg.message, msg.wParam, msg.lParam);
            return true;
        }
        r = next;
    }
    return false;
}

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(GetMessageTime());
    DWORD pos = GetMessagePos();
    msg.pt.x = static_cast<short>(LOWORD(pos));
    msg.pt.y = static_cast<short>(HIWORD(pos));
    return msg;
}

}  // namespace

bool KvWindowHookerProc::Attach(SubclassRecord* record, HWND window) {
    if (!record || !IsWindow(window)) return false;
    SubclassRecord* newest = Newest(window);
    if (newest == record) return true;
    // A record links into one chain at a time; re-linking an attached one would
    // corrupt the chain it is in.
    if (record->window) return false;
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return false;

    auto stranded = reinterpret_cast<WNDPROC>(GetPropW(window, kStrandedProcProp));
    if (!SetPropW(window, kSubclassProp, record)) return false;
    WNDPROC previous = nullptr;
    if (newest) {
        previous = newest->previousProc;
    } else if (stranded) {
        previous = stranded;  // the shared procedure is still installed
        RemovePropW(window, kStrandedProcProp);
    } else {
        previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, kSharedProc));
        if (!previous) {
            RemovePropW(window, kSubclassProp);
            return false;
        }
    }
    record->next = newest;
    record->previousProc = previous;
    record->window = window;
    record->current = MSG{};
    return true;
}

void KvWindowHookerProc::Detach(SubclassRecord* record) {
    if (!record || !record->window) return;
    HWND window = record->window;
    SubclassRecord* newest = Newest(window);
    if (newest == record) {
        if (record->next) {
            SetPropW(window, kSubclassProp, record->next);
        } else {
            RemovePropW(window, kSubclassProp);
            if (GetWindowLongPtrW(window, GWLP_WNDPROC) == kSharedProc)
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->previousProc));
            else
                SetPropW(window, kStrandedProcProp, reinterpret_cast<HANDLE>(record->previousProc));
        }
    } else {
        for (SubclassRecord* r = newest; r; r = r->next) {
            if (r->next == record) {
                r->next = record->next;
                break;
            }
        }
    }
    record->previousProc = nullptr;
    record->window = nullptr;
}

LRESULT KvWindowHookerProc::CallPrevious(SubclassRecord* record) {
    if (!record || !record->window || !record->current.hwnd) return 0;
    const MSG msg = record->current;
    LRESULT result = 0;
    if (record->next && Dispatch(record->next, msg, &result)) return result;
    WNDPROC previous = record->previousProc;
    return previous ? CallWindowProcW(previous, msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

LRESULT CALLBACK KvWindowHookerProc::SharedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* newest = Newest(window);
    if (!newest) {
        auto stranded = reinterpret_cast<WNDPROC>(GetPropW(window, kStrandedProcProp));
        if (stranded) {
            // The subclasser that kept us in place has left: step out as well.
            if (GetWindowLongPtrW(window, GWLP_WNDPROC) == kSharedProc || message == WM_NCDESTROY) {
                RemovePropW(window, kStrandedProcProp);
                if (GetWindowLongPtrW(window, GWLP_WNDPROC) == kSharedProc)
                    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(stranded));
            }
            return CallWindowProcW(stranded, window, message, wParam, lParam);
        }
        auto classProc = reinterpret_cast<WNDPROC>(GetClassLongPtrW(window, GCLP_WNDPROC));
        return classProc ? CallWindowProcW(classProc, window, message, wParam, lParam)
                         : DefWindowProcW(window, message, wParam, lParam);
    }

    const MSG msg = MakeMessage(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // Everyone is detached before anyone hears of the end (a handler may delete
        // itself on it), then the window's own procedure gets the last word.
        WNDPROC previous = newest->previousProc;
        for (SubclassRecord* r = Newest(window); r;) {
            KvWindowHookerProc::Detach(r);
            SubclassRecord* after = Newest(window);
            if (after == r) break;  // the property could not be changed; do not spin
            r = after;
        }
        newest->current = msg;
        LRESULT result = 0;
        Dispatch(newest, msg, &result);
        if (previous) CallWindowProcW(previous, window, message, wParam, lParam);
        return result;
    }

    WNDPROC previous = newest->previousProc;
    LRESULT result = 0;
    if (Dispatch(newest, msg, &result)) return result;
    return previous ? CallWindowProcW(previous, window, message, wParam, lParam)
                    : DefWindowProcW(window, message, wParam, lParam);
}
