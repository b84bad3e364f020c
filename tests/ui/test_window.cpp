// The program's window layer with real windows: message maps, subclassing, modal
// dialogs from memory and from the resource module, the message loop and filters.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include "ui/Dialog.h"
#include "ui/Foreground.h"
#include "ui/MessageLoop.h"
#include "ui/ResourceModule.h"
#include "ui/Window.h"

namespace {

constexpr UINT kAnswerMessage = WM_APP + 5;
constexpr UINT kTestDialogId = 4501;  // in test_window.rc

// Removes whatever a test left in this thread's queue (WM_QUIT included).
void DrainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Ends a message loop that would otherwise wait forever.
void CALLBACK QuitAfterTimeout(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); }

class RecordingWindow : public KvWindow {
public:
    std::vector<UINT> seen;
    bool finalCalled = false;
    HWND createdWindow = nullptr;
    UINT quitOn = 0;

protected:
    bool HandleMessage(HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) override {
        seen.push_back(message);
        if (message == WM_CREATE) createdWindow = window;
        if (message == kAnswerMessage) {
            *result = 42;
            return true;
        }
        if (quitOn && message == quitOn) {
            PostQuitMessage(7);
            *result = 0;
            return true;
        }
        return false;
    }
    void OnFinalMessage(HWND) override { finalCalled = true; }
};

bool Saw(const std::vector<UINT>& seen, UINT message) {
    for (UINT m : seen)
        if (m == message) return true;
    return false;
}

TEST(Window, MessageMapHandlesItsMessagesAndLeavesTheRestToTheDefault) {
    ATOM cls = KvWindow::RegisterPrivateClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), nullptr);
    ASSERT_NE(cls, 0);
    RecordingWindow w;
    HWND window = w.Create(cls, WS_POPUP);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(w.hwnd(), window);
    EXPECT_EQ(w.createdWindow, window) << "messages during creation reach the object";
    EXPECT_EQ(KvWindow::FromHandle(window), &w);
    EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), static_cast<ULONG_PTR>(CS_DBLCLKS));

    EXPECT_EQ(SendMessageW(window, kAnswerMessage, 0, 0), 42);
    // Unhandled: DefWindowProcW keeps the text.
    EXPECT_TRUE(SetWindowTextW(window, L"hello"));
    EXPECT_EQ(GetWindowTextLengthW(window), 5);
    EXPECT_TRUE(Saw(w.seen, WM_SETTEXT));

    EXPECT_TRUE(w.Destroy());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(w.hwnd(), nullptr);
    EXPECT_TRUE(w.finalCalled);
    EXPECT_TRUE(Saw(w.seen, WM_NCDESTROY));
    DrainMessages();
}

TEST(Window, PrivateClassesGetGeneratedDistinctNames) {
    ATOM a = KvWindow::RegisterPrivateClass(0, nullptr, nullptr);
    ATOM b = KvWindow::RegisterPrivateClass(0, nullptr, nullptr);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
}

TEST(Window, DestroyingTheObjectDestroysItsWindow) {
    ATOM cls = KvWindow::RegisterPrivateClass(0, nullptr, nullptr);
    HWND window = nullptr;
    {
        RecordingWindow w;
        window = w.Create(cls, WS_POPUP);
        ASSERT_NE(window, nullptr);
    }
    EXPECT_FALSE(IsWindow(window));
    DrainMessages();
}

