// The hook chain on real windows: order of handlers, detaching, the end of a
// window, nested messages, living beside the KvWindow layer; and the icon control.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <windows.h>
#include <commctrl.h>
#include "ui/IconStatic.h"
#include "ui/Window.h"
#include "ui/WindowHook.h"
#include "UiTestSupport.h"

namespace {

using uitest::Canvas;
using uitest::MakeIcon;

constexpr UINT kPlain = WM_APP + 1;  // nobody deals with it: the window's own procedure answers
constexpr UINT kForNewer = WM_APP + 2;
constexpr UINT kForOlder = WM_APP + 3;
constexpr UINT kOuter = WM_APP + 4;  // the newer handler sends kInner while it handles this
constexpr UINT kInner = WM_APP + 5;
// OwnProc returns this for every message at or above WM_APP, so a result of 7 shows that a message
// passed every handler and reached the window's own procedure.
constexpr LRESULT kOwnAnswer = 7;

// Who saw what, in order: "newer:kPlain" style entries, "own:..." for the window's procedure.
std::vector<std::string> g_log;

// Every other message maps to an empty name, which Log drops, so the log holds only the test
// messages and WM_NCDESTROY and not the many messages of creation, sizing or painting.
std::string Name(UINT message) {
    switch (message) {
    case kPlain:
        return "plain";
    case kForNewer:
        return "forNewer";
    case kForOlder:
        return "forOlder";
    case kOuter:
        return "outer";
    case kInner:
        return "inner";
    case WM_NCDESTROY:
        return "ncdestroy";
    default:
        return "";
    }
}

void Log(const std::string& who, UINT message) {
    std::string name = Name(message);
    if (!name.empty()) g_log.push_back(who + ":" + name);
}

// The window's own procedure, at the bottom of every chain: it logs as "own", answers app messages
// itself and leaves system messages to DefWindowProcW so that creation and destruction run
// normally.
LRESULT CALLBACK OwnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Log("own", message);
    if (message >= WM_APP) return kOwnAnswer;
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreatePlainWindow() { return uitest::CreateTestWindow(L"DkHookTestWindow", OwnProc); }

// A handler in the chain: OnHookMessage returns 0 after setting *result when it deals with a
// message, and 1 to pass the message on to the next older handler and finally to the window.
class LoggingHook : public KvWindowHookerProc {
public:
    LoggingHook(const char* name, UINT dealWith, LRESULT answer) : name_(name), dealWith_(dealWith), answer_(answer) {
        // The record points back at this object so that the chain can call OnHookMessage on it.
        record.handler = this;
    }
    // This also runs for records that the window's end has already detached, as in the end test,
    // so Detach on a record that is not attached must be harmless.
    ~LoggingHook() override { Detach(&record); }

    int OnHookMessage(HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) override {
        // At the window's end every handler is already detached when it hears of it.
        Log(name_ + (message == WM_NCDESTROY && !record.window && !GetPropW(window, L"KV_SUBCLASS_PROP") ? "(detached)"
                                                                                                         : ""),
            message);
        // Deletes itself while the window ends and returns 1 so that WM_NCDESTROY still reaches
        // the older handlers and the window; after the delete only a constant is returned and no
        // member is touched.
        if (message == WM_NCDESTROY && deleteAtEnd) {
            delete this;
            return 1;
        }
        if (message == kOuter && nests) {
            // This send re-enters the chain from its newest handler, this one included, while
            // kOuter is still being handled.
            SendMessageW(window, kInner, 0, 0);
            // Read after the nested send returns, to show that the record's current message is
            // kOuter again and not the kInner it held meanwhile.
            currentAfterNested = record.current.message;
            *result = CallPrevious(&record);
            return 0;
        }
        // The one message this handler answers; the chain stops here and older handlers never see
        // it.
        if (message == dealWith_) {
            *result = answer_;
            return 0;
        }
        return 1;
    }

