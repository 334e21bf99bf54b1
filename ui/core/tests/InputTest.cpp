/*
 * Drives the headless pointer and checks what windows and controls make of it: leave and hover
 * notices, button clicks, cursor choice, system moves and tool tips. Pointer calls use screen
 * coordinates, and the backend picks the window under the point or the one holding the capture.
 * Windows then react through their handlers or through PreTranslateMessage, which also lets a
 * parent or a child step in early. The results are read from the recorded events and from the
 * backend's own state.
 */
#include <gtest/gtest.h>

#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::Event;
using test::RecordingWnd;
using test::Rect;

// A child that asks for a leave notification on every move, as the skinned buttons do.
class Tracker : public RecordingWnd {
public:
    // True while a leave request is pending. A request is used up by its notice, so the flag is
    // cleared in OnMouseLeave and the next move asks again.
    BOOL tracking = FALSE;
    void OnMouseMove(UINT flags, CPoint pt) override {
        RecordingWnd::OnMouseMove(flags, pt);
        if (!tracking) {
            TRACKMOUSEEVENT tme;
            tme.dwFlags = TME_LEAVE;
            tme.hwndTrack = m_hWnd;
            // Stores the call's result, so a refused request leaves the flag false and is retried
            // on the next move.
            tracking = TrackMouseEvent(&tme);
        }
    }
    void OnMouseLeave() override {
        RecordingWnd::OnMouseLeave();
        tracking = FALSE;
    }
};

TEST(Input, MouseLeaveArrivesOnceWhenThePointerLeavesATrackedWindow) {
    ScopedHeadless ui;
    RecordingWnd top;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr, 0));
    Tracker a, b;
    ASSERT_TRUE(a.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(10, 10, 50, 50), &top, 1));
    ASSERT_TRUE(b.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(100, 10, 50, 50), &top, 2));
    // The first tracker covers 10 to 60 both ways, so both moves stay inside it and must not
    // produce a leave.
    ui.backend.MoveTo(CPoint(20, 20));
    ui.backend.MoveTo(CPoint(30, 30));
    EXPECT_EQ(a.Count("move"), 2);
    EXPECT_EQ(a.Count("leave"), 0);
    // Straight onto the neighbour: the first hears that the pointer left.
    ui.backend.MoveTo(CPoint(110, 20));
    EXPECT_EQ(a.Count("leave"), 1);
    EXPECT_EQ(b.Count("move"), 1);
    ui.backend.PointerLeaves();
    EXPECT_EQ(b.Count("leave"), 1);
    EXPECT_EQ(a.Count("leave"), 1);
    // Asking while the pointer is elsewhere gets the leave at once.
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = a.m_hWnd;
    EXPECT_TRUE(TrackMouseEvent(&tme));
    // The leave is queued rather than delivered within TrackMouseEvent, so the pump has to run
    // before it is counted. This request bypasses the tracker's flag.
    ui.backend.RunPending();
    EXPECT_EQ(a.Count("leave"), 2);
}

TEST(Input, TheLeaveNotificationPassesPreTranslateBeforeItsHandler) {
    ScopedHeadless ui;
    RecordingWnd top;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr, 0));
    Tracker a;
    ASSERT_TRUE(a.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(10, 10, 50, 50), &top, 1));
    ui.backend.MoveTo(CPoint(20, 20));
    a.events.clear();
    ui.backend.MoveTo(CPoint(150, 80));
    std::vector<std::string> order;
    // The argument of a "pre" event is the message number. Adding it to the text proves that the
    // filter saw the leave message itself and not some other message.
    for (const Event& e : a.events)
        order.push_back(e.what == "pre" ? "pre:" + std::to_string(e.a) : e.what);
    EXPECT_EQ(order, (std::vector<std::string>{"pre:" + std::to_string(WM_MOUSELEAVE), "leave"}));
}

TEST(Input, HoverIsReportedAfterThePointerRests) {
    ScopedHeadless ui;
    RecordingWnd top;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    ui.backend.MoveTo(CPoint(5, 5));
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_HOVER | TME_LEAVE;
    tme.hwndTrack = top.m_hWnd;
    // The pointer must rest for 1 ms, so advancing the clock by 1 is enough to fire the hover. The
    // further 1000 ms show that one request yields one notice, however long the rest lasts.
    tme.dwHoverTime = 1;
    ASSERT_TRUE(TrackMouseEvent(&tme));
    top.seen.clear();
    ui.backend.Advance(1);
    EXPECT_EQ(std::count(top.seen.begin(), top.seen.end(), WM_MOUSEHOVER), 1);
    ui.backend.Advance(1000);
    EXPECT_EQ(std::count(top.seen.begin(), top.seen.end(), WM_MOUSEHOVER), 1) << "once per request";
}