TEST(Window, SubclassingPutsTheObjectInFrontOfTheWindowsOwnProcedure) {
    HWND control = CreateWindowExW(0, L"STATIC", L"label", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(control, nullptr);
    LONG_PTR ownProc = GetWindowLongPtrW(control, GWLP_WNDPROC);

    RecordingWindow w;
    ASSERT_TRUE(w.SubclassWindow(control));
    EXPECT_FALSE(RecordingWindow().SubclassWindow(control)) << "one object per window";
    EXPECT_EQ(SendMessageW(control, kAnswerMessage, 0, 0), 42);
    wchar_t text[16] = {};
    EXPECT_EQ(GetWindowTextW(control, text, 16), 5) << "unhandled messages reach the control";
    EXPECT_STREQ(text, L"label");

    EXPECT_EQ(w.UnsubclassWindow(), control);
    EXPECT_EQ(GetWindowLongPtrW(control, GWLP_WNDPROC), ownProc);
    EXPECT_EQ(SendMessageW(control, kAnswerMessage, 0, 0), 0);
    EXPECT_EQ(KvWindow::FromHandle(control), nullptr);

    // Destroyed while subclassed: the object is told and unbound, the control ends normally.
    RecordingWindow again;
    ASSERT_TRUE(again.SubclassWindow(control));
    EXPECT_TRUE(DestroyWindow(control));
    EXPECT_TRUE(again.finalCalled);
    EXPECT_EQ(again.hwnd(), nullptr);
    DrainMessages();
}

// ---- dialogs ----

// Builds a DLGTEMPLATE in memory: a caption and one push button per id.
class MemoryTemplate {
public:
    explicit MemoryTemplate(const std::vector<WORD>& buttonIds) {
        // Reserved first: GCC 12 wrongly warns of an overflow in the first insert
        // into the empty vector below.
        words_.reserve(64 + 32 * buttonIds.size());
        DLGTEMPLATE header = {};
        header.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        header.cdit = static_cast<WORD>(buttonIds.size());
        header.cx = 160;
        header.cy = 60;
        Append(&header, sizeof(header));
        AppendWord(0);  // no menu
        AppendWord(0);  // default class
        AppendString(L"Memory dialog");
        short x = 10;
        for (WORD id : buttonIds) {
            Align();
            DLGITEMTEMPLATE item = {};
            item.style = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP;
            item.x = x;
            item.y = 35;
            item.cx = 50;
            item.cy = 14;
            item.id = id;
            Append(&item, sizeof(item));
            AppendWord(0xFFFF);
            AppendWord(0x0080);  // button
            AppendString(id == IDOK ? L"OK" : L"Cancel");
            AppendWord(0);  // no creation data
            x = static_cast<short>(x + 70);
        }
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void Append(const void* data, size_t bytes) {
        const WORD* w = static_cast<const WORD*>(data);
        words_.insert(words_.end(), w, w + bytes / sizeof(WORD));
    }
    void AppendWord(WORD w) { words_.push_back(w); }
    void AppendString(const wchar_t* s) {
        for (; *s; ++s) words_.push_back(static_cast<WORD>(*s));
        words_.push_back(0);
    }
    void Align() {
        if (words_.size() % 2) words_.push_back(0);
    }
    std::vector<WORD> words_;  // heap storage: DWORD-aligned start
};

// Clicks one of its buttons from a timer once it is up; a second timer ends it
// with -5 if the click never arrives, so the test cannot hang.
class ClickingDialog : public KvDialog {
public:
    enum class How { ButtonClick, Command };
    ClickingDialog(UINT templateId, WORD button, How how) : KvDialog(templateId), button_(button), how_(how) {}
    bool initialised = false;
    LRESULT answer = 0;

protected:
    bool HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
        switch (message) {
        case kAnswerMessage:
            *result = 42;
            return true;
        case WM_INITDIALOG:
            initialised = true;
            SetTimer(dialog, 1, 20, nullptr);
            SetTimer(dialog, 2, 10000, nullptr);
            *result = TRUE;
            return true;
        case WM_TIMER:
            KillTimer(dialog, wParam);
            if (wParam == 1) {
                answer = SendMessageW(dialog, kAnswerMessage, 0, 0);  // through DWLP_MSGRESULT
                if (how_ == How::ButtonClick)
                    PostMessageW(GetDlgItem(dialog, button_), BM_CLICK, 0, 0);
                else
                    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button_)));
            } else {
                EndDialog(-5);
            }
            *result = 0;
            return true;
        }
        return false;  // IDOK / IDCANCEL: the layer ends the dialog with the button's id
    }

private:
    WORD button_;
    How how_;
};