    // Public so that the tests can check its window, next, previousProc and current fields
    // directly.
    SubclassRecord record;
    bool deleteAtEnd = false;
    bool nests = false;  // sends kInner while handling kOuter
    // Stays 0 until a nested kOuter has been handled.
    UINT currentAfterNested = 0;

private:
    std::string name_;
    UINT dealWith_;
    LRESULT answer_;
};

// The window property holds the newest record, the head of the chain, and is gone once no record
// is attached.
SubclassRecord* Newest(HWND window) { return static_cast<SubclassRecord*>(GetPropW(window, L"KV_SUBCLASS_PROP")); }

struct Expect {
    UINT message;
    LRESULT result;
    std::vector<std::string> log;
};

// The log is cleared before each send, so each case compares only the path of its own message;
// both checks are labelled with the message's name.
void Check(HWND window, const std::vector<Expect>& cases) {
    for (const Expect& c : cases) {
        g_log.clear();
        EXPECT_EQ(SendMessageW(window, c.message, 0, 0), c.result) << Name(c.message);
        EXPECT_EQ(g_log, c.log) << Name(c.message);
    }
}

// Older is attached first and newer second, so newer is the head; the log is cleared afterwards so
// that attaching leaves nothing in it.
class HookChain : public testing::Test {
protected:
    void SetUp() override {
        window = CreatePlainWindow();
        ASSERT_NE(window, nullptr);
        ownProc = GetWindowLongPtrW(window, GWLP_WNDPROC);
        ASSERT_TRUE(KvWindowHookerProc::Attach(&older.record, window));
        ASSERT_TRUE(KvWindowHookerProc::Attach(&newer.record, window));
        g_log.clear();
    }
    void TearDown() override {
        // The end test destroys the window itself, so this destroys it only if it still exists.
        if (IsWindow(window)) DestroyWindow(window);
    }
    HWND window = nullptr;
    LONG_PTR ownProc = 0;
    // Distinct answers, 13 for older and 11 for newer, show in each result which handler dealt
    // with the message.
    LoggingHook older{"older", kForOlder, 13};
    LoggingHook newer{"newer", kForNewer, 11};
};

TEST_F(HookChain, NewerHandlerFirstThenOlderThenTheWindowOnce) {
    EXPECT_EQ(Newest(window), &newer.record);
    EXPECT_EQ(newer.record.next, &older.record);
    // The newer record hooks onto the procedure the older one had replaced, so passing a message
    // on from the older record reaches the window's own procedure.
    EXPECT_EQ(newer.record.previousProc, reinterpret_cast<WNDPROC>(ownProc)) << "copied from the older record";
    EXPECT_TRUE(KvWindowHookerProc::Attach(&newer.record, window)) << "already the newest: nothing to do";
    EXPECT_EQ(newer.record.next, &older.record);
    EXPECT_FALSE(KvWindowHookerProc::Attach(&older.record, window)) << "attached further down";

    // kPlain passes both handlers to the window; kForNewer stops at newer; kForOlder passes newer
    // and stops at older with 13.
    Check(window, {
                      {kPlain, kOwnAnswer, {"newer:plain", "older:plain", "own:plain"}},
                      {kForNewer, 11, {"newer:forNewer"}},
                      {kForOlder, 13, {"newer:forOlder", "older:forOlder"}},
                  });
}

TEST_F(HookChain, DetachingTheOlderLeavesTheNewerAndTheWindowWorking) {
    // Detaching a record from below the head only unlinks it and leaves the window's procedure
    // hooked by the head.
    KvWindowHookerProc::Detach(&older.record);
    EXPECT_EQ(older.record.window, nullptr);
    EXPECT_EQ(Newest(window), &newer.record);
    EXPECT_EQ(newer.record.next, nullptr);
    EXPECT_NE(GetWindowLongPtrW(window, GWLP_WNDPROC), ownProc) << "the newer still hooks the window";
    Check(window, {
                      {kPlain, kOwnAnswer, {"newer:plain", "own:plain"}},
                      {kForNewer, 11, {"newer:forNewer"}},
                      {kForOlder, kOwnAnswer, {"newer:forOlder", "own:forOlder"}},
                  });

    // The last one out gives the window its own procedure and property back.
    KvWindowHookerProc::Detach(&newer.record);
    // With the chain empty, the property is gone and the window's own procedure is back in place.
    EXPECT_EQ(Newest(window), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), ownProc);
    Check(window, {{kForNewer, kOwnAnswer, {"own:forNewer"}}});
}