TEST(Input, AButtonClicksOnlyWhenReleasedOverIt) {
    ScopedHeadless ui;
    RecordingWnd top;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr, 0));
    CButton button;
    ASSERT_TRUE(button.Create(u"Go", WS_CHILD | WS_VISIBLE, Rect(10, 10, 40, 20), &top, 1005));
    // Pressing gives the button the capture, so it still hears the move and the release at (150,
    // 80), far outside its 10 to 50 by 10 to 30 area. That is how it can cancel the click and let
    // go of the capture.
    ui.backend.LeftDown(CPoint(20, 20));
    EXPECT_EQ(CWnd::GetCapture(), &button);
    EXPECT_TRUE(button.IsPushed());
    ui.backend.MoveTo(CPoint(150, 80));
    EXPECT_FALSE(button.IsPushed()) << "pushed only while the pointer is over it";
    ui.backend.LeftUp(CPoint(150, 80));
    EXPECT_FALSE(top.Has("command"));
    EXPECT_EQ(CWnd::GetCapture(), nullptr);

    ui.backend.Click(CPoint(20, 20));
    ASSERT_EQ(top.Count("command"), 1);
    for (const Event& e : top.events)
        if (e.what == "command") {
            // A click reaches the parent as one command message: the control's number in the low
            // word, the notification code in the high word and the button's handle in the second
            // argument.
            EXPECT_EQ(LOWORD(e.a), 1005);
            EXPECT_EQ(HIWORD(e.a), BN_CLICKED);
            EXPECT_EQ(static_cast<HWND>(e.b), button.m_hWnd);
        }
    button.EnableWindow(FALSE);
    ui.backend.Click(CPoint(20, 20));
    // The count is cumulative: it stays at the 1 from the earlier click.
    EXPECT_EQ(top.Count("command"), 1) << "a disabled button does not click";
}

TEST(Input, TheParentChoosesTheCursorOverItsControls) {
    ScopedHeadless ui;
    struct Main : RecordingWnd {
        // The parent is asked with the window under the pointer, which may be null, so the pointer
        // is tested before its number is read. Returning TRUE says that the cursor has been set.
        BOOL OnSetCursor(CWnd* wnd, UINT, UINT) override {
            SetCursor(
                LoadCursor(nullptr, wnd && wnd->GetDlgCtrlID() == 1005 ? IDC_HAND : IDC_ARROW));
            return TRUE;
        }
    } top;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr, 0));
    CButton retry, other;
    ASSERT_TRUE(retry.Create(u"", WS_CHILD | WS_VISIBLE, Rect(10, 10, 40, 20), &top, 1005));
    ASSERT_TRUE(other.Create(u"", WS_CHILD | WS_VISIBLE, Rect(100, 10, 40, 20), &top, 1003));
    ui.backend.MoveTo(CPoint(20, 20));
    EXPECT_EQ(ui.backend.Cursor(), CursorShape::Hand);
    EXPECT_EQ(GetCursor(), IDC_HAND);
    ui.backend.MoveTo(CPoint(110, 20));
    EXPECT_EQ(ui.backend.Cursor(), CursorShape::Arrow);
    // Going back to the hand first makes the next check meaningful; otherwise the arrow could
    // simply be left over from the other button.
    ui.backend.MoveTo(CPoint(20, 20));
    ui.backend.MoveTo(CPoint(190, 90));
    EXPECT_EQ(ui.backend.Cursor(), CursorShape::Arrow);
}

TEST(Input, TheSystemMoveReturnsAfterTheDragAndTheWindowSeesOneRelease) {
    ScopedHeadless ui;
    struct Draggable : RecordingWnd {
        void OnLButtonDown(UINT flags, CPoint pt) override {
            RecordingWnd::OnLButtonDown(flags, pt);
            // This call blocks until the drag is over, and the move loop consumes the real button
            // release. The handler therefore posts a release of its own, and the window sees
            // exactly one.
            SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
            PostMessage(WM_LBUTTONUP, 0, pt.ToLParam());
        }
    } wnd;
    ASSERT_TRUE(
        wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(100, 100, 50, 50), nullptr, 0));
    wnd.events.clear();
    ui.backend.Drag(CPoint(110, 120), CPoint(160, 140));
    CRect r;
    wnd.GetWindowRect(&r);
    // The drag covers (160 - 110, 140 - 120) = (50, 20), which moves the origin from (100, 100) to
    // (150, 120) and keeps the size.
    EXPECT_EQ(r, Rect(150, 120, 50, 50));
    ASSERT_EQ(ui.backend.SystemMoves().size(), 1u);
    EXPECT_EQ(ui.backend.SystemMoves()[0].hwnd, wnd.m_hWnd);
    EXPECT_EQ(wnd.Count("lup"), 1);
    for (const Event& e : wnd.events) {
        if (e.what == "lup") {
            // The posted release carries the point of the press in client coordinates, (110 - 100,
            // 120 - 100), not the place where the drag ended.
            EXPECT_EQ(CPoint::FromLParam(e.b), CPoint(10, 20));
        }
    }
    EXPECT_TRUE(wnd.Has("moved"));
    EXPECT_EQ(ui.backend.Presented(wnd.m_hWnd)->rect, Rect(150, 120, 50, 50));
}