TEST(Dialog, ModalDialogFromMemoryReturnsTheClosingButton) {
    MemoryTemplate tmpl({IDOK, IDCANCEL});
    struct Case {
        WORD button;
        ClickingDialog::How how;
    } cases[] = {
        {IDOK, ClickingDialog::How::ButtonClick},
        {IDCANCEL, ClickingDialog::How::ButtonClick},
        {IDOK, ClickingDialog::How::Command},
        {IDCANCEL, ClickingDialog::How::Command},
    };
    for (const Case& c : cases) {
        ClickingDialog dialog(0, c.button, c.how);
        EXPECT_EQ(dialog.DoModalIndirect(tmpl.get()), c.button) << "button " << c.button;
        EXPECT_TRUE(dialog.initialised);
        EXPECT_EQ(dialog.answer, 42) << "a handled message's result reaches the sender";
        EXPECT_EQ(dialog.hwnd(), nullptr);
    }
    DrainMessages();
}

// Ends itself shortly after it is shown, having first activated another
// window when given one (the user moving on while the dialog is open).
class EndingDialog : public KvDialog {
public:
    explicit EndingDialog(HWND activateFirst) : activateFirst_(activateFirst) {}

protected:
    bool HandleMessage(HWND dialog, UINT message, WPARAM, LPARAM, LRESULT* result) override {
        if (message == WM_INITDIALOG) {
            ShowWindow(dialog, SW_SHOWNORMAL);
            SetTimer(dialog, 1, 20, nullptr);
            *result = TRUE;
            return true;
        }
        if (message == WM_TIMER) {
            KillTimer(dialog, 1);
            if (activateFirst_) SetForegroundWindow(activateFirst_);
            EndDialog(IDOK);
            *result = 0;
            return true;
        }
        return false;
    }

private:
    HWND activateFirst_;
};

