/*
 * Checks how messages travel from senders to window handlers on the headless backend. Sent
 * messages reach the handler directly and return its result, while posted ones wait in a queue
 * until RunPending or the message loop takes them out and offers them to PreTranslateMessage
 * first. The recording windows log both stages as events, and the tests compare those logs. Window
 * lifetime, posting from a second thread and backend installation are covered too, since delivery
 * depends on them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::Event;
using test::RecordingWnd;
using test::Rect;

TEST(Dispatch, SentMessagesRunAtOncePostedOnesWhenPumped) {
    ScopedHeadless ui;
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"w", WS_POPUP, Rect(0, 0, 50, 50), nullptr, 0));
    ASSERT_EQ(wnd.events.front().what, "create");
    // Creation is itself recorded, so the log is emptied before the part whose events are counted.
    wnd.events.clear();

    // The handler's return value comes straight back to the sender, and its event is already in
    // the log when the call returns.
    EXPECT_EQ(wnd.SendMessage(WM_USER + 1, 7, 8), 0x1234);
    ASSERT_EQ(wnd.events.size(), 1u);
    EXPECT_EQ(wnd.events[0], (Event{"user", 7, 8}));

    wnd.events.clear();
    // The member and the free function feed the same queue, so their messages keep their relative
    // order. Both are still undelivered at the check for an empty log.
    EXPECT_TRUE(wnd.PostMessage(WM_USER + 2, 1, 0));
    EXPECT_TRUE(PostMessage(wnd.m_hWnd, WM_USER + 3, 2, 0));
    EXPECT_TRUE(wnd.events.empty());
    ui.backend.RunPending();
    // Queued messages pass PreTranslateMessage first, in the order they were posted.
    std::vector<Event> expected{
        {"pre", WM_USER + 2, 0}, {"user", 1, 0}, {"pre", WM_USER + 3, 0}, {"user", 2, 0}};
    EXPECT_EQ(wnd.events, expected);
}

TEST(Dispatch, TypedHandlersGetTheirArguments) {
    ScopedHeadless ui;
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 50, 50), nullptr, 0));
    wnd.events.clear();
    // The coordinates are packed as two 16-bit halves, so -3 is stored as 0xFFFD. FromLParam must
    // extend the sign when unpacking, or x would read as 65533.
    wnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-3, 12));
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(1005, 0), 99);
    wnd.SendMessage(WM_TIMER, 13, 0);
    wnd.SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
    // Four messages give exactly four events: sent messages skip PreTranslateMessage, which would
    // otherwise add "pre" entries.
    ASSERT_EQ(wnd.events.size(), 4u);
    EXPECT_EQ(wnd.events[0], (Event{"ldown", MK_LBUTTON, MAKELPARAM(-3, 12)}));
    EXPECT_EQ(CPoint::FromLParam(wnd.events[0].b), CPoint(-3, 12));
    EXPECT_EQ(wnd.events[1], (Event{"command", MAKEWPARAM(1005, 0), 99}));
    EXPECT_EQ(wnd.events[2].what, "timer");
    EXPECT_EQ(wnd.events[2].a, 13u);
    EXPECT_EQ(wnd.events[3], (Event{"syscommand", SC_DRAGMOVE, 0}));
}

TEST(Dispatch, PostingToAGoneWindowFails) {
    ScopedHeadless ui;
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
    auto wnd = std::make_unique<RecordingWnd>();
    ASSERT_TRUE(wnd->CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    // The handle is copied because destroying the window resets m_hWnd to 0, while the later calls
    // need the stale value.
    const HWND h = wnd->m_hWnd;
    EXPECT_TRUE(IsWindow(h));
    ASSERT_TRUE(wnd->DestroyWindow());
    EXPECT_EQ(wnd->m_hWnd, 0u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
    // Sending to a dead handle gives 0 instead of failing loudly, so a caller cannot tell it from
    // a handler that returned 0.
    EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);

    // A new window never gets an old handle back.
    RecordingWnd other;
    ASSERT_TRUE(other.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    EXPECT_NE(other.m_hWnd, h);
}

TEST(Dispatch, MessagesQueuedForAWindowDieWithIt) {
    ScopedHeadless ui;
    RecordingWnd keep;
    auto gone = std::make_unique<RecordingWnd>();
    ASSERT_TRUE(keep.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    ASSERT_TRUE(gone->CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    ASSERT_TRUE(gone->PostMessage(WM_USER + 5));
    ASSERT_TRUE(keep.PostMessage(WM_USER + 6));
    // Both messages are still queued at this point. The one for the destroyed window must be
    // dropped, or the pump would deliver it to an object that has been freed; the other must
    // survive.
    gone.reset();  // the destructor destroys the window
    keep.events.clear();
    ui.backend.RunPending();
    EXPECT_EQ(keep.Count("user"), 1);
}

TEST(Dispatch, PostsFromOtherThreadsArriveInOrder) {
    ScopedHeadless ui;
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    wnd.events.clear();
    const HWND h = wnd.m_hWnd;
    int posted = 0;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            posted += PostMessage(h, WM_USER + 9, i, 0) ? 1 : 0;
    });
    // The join comes before the pump and before posted is read. That makes the plain int safe to
    // share and puts the full 200 messages in the queue, so the test is about order and not about
    // timing.
    poster.join();
    EXPECT_EQ(posted, 200);
    ui.backend.RunPending();
    std::vector<uintptr_t> order;
    for (const Event& e : wnd.events)
        if (e.what == "user")
            order.push_back(e.a);
    ASSERT_EQ(order.size(), 200u);
    // The loop index was sent as the first argument, so entry i must hold i. A lost, doubled or
    // swapped message breaks the match.
    for (uintptr_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Dispatch, PreTranslateWalksFromTheTargetUpAndCanSwallow) {
    ScopedHeadless ui;
    RecordingWnd parent;
    RecordingWnd child;
    ASSERT_TRUE(
        parent.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    ASSERT_TRUE(
        child.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(10, 10, 20, 20), &parent, 7));
    parent.SetFocus();
    // Keyboard input goes to the window with the focus, so the child is the target and the walk
    // goes from it to the parent.
    child.SetFocus();
    parent.events.clear();
    child.events.clear();
    ui.backend.KeyDown('A');
    EXPECT_TRUE(child.Has("pre"));
    EXPECT_TRUE(parent.Has("pre"));
    EXPECT_TRUE(child.Has("key"));

    // The parent now claims keys in its PreTranslateMessage. Although the key is aimed at the
    // child, the claim stops it before the child's key handler.
    parent.swallowKeys = true;
    parent.events.clear();
    child.events.clear();
    ui.backend.KeyDown('B');
    EXPECT_TRUE(parent.Has("pre"));
    EXPECT_FALSE(child.Has("key"));
}

TEST(Dispatch, TheMessageLoopRunsUntilQuitAndGivesUpWhenNothingCanHappen) {
    ScopedHeadless ui;
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    wnd.SetTimer(1, 500);
    // The message is posted before the clock moves. Advancing by 1000 ms passes the deadlines of
    // the 500 ms timer at 500 and 1000, hence two timer events. The quit code 3 becomes the loop's
    // result.
    ui.backend.Script([&] {
        wnd.PostMessage(WM_USER + 1);
        ui.backend.Advance(1000);
        PostQuitMessage(3);
    });
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_EQ(wnd.Count("user"), 1);
    EXPECT_EQ(wnd.Count("timer"), 2);
    // A live timer would keep the loop waiting for its next deadline. With it gone and no script
    // left, the loop returns -1.
    wnd.KillTimer(1);
    EXPECT_EQ(RunMessageLoop(), -1);
}

TEST(Dispatch, OnlyOneBackendAtATime) {
    ScopedHeadless ui;
    ASSERT_TRUE(ui.Installed());
    // Constructing a backend does not install it. The explicit attempt is refused while another
    // one is installed, and the first stays in place.
    headless::HeadlessBackend second;
    EXPECT_FALSE(InstallBackend(&second));
    EXPECT_EQ(GetBackend(), &ui.backend);
    EXPECT_TRUE(IsUiThread());
    bool otherThread = true;
    // The result is written by the other thread and read after the join, so no further locking is
    // needed.
    std::thread([&] { otherThread = IsUiThread(); }).join();
    EXPECT_FALSE(otherThread);
}

TEST(Dispatch, DestroyingAParentDestroysItsChildrenAfterIt) {
    ScopedHeadless ui;
    std::vector<std::string> order;
    // Writes its name to a shared list on destruction. The log pointer is used without a null
    // check, so it must be set before the window can be destroyed.
    struct Named : RecordingWnd {
        std::vector<std::string>* log = nullptr;
        std::string name;
        void OnDestroy() override { log->push_back(name); }
    };
    Named parent, child;
    parent.log = child.log = &order;
    parent.name = "parent";
    child.name = "child";
    ASSERT_TRUE(parent.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 100, 100), nullptr, 0));
    ASSERT_TRUE(child.Create(u"Plain", u"", WS_CHILD, Rect(0, 0, 5, 5), &parent, 3));
    EXPECT_EQ(parent.GetDlgItem(3), &child);
    // Only the parent is destroyed explicitly. The child must follow, after the parent's
    // OnDestroy, and have its own m_hWnd reset to 0.
    parent.DestroyWindow();
    EXPECT_EQ(order, (std::vector<std::string>{"parent", "child"}));
    EXPECT_EQ(child.m_hWnd, 0u);
}

}  // namespace
}  // namespace ui