TEST_F(HookChain, TheWindowsEndDetachesEveryoneThenTellsThemThenTheWindow) {
    // On the heap because it deletes itself at WM_NCDESTROY; attached last, it is the newest and
    // hears of the end first.
    auto* selfDeleting = new LoggingHook("deleting", 0, 0);
    selfDeleting->deleteAtEnd = true;
    ASSERT_TRUE(KvWindowHookerProc::Attach(&selfDeleting->record, window));
    g_log.clear();

    EXPECT_TRUE(DestroyWindow(window));
    // Each handler is detached before it is told of the end, newest first, and the window's own
    // procedure is told last.
    EXPECT_EQ(g_log, (std::vector<std::string>{"deleting(detached):ncdestroy", "newer(detached):ncdestroy",
                                               "older(detached):ncdestroy", "own:ncdestroy"}));
    EXPECT_EQ(newer.record.window, nullptr);
    EXPECT_EQ(older.record.window, nullptr);
}

TEST_F(HookChain, ANestedMessageGivesTheOuterOneBack) {
    // The newer handler sends kInner to its window while handling kOuter, then lets
    // the window process kOuter: CallPrevious must pass on kOuter, not kInner.
    newer.nests = true;
    // kInner runs through the whole chain inside newer's handling of kOuter; CallPrevious then
    // hands kOuter to older and the window, whose answer 7 is the result.
    Check(
        window,
        {{kOuter, kOwnAnswer, {"newer:outer", "newer:inner", "older:inner", "own:inner", "older:outer", "own:outer"}}});
    EXPECT_EQ(newer.currentAfterNested, kOuter);
    // The record's current message is 0 outside any message, and CallPrevious then has nothing to
    // pass on and returns 0.
    EXPECT_EQ(newer.record.current.message, 0u) << "outside any message the record holds none";
    EXPECT_EQ(KvWindowHookerProc::CallPrevious(&newer.record), 0) << "nothing to pass on";
}

// ---- beside the KvWindow layer ----

class LayerWindow : public KvWindow {
public:
    bool finalCalled = false;

protected:
    // Logs every message as "layer" and answers only kForOlder, with 21, leaving all others to the
    // default handling.
    bool HandleMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT* result) override {
        Log("layer", message);
        if (message == kForOlder) {
            *result = 21;
            return true;
        }
        return false;
    }
    void OnFinalMessage(HWND) override { finalCalled = true; }
};

// The hook sits on top of a KvWindow: kForOlder passes the hook and is answered by the layer,
// kForNewer is answered by the hook and never reaches the layer, and "own" never appears because
// the layer's class has its own procedure.
TEST(HookChainAndWindowLayer, AKvWindowHookedByTheChainKeepsItsMessagesAndItsEnd) {
    // The tray's case: a window of the layer, hooked on top.
    ATOM cls = KvWindow::RegisterPrivateClass(0, nullptr, nullptr);
    LayerWindow layer;
    HWND window = layer.Create(cls, WS_POPUP);
    ASSERT_NE(window, nullptr);
    LoggingHook hook("hook", kForNewer, 11);
    ASSERT_TRUE(KvWindowHookerProc::Attach(&hook.record, window));
    // FromHandle still finds the layer object with a hook in front of it.
    EXPECT_EQ(KvWindow::FromHandle(window), &layer);

    g_log.clear();
    EXPECT_EQ(SendMessageW(window, kForOlder, 0, 0), 21);
    EXPECT_EQ(SendMessageW(window, kForNewer, 0, 0), 11);
    EXPECT_EQ(g_log, (std::vector<std::string>{"hook:forOlder", "layer:forOlder", "hook:forNewer"}));

    g_log.clear();
    EXPECT_TRUE(layer.Destroy());
    // At the end the hook is detached before it hears of WM_NCDESTROY, and only then does the
    // layer get it and its final call.
    EXPECT_EQ(g_log, (std::vector<std::string>{"hook(detached):ncdestroy", "layer:ncdestroy"}));
    EXPECT_TRUE(layer.finalCalled);
    EXPECT_EQ(layer.hwnd(), nullptr);
}

