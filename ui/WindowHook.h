#pragma once

#include <windows.h>

class KvWindowHookerProc;

// One handler's link into the hook chain of one window. The handler owns it (as a
// member) and passes it to Attach and Detach.
struct SubclassRecord {
    HWND window = nullptr;           // the hooked window; null while detached
    WNDPROC previousProc = nullptr;  // the window's procedure before the first hook
    SubclassRecord* next = nullptr;  // the next older record of the window; null for the oldest
    MSG current = {};                // the message being dispatched through this record
    KvWindowHookerProc* handler = nullptr;
};

// A handler of another window's messages. Several independent handlers can hook one
// existing window: the records form a chain, the newest reached through the window
// property "KV_SUBCLASS_PROP", and one shared window procedure feeds each message
// to the newest handler first, then to older ones, then to the window's own
// procedure. Windows of the KvWindow layer (their own "KV_WINDOW_PROP") can be
// hooked as well; their procedure then sits at the end of the chain.
//
// Threads: only the thread that owns the window uses its chain; nothing is locked.
class KvWindowHookerProc {
public:
    // 0: the handler has dealt with the message and *result is its answer;
    // non-zero: the message goes on down the chain.
    virtual int OnHookMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
    virtual ~KvWindowHookerProc() = default;

    // Makes record the newest of window's chain; installs the shared procedure when
    // it is the first. Attaching a record to the window it already heads does
    // nothing; a record attached elsewhere, a window of another thread or one that
    // cannot carry the property fails.
    static bool Attach(SubclassRecord* record, HWND window);
    // Unlinks record from its window's chain (no-op when detached). The last record
    // gives the window its former procedure back. Keeps record->next, so that
    // WM_NCDESTROY can still be passed along records already detached.
    static void Detach(SubclassRecord* record);
    // Passes the record's current message on to the older handlers and the window's
    // own procedure, so a handler can let the window process a message first.
    // 0 when the record is detached.
    static LRESULT CallPrevious(SubclassRecord* record);

    // The shared procedure installed on hooked windows.
    static LRESULT CALLBACK SharedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
