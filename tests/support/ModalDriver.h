#pragma once
// Drives a modal dialog the way a user would, from a second thread, while the
// test thread sits in the dialog's own message loop.
#include <string>
#include <thread>
#include <windows.h>

namespace dktest {

// The visible dialog (class "#32770") of a thread other than skip, waiting up
// to timeoutMs for it to appear; null when none came.
inline HWND WaitForThreadDialog(DWORD threadId, HWND skip = nullptr, DWORD timeoutMs = 30000) {
    struct Search {
        HWND skip;
        HWND found;
    } search{skip, nullptr};
    DWORD start = GetTickCount();
    for (;;) {
        EnumThreadWindows(
            threadId,
            [](HWND window, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                wchar_t cls[16] = {};
                GetClassNameW(window, cls, 16);
                if (window != s->skip && IsWindowVisible(window) && std::wstring(cls) == L"#32770") {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        // A message sent to the dialog returns only once its thread reads
        // messages again: past WM_INITDIALOG, in the dialog's own loop.
        if (search.found) {
            SendMessageW(search.found, WM_NULL, 0, 0);
            return search.found;
        }
        if (GetTickCount() - start > timeoutMs) return nullptr;
        Sleep(50);
    }
}

// Runs a function on a second thread for the time of a modal call on this
// one: the function gets the dialog that appears (null after the timeout).
class DialogDriver {
public:
    template <class Fn>
    explicit DialogDriver(Fn fn) : owner_(GetCurrentThreadId()) {
        thread_ = std::thread([this, fn] { fn(WaitForThreadDialog(owner_)); });
    }
    ~DialogDriver() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

private:
    DWORD owner_;
    std::thread thread_;
};

// Presses a dialog button as a click does.
inline void PressButton(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The box a file dialog takes the file name in: the classic dialog's combo box
// (cmb13) or edit (edt1), else the dialog's first visible edit box.
inline HWND FindFileNameBox(HWND dialog) {
    for (int id : {0x47c, 0x480})
        if (HWND box = GetDlgItem(dialog, id); box && IsWindowVisible(box)) return box;
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM p) -> BOOL {
            wchar_t cls[16] = {};
            GetClassNameW(child, cls, 16);
            if (std::wstring(cls) == L"Edit" && IsWindowVisible(child)) {
                *reinterpret_cast<HWND*>(p) = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace dktest