// An unowned dialog that ends gives the foreground back to the window that had
// it when the dialog began - here a hidden window, as the tray window is -
// rather than leaving the system to pass it to the next visible window (a
// stand-in for the taskbar). A visible window activated meanwhile keeps it.
TEST(Dialog, EndingGivesTheForegroundBackToTheWindowThatHadIt) {
    ATOM cls =
        KvWindow::RegisterPrivateClass(0, LoadCursorW(nullptr, IDC_ARROW), reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    RecordingWindow hidden, visible, other;
    ASSERT_TRUE(hidden.Create(cls, WS_POPUP));
    for (RecordingWindow* w : {&visible, &other}) {
        ASSERT_TRUE(w->Create(cls, WS_POPUP));
        SetWindowPos(w->hwnd(), nullptr, 10, 10, 120, 60, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    MemoryTemplate tmpl({IDOK});
    struct Case {
        const char* name;
        HWND activatedMeanwhile;
        HWND foregroundAfter;
    } cases[] = {
        {"nobody moved on", nullptr, hidden.hwnd()},
        {"another window was activated", other.hwnd(), other.hwnd()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetForegroundWindow(hidden.hwnd());
        ASSERT_EQ(GetForegroundWindow(), hidden.hwnd());
        EndingDialog dialog(c.activatedMeanwhile);
        EXPECT_EQ(dialog.DoModalIndirect(tmpl.get()), IDOK);
        EXPECT_EQ(GetForegroundWindow(), c.foregroundAfter);
    }
    DrainMessages();
}

// A thread that has taken no message for a while shows its dialog with the
// present as its message time (under Wine the time its activation asks the X
// server for the input focus with), and the messages waiting for it stay.
TEST(Dialog, ModalForegroundMakesTheThreadsMessageTimeThePresent) {
    LONG after = -1;
    DWORD start = 0, end = 0;
    bool waitingStays = false;
    std::thread quiet([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
        PostThreadMessageW(GetCurrentThreadId(), kAnswerMessage, 0, 0);
        start = GetTickCount();
        KvModalForeground foreground;
        end = GetTickCount();
        after = GetMessageTime();
        waitingStays = PeekMessageW(&msg, nullptr, kAnswerMessage, kAnswerMessage, PM_REMOVE) != FALSE;
    });
    quiet.join();
    EXPECT_GE(DWORD(after), start);
    EXPECT_LE(DWORD(after), end);
    EXPECT_TRUE(waitingStays);
}

TEST(Dialog, TemplatesComeFromTheResourceModule) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(ResourceModule(), self) << "the program's own module until set";

    // A module without the template: the dialog cannot be shown.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    EXPECT_EQ(SetResourceModule(kernel), self);
    EXPECT_EQ(ResourceModule(), kernel);
    ClickingDialog missing(kTestDialogId, IDOK, ClickingDialog::How::ButtonClick);
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_FALSE(missing.initialised);

    EXPECT_EQ(SetResourceModule(nullptr), kernel);
    EXPECT_EQ(ResourceModule(), self);
    ClickingDialog found(kTestDialogId, IDCANCEL, ClickingDialog::How::ButtonClick);
    EXPECT_EQ(found.DoModal(), IDCANCEL);
    EXPECT_TRUE(found.initialised);
    DrainMessages();
}

// ---- message loop ----

class RecordingFilter : public KvMessageFilter {
public:
    explicit RecordingFilter(UINT swallow) : swallow_(swallow) {}
    std::vector<UINT> seen;
    bool PreTranslate(MSG* msg) override {
        seen.push_back(msg->message);
        return msg->message == swallow_;
    }

private:
    UINT swallow_;
};

TEST(MessageLoop, FiltersAreConsultedNewestFirstAndCanConsumeMessages) {
    ATOM cls = KvWindow::RegisterPrivateClass(0, nullptr, nullptr);
    RecordingWindow w;
    w.quitOn = WM_APP + 3;
    ASSERT_NE(w.Create(cls, WS_POPUP), nullptr);
    DrainMessages();

    RecordingFilter older(WM_APP + 2);
    RecordingFilter newer(WM_APP + 1);
    RecordingFilter removed(0);
    KvMessageLoop loop;
    EXPECT_TRUE(loop.AddFilter(&older));
    EXPECT_TRUE(loop.AddFilter(&newer));
    EXPECT_FALSE(loop.AddFilter(&newer)) << "added once";
    EXPECT_TRUE(loop.AddFilter(&removed));
    EXPECT_TRUE(loop.RemoveFilter(&removed));

    PostMessageW(w.hwnd(), WM_APP + 1, 0, 0);
    PostMessageW(w.hwnd(), WM_APP + 2, 0, 0);
    PostMessageW(w.hwnd(), WM_APP + 3, 0, 0);
    UINT_PTR guard = SetTimer(nullptr, 0, 10000, QuitAfterTimeout);
    EXPECT_EQ(loop.Run(), 7) << "the window's quit code ends the loop";
    KillTimer(nullptr, guard);

    EXPECT_EQ(newer.seen, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3}));
    EXPECT_EQ(older.seen, (std::vector<UINT>{WM_APP + 2, WM_APP + 3})) << "newer consumed WM_APP+1";
    EXPECT_TRUE(removed.seen.empty());
    EXPECT_FALSE(Saw(w.seen, WM_APP + 1));
    EXPECT_FALSE(Saw(w.seen, WM_APP + 2));
    EXPECT_TRUE(Saw(w.seen, WM_APP + 3));
    DrainMessages();
}

// Removes another filter the first time it sees a message.
class RemovingFilter : public RecordingFilter {
public:
    RemovingFilter(KvMessageLoop* loop, KvMessageFilter* victim) : RecordingFilter(0), loop_(loop), victim_(victim) {}
    bool PreTranslate(MSG* msg) override {
        loop_->RemoveFilter(victim_);
        return RecordingFilter::PreTranslate(msg);
    }

private:
    KvMessageLoop* loop_;
    KvMessageFilter* victim_;
};

TEST(MessageLoop, AFilterThatRemovesAnOlderOneIsConsultedOnce) {
    ATOM cls = KvWindow::RegisterPrivateClass(0, nullptr, nullptr);
    RecordingWindow w;
    w.quitOn = WM_APP + 3;
    ASSERT_NE(w.Create(cls, WS_POPUP), nullptr);
    DrainMessages();

    KvMessageLoop loop;
    RecordingFilter older(0);
    RemovingFilter remover(&loop, &older);
    ASSERT_TRUE(loop.AddFilter(&older));
    ASSERT_TRUE(loop.AddFilter(&remover));
    PostMessageW(w.hwnd(), WM_APP + 3, 0, 0);
    UINT_PTR guard = SetTimer(nullptr, 0, 10000, QuitAfterTimeout);
    EXPECT_EQ(loop.Run(), 7);
    KillTimer(nullptr, guard);

    EXPECT_EQ(remover.seen, (std::vector<UINT>{WM_APP + 3}));
    EXPECT_TRUE(older.seen.empty());
    DrainMessages();
}

}  // namespace