TEST(Input, AControlCanTurnAPressIntoAMoveOfItsParent) {
    // A press in a strip of a child starts the parent's move; the parent then gets the release.
    struct Strip : CWnd {
        CPoint seenAt;
        BOOL PreTranslateMessage(MSG* msg) override {
            if (msg->message != WM_LBUTTONDOWN)
                return FALSE;
            // The screen position is saved first because ScreenToClient changes its point in
            // place.
            seenAt = msg->pt;
            CPoint pt = msg->pt;
            ScreenToClient(&pt);
            // Only the top 30 pixels of the child start a move. Returning FALSE on each path lets
            // the press continue to its normal handler.
            if (pt.y >= 30)
                return FALSE;
            GetParent()->SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
            GetParent()->PostMessage(WM_LBUTTONUP, 0, pt.ToLParam());
            return FALSE;
        }
    };
    ScopedHeadless ui;
    RecordingWnd top;
    ASSERT_TRUE(top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(200, 200, 300, 300),
                             nullptr, 0));
    Strip strip;
    ASSERT_TRUE(
        strip.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(0, 10, 300, 290), &top, 1324));
    top.events.clear();
    // The child starts at (200, 210) on screen, so the press at (250, 215) is (50, 5) in its
    // client area and falls within the strip. The drag by (-100, -100) takes the parent to (100,
    // 100).
    ui.backend.Drag(CPoint(250, 215), CPoint(150, 115));
    EXPECT_EQ(strip.seenAt, CPoint(250, 215));
    CRect r;
    top.GetWindowRect(&r);
    EXPECT_EQ(r, Rect(100, 100, 300, 300));
    EXPECT_EQ(top.Count("lup"), 1);
    for (const Event& e : top.events) {
        if (e.what == "lup") {
            EXPECT_EQ(CPoint::FromLParam(e.b), CPoint(50, 5));
        }
    }
    // Below the strip the press is an ordinary one.
    ui.backend.Click(CPoint(150, 200));
    // After the move the child's top is at 110, so this press is at y = 90 in the child, below the
    // strip. The count of moves stays at the one from the drag.
    EXPECT_EQ(ui.backend.SystemMoves().size(), 1u);
}

TEST(Input, ToolTipsFollowThePointerOverTheirControls) {
    ScopedHeadless ui;
    struct Main : RecordingWnd {
        CToolTipCtrl tips;
        BOOL PreTranslateMessage(MSG* msg) override {
            // The tip control has no pointer input of its own here: it learns of moves from the
            // messages relayed to it. The relay comes before the base call, so it also happens for
            // a message that the base swallows.
            tips.RelayEvent(msg);
            return RecordingWnd::PreTranslateMessage(msg);
        }
    } top;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr, 0));
    CButton min, close;
    ASSERT_TRUE(min.Create(u"", WS_CHILD | WS_VISIBLE, Rect(10, 10, 20, 20), &top, 1003));
    ASSERT_TRUE(close.Create(u"", WS_CHILD | WS_VISIBLE, Rect(40, 10, 20, 20), &top, 1004));
    ASSERT_TRUE(top.tips.Create(&top));
    top.tips.Activate(TRUE);
    ASSERT_TRUE(top.tips.AddTool(&min, u"最小化"));
    ASSERT_TRUE(top.tips.AddTool(&close, u"关闭"));
    EXPECT_EQ(top.tips.GetToolText(&close), u"关闭");
    // The walk reaches the parent's PreTranslateMessage for messages aimed at its controls.
    ui.backend.MoveTo(CPoint(15, 15));
    EXPECT_EQ(ui.backend.ToolTipText(), u"最小化");
    EXPECT_EQ(ui.backend.ToolTipTool(), min.m_hWnd);
    // Moving directly from one control to the next must replace both text and tool. The last move,
    // to a point over neither button, must clear the text.
    ui.backend.MoveTo(CPoint(45, 15));
    EXPECT_EQ(ui.backend.ToolTipText(), u"关闭");
    ui.backend.MoveTo(CPoint(150, 80));
    EXPECT_TRUE(ui.backend.ToolTipText().empty());
}

}  // namespace
}  // namespace ui