// The subclasser goes on after the hook, so detaching the hook must not put the window's own
// procedure back over the subclasser's.
TEST(HookChainAndWindowLayer, ASubclasserOnTopIsNotCutOutWhenTheChainEmpties) {
    HWND window = CreatePlainWindow();
    ASSERT_NE(window, nullptr);
    const LONG_PTR ownProc = GetWindowLongPtrW(window, GWLP_WNDPROC);
    LoggingHook hook("hook", kForNewer, 11);
    ASSERT_TRUE(KvWindowHookerProc::Attach(&hook.record, window));
    LayerWindow layer;
    ASSERT_TRUE(layer.SubclassWindow(window));

    KvWindowHookerProc::Detach(&hook.record);
    g_log.clear();
    EXPECT_EQ(SendMessageW(window, kForOlder, 0, 0), 21);
    EXPECT_EQ(SendMessageW(window, kPlain, 0, 0), kOwnAnswer);
    // Messages still reach the layer first and go on to the window's own procedure when the layer
    // leaves them.
    EXPECT_EQ(g_log, (std::vector<std::string>{"layer:forOlder", "layer:plain", "own:plain"}));

    // A hook attached again slots in below the subclasser, on the window's own procedure.
    ASSERT_TRUE(KvWindowHookerProc::Attach(&hook.record, window));
    // Attached again, the hook hooks onto the window's own procedure directly, below the
    // subclasser, rather than onto the subclasser's procedure.
    EXPECT_EQ(hook.record.previousProc, reinterpret_cast<WNDPROC>(ownProc));
    KvWindowHookerProc::Detach(&hook.record);

    // Once the subclasser leaves too, the window ends up with its own procedure.
    EXPECT_EQ(layer.UnsubclassWindow(), window);
    g_log.clear();
    EXPECT_EQ(SendMessageW(window, kPlain, 0, 0), kOwnAnswer);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), ownProc);
    EXPECT_EQ(g_log, (std::vector<std::string>{"own:plain"}));
    DestroyWindow(window);
}

// ---- KvIconStatic ----

class ClickRecorder : public KvIconClickHandler {
public:
    // Records each call's parent window and command id in order.
    void OnIconClick(HWND parent, int commandId) override { clicks.emplace_back(parent, commandId); }
    std::vector<std::pair<HWND, int>> clicks;
};

// A visible parent window with a 64x64 static control in it.
class IconStaticTest : public testing::Test {
protected:
    void SetUp() override {
        // The parent is visible so that the child can paint on the screen; destroying it in
        // TearDown also ends the child.
        parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        control = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 64, 64, parent, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(control, nullptr);
    }
    void TearDown() override { DestroyWindow(parent); }
    HWND parent = nullptr;
    HWND control = nullptr;
};

// The icon is 20x20 and is drawn at the given size only when both width and height are positive:
// {40, 10} draws 40x10, while {0, 30}, {-1, 30} and {40, 0} draw at 20x20.
TEST_F(IconStaticTest, PaintsTheIconAtItsOwnSizeUnlessBothDimensionsAreGiven) {
    const COLORREF red = RGB(255, 0, 0);
    HICON icon = MakeIcon(20, red);
    ASSERT_NE(icon, nullptr);
    KvIconStatic statik(99, nullptr, nullptr, nullptr);
    statik.SetIcon(icon, 0, 0);
    // Before a control is bound, icon() reads null even after SetIcon.
    EXPECT_EQ(statik.icon(), nullptr) << "no control yet";
    ASSERT_TRUE(statik.SubclassWindow(control));

    struct Case {
        int width, height;
        RECT drawn;
    } cases[] = {
        {0, 0, {0, 0, 20, 20}},  {0, 30, {0, 0, 20, 20}},  {-1, 30, {0, 0, 20, 20}},
        {40, 0, {0, 0, 20, 20}}, {40, 10, {0, 0, 40, 10}}, {32, 32, {0, 0, 32, 32}},
    };
    for (const Case& c : cases) {
        statik.SetIcon(icon, c.width, c.height);
        // A fresh white canvas for each case, so that Extent measures only this drawing of the red
        // icon.
        Canvas canvas(64, 64, RGB(255, 255, 255));
        SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
        EXPECT_EQ(canvas.Extent(red), c.drawn) << c.width << "x" << c.height;
    }

    // And on the screen, through WM_PAINT.
    statik.SetIcon(icon, 0, 0);
    // UpdateWindow paints through WM_PAINT; pixel (19, 19) is the icon's last red pixel and (20,
    // 20) lies just outside it.
    UpdateWindow(control);
    HDC screen = GetDC(control);
    EXPECT_EQ(GetPixel(screen, 19, 19), red);
    EXPECT_NE(GetPixel(screen, 20, 20), red);
    ReleaseDC(control, screen);

    // Setting a null icon leaves the control drawing no red at all.
    statik.SetIcon(nullptr, 0, 0);
    Canvas empty(64, 64, RGB(255, 255, 255));
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(empty.dc()), PRF_CLIENT);
    EXPECT_EQ(empty.Extent(red), (RECT{0, 0, 0, 0})) << "no icon paints nothing";
    DestroyIcon(icon);
}

TEST_F(IconStaticTest, ClicksReachTheHandlerWhileClickableAndTheTooltipDescribesTheControl) {
    ClickRecorder recorder;
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    KvIconStatic statik(42, &recorder, hand, L"Question");
    ASSERT_TRUE(statik.SubclassWindow(control));

    // A left click calls the handler with the control's parent and the id given to the
    // constructor.
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(recorder.clicks, (std::vector<std::pair<HWND, int>>{{parent, 42}}));
    statik.SetClickable(false);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(recorder.clicks.size(), 1u) << "not clickable: not called";
    // A static without SS_NOTIFY would let the mouse through to its parent.
    EXPECT_EQ(SendMessageW(control, WM_NCHITTEST, 0, MAKELPARAM(15, 15)), HTCLIENT);

    // Clearing the cursor first shows that the hand in GetCursor comes from the control's handling
    // of WM_MOUSEMOVE.
    SetCursor(nullptr);
    SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(GetCursor(), hand);

    HWND tooltip = statik.tooltip();
    ASSERT_TRUE(IsWindow(tooltip));
    wchar_t cls[64] = {};
    GetClassNameW(tooltip, cls, 64);
    EXPECT_STREQ(cls, L"tooltips_class32");
    EXPECT_EQ(GetWindow(tooltip, GW_OWNER), parent) << "owned by the control's top-level window";
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 1);
    wchar_t text[64] = {};
    TOOLINFOW info = {};
    // The tool is looked up by the parent window and the control's handle as its id, the pair
    // under which the control registered it.
    info.cbSize = TTTOOLINFOW_V1_SIZE;
    info.hwnd = parent;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = text;
    SendMessageW(tooltip, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(text, L"Question");

    // Destroying the control also destroys its tooltip and unbinds the object.
    DestroyWindow(control);
    EXPECT_FALSE(IsWindow(tooltip)) << "the control's end takes its tooltip along";
    EXPECT_EQ(statik.hwnd(), nullptr);
}

TEST_F(IconStaticTest, WithoutHandlerCursorOrTextTheControlStaysAPlainStatic) {
    KvIconStatic statik(99, nullptr, nullptr, nullptr);
    ASSERT_TRUE(statik.SubclassWindow(control));
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));  // no handler: nothing
    // Without a click handler the control answers hit tests with HTTRANSPARENT, so the mouse
    // passes through to the parent.
    EXPECT_EQ(SendMessageW(control, WM_NCHITTEST, 0, MAKELPARAM(15, 15)), HTTRANSPARENT);
    ASSERT_TRUE(IsWindow(statik.tooltip()));
    // The tooltip window exists even with no text, but holds no tool.
    EXPECT_EQ(SendMessageW(statik.tooltip(), TTM_GETTOOLCOUNT, 0, 0), 0) << "no text: no tool";
}

}  // namespace
