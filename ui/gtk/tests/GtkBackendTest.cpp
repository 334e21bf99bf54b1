// The GTK backend under the window framework: framework windows on a real X server with a
// window manager, the event wait, cross-thread posts, timers, the system move, the tray and a
// hosted browser.
#include "ui/gtk/GtkBackend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "base/text/Utf.h"
#include "ui/core/Dc.h"
#include "ui/core/Shell.h"
#include "ui/core/Wnd.h"
#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/TopLevelWindow.h"
#include "ui/gtk/TrayIcon.h"
#include "ui/gtk/tests/HttpServer.h"
#include "ui/gtk/tests/NotificationHost.h"
#include "ui/gtk/tests/XSession.h"

// Last: the X11 headers define macros (None, Status) that other headers use as names.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef CursorShape  // an X11 constant, and the framework's cursor type

namespace ui::gtk {
namespace {

constexpr int kWaitMs = 20000;
constexpr COLORREF kKey = RGB(255, 0, 255);
// Screenshot pixels read as 0xRRGGBB, while a COLORREF keeps red in its low byte, so the RGB(255,
// 0, 0) painted below is compared with this value.
constexpr uint32_t kRed = 0xFF0000;
constexpr UINT kTrayMessage = 0x0469;

// A window that paints itself red with keyed squares in its corners and records messages.
class KeyedWnd : public CWnd {
public:
    // Side of each keyed square in pixels; changing it and invalidating the window gives a
    // different shape.
    int corner = 20;
    std::vector<MSG> seen;
    std::function<void(CPoint)> onPress;

protected:
    BOOL OnEraseBkgnd(Dc* dc) override {
        CRect rc;
        GetClientRect(&rc);
        // The red goes down first and the squares over it, so the squares win where they overlap.
        dc->FillSolidRect(rc, RGB(255, 0, 0));
        for (CPoint at : {CPoint(0, 0), CPoint(rc.right - corner, 0), CPoint(0, rc.bottom - corner),
                          CPoint(rc.right - corner, rc.bottom - corner)})
            dc->FillSolidRect(CRect(at, CSize(corner, corner)), kKey);
        return TRUE;
    }
    // Records the kinds of message the tests wait for before passing them on, so Saw finds them
    // whatever the base class does with them.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TIMER || message == WM_COMMAND || message >= WM_USER)
            seen.push_back({0, message, wParam, lParam, 0, {}});
        return CWnd::WindowProc(message, wParam, lParam);
    }
    // Runs the test's callback while the press is still being handled, which lets a test start a
    // modal move from the place where a window would.
    void OnLButtonDown(UINT flags, CPoint point) override {
        if (onPress)
            onPress(point);
        CWnd::OnLButtonDown(flags, point);
    }

public:
    // The defaults act as wildcards, so a search for a real wParam of ~0 or a real lParam of -1
    // would match any value.
    bool Saw(UINT message, WPARAM wParam = ~WPARAM(0), LPARAM lParam = -1) const {
        for (const MSG& m : seen)
            if (m.message == message && (wParam == ~WPARAM(0) || m.wParam == wParam) &&
                (lParam == -1 || m.lParam == lParam))
                return true;
        return false;
    }
};

class BrowserHost : public CWnd {
public:
    CWnd browser;
    std::vector<std::string> completed;

protected:
    void OnDocumentComplete(UINT nID, DispatchPtr disp, const std::u16string& url) override {
        // Both the control's id and its own dispatch pointer have to match, so a completion
        // reported for another object is not counted.
        if (nID == 1002 && browser.GetWebView() && disp == browser.GetWebView()->GetDispatch())
            completed.push_back(Utf16ToUtf8(url));
    }
};

// A browser control whose presses start the window move, as the HTML windows' page strip does.
class DragStripBrowser : public CWnd {
public:
    int moves = 0;
    // Set after SendMessage has returned, so it turns true when the modal move is over and not
    // when the press arrives.
    bool returnedAfterRelease = false;
    // Read by the thread that plays the user's hand, hence atomic.
    std::atomic<bool> pressed{false};

protected:
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_LBUTTONDOWN) {
            ++moves;
            // Set before the send, because the send does not return until the button is released,
            // and the thread that releases it waits for this flag before it starts to drag.
            pressed = true;
            GetParent()->SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
            returnedAfterRelease = true;
        }
        return CWnd::PreTranslateMessage(msg);
    }
};

class DragHost : public CWnd {
public:
    DragStripBrowser browser;
    bool complete = false;
    std::vector<std::string> titles;

protected:
    void OnDocumentComplete(UINT, DispatchPtr, const std::u16string&) override { complete = true; }
    void OnTitleChange(UINT, const std::u16string& text) override {
        titles.push_back(Utf16ToUtf8(text));
    }
};

// Drags the pointer (held down already) until the window with `xid` has left `from`, then lets
// go; returns whether it moved.
bool DragUntilMoved(const std::string& xid, const std::string& from) {
    bool dragged = false;
    // At most 200 steps of 3 by 2 pixels. After each step the shell command exits with 1 while the
    // window is still reported at the old position and with 0 otherwise, so a zero status counts
    // as moved.
    for (int i = 0; i < 200 && !dragged; ++i) {
        test::RunProgram({"xdotool", "mousemove_relative", "--sync", "3", "2"});
        dragged =
            test::RunProgram({"sh", "-c",
                              "xdotool getwindowgeometry " + xid + " | grep -q 'Position: " + from +
                                  "' && exit 1 || exit 0"}) == 0;
    }
    // Released even when nothing moved, because the move in the program ends with the release.
    test::RunProgram({"xdotool", "mouseup", "1"});
    return dragged;
}

// A keyed window as the client makes its skinned windows: painted only when the model is ready
// (a timer, a message, a loaded picture), with nothing drawn before that.
class LatePaintWnd : public KeyedWnd {
public:
    bool ready = false;
    int keyedBelow = -1;  // when >= 0, every row from this one down is painted in the key

protected:
    BOOL OnEraseBkgnd(Dc* dc) override {
        // Reports the background as done while drawing nothing, which gives the tests a shown
        // window whose model has not painted yet.
        if (!ready)
            return TRUE;
        KeyedWnd::OnEraseBkgnd(dc);
        // Comes after the base class, so it covers the red body and the lower corners: with 30,
        // rows 0 to 29 keep the red strip and everything below is key colour.
        if (keyedBelow >= 0) {
            CRect rc;
            GetClientRect(&rc);
            dc->FillSolidRect(CRect(0, keyedBelow, rc.right, rc.bottom), kKey);
        }
        return TRUE;
    }
    void OnDocumentComplete(UINT, DispatchPtr, const std::u16string&) override { complete = true; }

public:
    CWnd browser;
    bool complete = false;
};

// The rectangles of the bounding shape of a top-level window on the server (the whole window
// when it is not shaped); -1 when the server does not know the window.
int ShapeRectangles(TopLevelWindow* top) {
    // A widget has no GdkWindow before it is realized, so there would be no server window to ask
    // about.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(top->Window()));
    if (!gdk)
        return -1;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    int count = 0, ordering = 0;
    // Xlib allocates the array and the caller frees it; the count is all that is used. An empty
    // shape has no rectangles, which is how a window shaped to nothing shows up.
    XRectangle* rects =
        XShapeGetRectangles(display, GDK_WINDOW_XID(gdk), ShapeBounding, &count, &ordering);
    if (rects)
        XFree(rects);
    return count;
}

// Runs each test against a private X server, window manager and session bus, with the GTK backend
// installed under the window framework. Nothing handles events in the background, so a test has to
// run the loop to make progress, mostly through Spin or through ScreenShows, which is built on it.
class GtkBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XSession::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_x.Start(800, 600));
        ASSERT_TRUE(m_x.StartWindowManager());
        ASSERT_TRUE(m_x.StartSessionBus());
        // The display and the bus have to exist before the backend is created, and the backend has
        // to be installed before a test makes its first window.
        m_backend = GtkBackend::Create(m_x.tempDir() + "/userdata");
        ASSERT_NE(m_backend, nullptr);
        ASSERT_TRUE(InstallBackend(m_backend.get()));
        m_installed = true;
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early with a skip or a failure, so the flag limits
        // this to a backend that really was installed.
        if (m_installed)
            UninstallBackend();
    }

    // Runs the framework's loop as a modal loop would, blocking in the backend's wait; a
    // safety source ends a wait that nothing else would end.
    bool Spin(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
        bool timedOut = false;
        guint safety = g_timeout_add(
            timeoutMs,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timedOut);
        while (!done() && !timedOut) {
            // The framework's queue is emptied before blocking. This may already meet the
            // condition, hence the second check: without it the wait could block although nothing
            // more is coming.
            host::PumpPending();
            if (done())
                break;
            // The due time of the next framework timer is handed over so that the wait can end in
            // time for it.
            m_backend->WaitAndDispatch(host::NextTimerDue());
        }
        // A source that fired has already removed itself, and removing it again would make GLib
        // complain. One that has not fired must go now, since it holds a pointer to a local of
        // this function.
        if (!timedOut)
            g_source_remove(safety);
        // Asked once more, so a condition met at the last moment counts despite the timeout.
        return done();
    }

    // Polls the real screen for up to 20000 / 200 = 100 rounds, running the loop for 200 ms or
    // more before each screenshot. A screenshot that fails counts as no match and the next round
    // tries again.
    bool ScreenShows(const std::function<bool(const test::Screenshot&)>& check) {
        for (int round = 0; round < kWaitMs / 200; ++round) {
            const int64_t until = m_backend->NowMs() + 200;
            // The passing of time is no event, so when the windows are idle the 1000 ms safety
            // source is what ends the wait.
            Spin([&] { return m_backend->NowMs() >= until; }, 1000);
            test::Screenshot shot;
            if (test::TakeScreenshot(m_x.tempDir(), shot) && check(shot))
                return true;
        }
        return false;
    }

    // Declared before the backend and so destroyed after it, which keeps the X session alive while
    // the backend goes away.
    test::XSession m_x;
    std::unique_ptr<GtkBackend> m_backend;
    bool m_installed = false;
};

TEST_F(GtkBackendTest, ColourKeyedWindowShowsTheDesktopAtItsCorners) {
    KeyedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(WS_EX_LAYERED, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                             CRect(CPoint(100, 120), CSize(160, 100)), nullptr, 0));
    ASSERT_TRUE(wnd.SetLayeredWindowAttributes(kKey, 0, LWA_COLORKEY));
    // The window covers x 100 to 259 and y 120 to 219. (105, 125) is 5 pixels into the top left
    // square and (254, 214) lies in the bottom right one, while x 99, x 260 and y 220 are the
    // first positions outside.
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        // Desktop (black) in each keyed corner, red between them and in the middle, exact edges.
        return s.At(105, 125) == 0 && s.At(254, 125) == 0 && s.At(105, 214) == 0 &&
               s.At(254, 214) == 0 && s.At(180, 170) == kRed && s.At(100, 170) == kRed &&
               s.At(259, 170) == kRed && s.At(180, 120) == kRed && s.At(180, 219) == kRed &&
               s.At(99, 170) == 0 && s.At(260, 170) == 0 && s.At(180, 220) == 0;
    }));
}

// The client's order: made hidden, layered and keyed after creation, shown, and painted only
// later. Until the model paints, the window keeps its whole rectangle (an empty shape would
// never be exposed, so never drawn and never shaped again); the first paint then cuts the key.
TEST_F(GtkBackendTest, ColourKeyedWindowPaintedAfterItIsShownAppearsOnScreen) {
    LatePaintWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, CRect(CPoint(100, 120), CSize(160, 100)),
                             nullptr, 0));
    wnd.ModifyStyleEx(0, WS_EX_LAYERED);
    ASSERT_TRUE(wnd.SetLayeredWindowAttributes(kKey, 0, LWA_COLORKEY));
    wnd.ShowWindow(SW_SHOW);
    TopLevelWindow* top = m_backend->FindTopLevel(wnd.m_hWnd);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(Spin([&] { return gtk_widget_get_mapped(GTK_WIDGET(top->Window())) != 0; }));
    // The model has had its chance to paint (it did not).
    for (int i = 0; i < 1000 && (host::PumpPending() || g_main_context_iteration(nullptr, FALSE));
         ++i) {
    }
    EXPECT_GT(ShapeRectangles(top), 0) << "a window not painted yet was shaped to nothing";

    // The flag repaints nothing by itself; Invalidate asks for the erase that now draws.
    wnd.ready = true;
    wnd.Invalidate();
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(105, 125) == 0 && s.At(254, 125) == 0 && s.At(105, 214) == 0 &&
               s.At(254, 214) == 0 && s.At(180, 170) == kRed && s.At(100, 170) == kRed &&
               s.At(259, 170) == kRed && s.At(180, 120) == kRed && s.At(180, 219) == kRed &&
               s.At(99, 170) == 0 && s.At(260, 170) == 0 && s.At(180, 220) == 0;
    }));
    // One rectangle would be the uncut window. With four corners gone at least three are needed: a
    // narrower top band, the full-width middle and a narrower bottom band.
    EXPECT_GT(ShapeRectangles(top), 1);  // the corners are cut

    // A later paint shapes the window again.
    wnd.corner = 40;
    wnd.Invalidate();
    // With 40-pixel squares, (130, 150) is 30 pixels in from both edges, red before and desktop
    // now. (145, 170) is at client row 50, between the upper squares that end at 39 and the lower
    // ones that start at 60, so it stays red.
    EXPECT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(130, 150) == 0 && s.At(180, 170) == kRed && s.At(145, 170) == kRed;
    }));
}

// A keyed window whose body is a web page: the page shows even where the model painted the key
// below it, with the browser added, the window keyed and shown before anything is painted.
TEST_F(GtkBackendTest, ColourKeyedWindowShowsItsBrowserPage) {
    test::HttpServer server;
    ASSERT_TRUE(server.ok());
    server.Route("/green", {200, "",
                            "<html><head><title>g</title></head>"
                            "<body style='margin:0;background:#00ff00'></body></html>"});
    LatePaintWnd wnd;
    // From client row 30 down the model paints the key colour, also beneath the browser, so a
    // shape taken from the painted pixels alone would cut the page away.
    wnd.keyedBelow = 30;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, CRect(CPoint(300, 100), CSize(200, 250)),
                             nullptr, 0));
    // On screen the page covers x 320 to 479 and y 160 to 329, since the window starts at (300,
    // 100).
    ASSERT_TRUE(wnd.browser.CreateControl(kBrowserClsid, u"", WS_CHILD | WS_VISIBLE,
                                          CRect(20, 60, 180, 230), &wnd, 1002));
    ASSERT_NE(wnd.browser.GetWebView(), nullptr);
    wnd.ModifyStyleEx(0, WS_EX_LAYERED);
    ASSERT_TRUE(wnd.SetLayeredWindowAttributes(kKey, 0, LWA_COLORKEY));
    wnd.ShowWindow(SW_SHOW);
    wnd.browser.GetWebView()->Navigate(Utf8ToUtf16(server.Url("/green")));
    ASSERT_TRUE(Spin([&] { return wnd.complete; }, 30000));
    // The page has finished loading before the model paints for the first time, so that paint has
    // to shape the window around a browser already in place.
    wnd.ready = true;
    wnd.Invalidate();
    // (325, 165) and (474, 325) are just inside opposite corners of the page. (400, 145) is client
    // row 45, between the red strip and the page, and (310, 240) and (490, 340) lie outside the
    // page in the keyed area.
    EXPECT_TRUE(ScreenShows([](const test::Screenshot& s) {
        // The painted strip at the top, the page, and the desktop where the key was painted.
        return s.At(400, 110) == kRed && s.At(400, 240) == 0x00FF00 && s.At(325, 165) == 0x00FF00 &&
               s.At(474, 325) == 0x00FF00 && s.At(400, 145) == 0 && s.At(310, 240) == 0 &&
               s.At(490, 340) == 0;
    }));

    // Moved later: the shape follows the page.
    wnd.browser.MoveWindow(CRect(20, 40, 100, 120));
    // The page now covers x 320 to 399 and y 140 to 219. (330, 145) was desktop before and shows
    // the page, and (400, 240), once inside the page, is desktop again.
    EXPECT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(330, 145) == 0x00FF00 && s.At(400, 240) == 0 && s.At(400, 110) == kRed;
    }));
}

// A translucent black window, as the client's veil is.
class VeilWnd : public CWnd {
protected:
    BOOL OnEraseBkgnd(Dc* dc) override {
        CRect rc;
        GetClientRect(&rc);
        dc->FillSolidRect(rc, RGB(0, 0, 0));
        return TRUE;
    }
};

// Where no compositor runs, a translucent window blends what lies beneath it into its own
// pixels: the model's drawing and the page of the window below, darkened as black at alpha 150
// lays over them, and the page again when it changes beneath; the desktop beyond our windows is
// black.
TEST_F(GtkBackendTest, TranslucentWindowBlendsWhatLiesBeneathItWhereNoCompositorRuns) {
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    test::HttpServer server;
    ASSERT_TRUE(server.ok());
    for (const char* colour : {"lime", "blue"})
        server.Route(
            std::string("/") + colour,
            {200, "",
             std::string("<html><body style='margin:0;background:") + colour + "'></body></html>"});
    LatePaintWnd below;
    below.ready = true;
    below.corner = 0;
    ASSERT_TRUE(below.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                               CRect(CPoint(100, 100), CSize(300, 300)), nullptr, 0));
    ASSERT_TRUE(below.browser.CreateControl(kBrowserClsid, u"", WS_CHILD | WS_VISIBLE,
                                            CRect(0, 100, 300, 300), &below, 1002));
    ASSERT_NE(below.browser.GetWebView(), nullptr);
    below.browser.GetWebView()->Navigate(Utf8ToUtf16(server.Url("/lime")));
    ASSERT_TRUE(Spin([&] { return below.complete; }, 30000));

    VeilWnd veil;
    ASSERT_TRUE(veil.CreateEx(WS_EX_LAYERED, u"Plain", u"", WS_POPUP,
                              CRect(CPoint(150, 150), CSize(300, 200)), nullptr, 0));
    ASSERT_TRUE(veil.SetLayeredWindowAttributes(0, 150, LWA_ALPHA));
    veil.ShowWindow(SW_SHOW);
    // 105 = 255 - 150: what is left of a full channel beneath.
    EXPECT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(200, 170) == 0x690000 && s.At(200, 300) == 0x006900 && s.At(430, 300) == 0 &&
               s.At(120, 170) == kRed && s.At(120, 300) == 0x00FF00;
    })) << "the veiled model pixels, the veiled page, the veiled desktop, the unveiled window";

    below.complete = false;
    below.browser.GetWebView()->Navigate(Utf8ToUtf16(server.Url("/blue")));
    ASSERT_TRUE(Spin([&] { return below.complete; }, 30000));
    EXPECT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(200, 300) == 0x000069 && s.At(200, 170) == 0x690000;
    })) << "the veil does not follow the page beneath it";
}

TEST_F(GtkBackendTest, PostsFromOtherThreadsAndTimersRunTheLoop) {
    KeyedWnd wnd;
    ASSERT_TRUE(
        wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 50, 50), nullptr, 0));
    std::thread poster([&] { EXPECT_TRUE(wnd.PostMessage(WM_USER + 0x6A, 7, 9)); });
    // Joined before the loop runs, so the message is posted before Spin first waits and must still
    // be delivered.
    poster.join();
    EXPECT_TRUE(Spin([&] { return wnd.Saw(WM_USER + 0x6A, 7, 9); }));

    // Posted after the loop is already waiting with nothing due.
    std::thread late([&] {
        // The delay gives the main thread time to block in its wait, so the post itself has to
        // wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wnd.PostMessage(WM_USER + 0x6B, 1, 2);
    });
    EXPECT_TRUE(Spin([&] { return wnd.Saw(WM_USER + 0x6B, 1, 2); }));
    late.join();

    wnd.SetTimer(10, 30);
    EXPECT_TRUE(Spin([&] {
        // Counted afresh at each check because seen keeps growing. Three timer messages for id 10
        // show that the 30 ms timer repeats.
        int fired = 0;
        for (const MSG& m : wnd.seen)
            fired += m.message == WM_TIMER && m.wParam == 10;
        return fired >= 3;
    }));
}

TEST_F(GtkBackendTest, SystemMoveReturnsAfterTheButtonIsReleased) {
    KeyedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                             CRect(CPoint(200, 200), CSize(100, 100)), nullptr, 0));
    // The press below goes to whatever the server has under the pointer, so the window has to be
    // on screen first.
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) { return s.At(250, 250) == kRed; }));
    TopLevelWindow* top = m_backend->FindTopLevel(wnd.m_hWnd);
    ASSERT_NE(top, nullptr);
    const std::string xid =
        std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(top->Window()))));

    std::atomic<bool> pressed{false}, dragged{false};
    // The move keeps the main thread busy inside the press handler, so the drag and the release
    // have to come from another thread. It waits for the press, nudges the pointer until the
    // window leaves (200, 200), and releases the button whether or not it moved.
    std::thread hand([&] {
        while (!pressed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 200 && !dragged; ++i) {
            test::RunProgram({"xdotool", "mousemove_relative", "--sync", "3", "2"});
            dragged =
                test::RunProgram({"sh", "-c",
                                  "xdotool getwindowgeometry " + xid +
                                      " | grep -q 'Position: 200,200' && exit 1 || exit 0"}) == 0;
        }
        test::RunProgram({"xdotool", "mouseup", "1"});
    });
    bool returned = false;
    CRect after;
    // Runs inside the press handler on the main thread. The flag frees the hand thread, then
    // SendMessage stays in the system move until the release. The rectangle is read straight
    // afterwards, before the loop can deliver anything more.
    wnd.onPress = [&](CPoint) {
        pressed = true;
        wnd.SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
        returned = true;
        wnd.GetWindowRect(&after);
    };
    // Presses without releasing; the release is left to the hand thread.
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", "250", "250", "mousedown", "1"}),
              0);
    bool finished = Spin([&] { return returned; }, 60000);
    // Lets the hand thread finish even if the press never arrived. Destroying a thread that is
    // still joinable ends the process, so the join comes before the assertion that may leave the
    // test.
    pressed = true;
    hand.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(dragged);
    // The model knows the new place by the time the move returns.
    EXPECT_NE(after.TopLeft(), CPoint(200, 200));
    EXPECT_EQ(after.TopLeft(), top->ScreenTopLeft());
    EXPECT_EQ(after.Size(), CSize(100, 100));
}

TEST_F(GtkBackendTest, PressOnAPageReachesTheModelAndCanMoveTheWindow) {
    test::HttpServer server;
    ASSERT_TRUE(server.ok());
    // The page changes its own title on a press, which lets the test see what the page received.
    server.Route("/page",
                 {200, "",
                  "<html><head><title>page</title></head><body style='margin:0;"
                  "height:100%' onmousedown=\"document.title='pressed'\">x</body></html>"});
    DragHost wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                             CRect(CPoint(200, 150), CSize(300, 300)), nullptr, 0));
    // The browser fills the client area, so the press lands on the page and has to reach the model
    // through the control's PreTranslateMessage.
    ASSERT_TRUE(wnd.browser.CreateControl(kBrowserClsid, u"WindowBase", WS_CHILD | WS_VISIBLE,
                                          CRect(0, 0, 300, 300), &wnd, 1324));
    wnd.browser.GetWebView()->Navigate(Utf8ToUtf16(server.Url("/page")));
    ASSERT_TRUE(Spin([&] { return wnd.complete; }, 30000));
    // Let the page draw before pressing on it.
    const int64_t settle = m_backend->NowMs() + 500;
    // The result is not needed, as this just lets the loop run for half a second.
    Spin([&] { return m_backend->NowMs() >= settle; }, 2000);
    TopLevelWindow* top = m_backend->FindTopLevel(wnd.m_hWnd);
    ASSERT_NE(top, nullptr);
    const std::string xid =
        std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(top->Window()))));

    // The user's hand: once the move runs, drag until the window follows, then let go.
    std::atomic<bool> dragged{false}, giveUp{false};
    std::thread hand([&] {
        while (!wnd.browser.pressed && !giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dragged = DragUntilMoved(xid, "200,150");
    });
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", "250", "200", "mousedown", "1"}),
              0);
    bool finished = Spin([&] { return wnd.browser.returnedAfterRelease; }, 60000);
    // Ends the hand thread's wait if no press came, so that the join below cannot hang on it.
    giveUp = true;
    hand.join();
    ASSERT_TRUE(finished);
    // One press must reach the model once, although the page receives it as well.
    EXPECT_EQ(wnd.browser.moves, 1);
    EXPECT_TRUE(dragged);
    CRect after;
    wnd.GetWindowRect(&after);
    EXPECT_NE(after.TopLeft(), CPoint(200, 150));
    EXPECT_EQ(after.TopLeft(), top->ScreenTopLeft());
    // The page saw the press too.
    EXPECT_TRUE(Spin([&] {
        return std::find(wnd.titles.begin(), wnd.titles.end(), "pressed") != wnd.titles.end();
    }));
}

// Follows a tray icon from adding to removal, with clicks, the pointer position and a menu drawn
// by the host in between. NotificationHost plays the desktop's side, and the owner window sees the
// results as ordinary messages.
TEST_F(GtkBackendTest, TrayClicksReachTheOwnerAsTheCallbackMessage) {
    test::NotificationHost host;
    ASSERT_TRUE(host.ok());
    KeyedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 0));
    NOTIFYICONDATA nid;
    nid.hWnd = wnd.m_hWnd;
    // Together with the window handle this id names the icon in later calls, and it comes back as
    // wParam of the callback message.
    nid.uID = 136;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = 136;
    std::u16string tip = u"Pinvo";
    std::copy(tip.begin(), tip.end(), nid.szTip);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    // The registration reaches the host some time after NIM_ADD has returned, so the loop has to
    // run until it shows up.
    ASSERT_TRUE(Spin([&] { return !host.Registered().empty(); }));
    TrayIcon* tray = m_backend->FindTray(wnd.m_hWnd, 136);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(host.Registered(), tray->busName());

    ASSERT_TRUE(host.CallItem("Activate"));
    EXPECT_TRUE(Spin([&] { return wnd.Saw(kTrayMessage, 136, WM_LBUTTONUP); }));
    // The menu goes where the host says the click was, while the pointer has not moved since.
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "400", "300"}), 0);
    // 900 is beyond the 800-pixel wide screen, so the pointer cannot really be there, and a match
    // below proves that GetCursorPos gives the host's coordinates.
    ASSERT_TRUE(host.CallItem("ContextMenu", 900, 10));
    EXPECT_TRUE(Spin([&] { return wnd.Saw(kTrayMessage, 136, WM_RBUTTONUP); }));
    CPoint pointer;
    ASSERT_TRUE(GetCursorPos(&pointer));
    EXPECT_EQ(pointer, CPoint(900, 10));
    // A real movement ends that override, and the true position is reported again.
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "420", "310"}), 0);
    ASSERT_TRUE(GetCursorPos(&pointer));
    EXPECT_EQ(pointer, CPoint(420, 310)) << "the real pointer, also outside our windows";

    // The host's own drawing of the menu: a choice comes back as the owner's command.
    std::vector<MenuItem> menu(2);
    menu[0] = {1011, u"开机自启动", false, true, false, true};
    menu[1] = {1009, u"退出"};
    ASSERT_TRUE(SetTrayIconMenu(wnd.m_hWnd, 136, menu));
    GVariant* path = host.ItemProperty("Menu");
    ASSERT_NE(path, nullptr);
    const std::string menuPath = g_variant_get_string(path, nullptr);
    g_variant_unref(path);
    gint32 quitId = 0;
    // Asks for the whole menu: item 0 is the root and depth -1 means all levels. The reply holds a
    // revision and the root, and the root holds an id, properties and children, so index 1 and
    // then index 2 lead to the entries. Gives true once the id of the second entry is known, and
    // false while the menu is not exported yet.
    auto laidOut = [&] {
        GVariant* layout =
            host.Call(menuPath, "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!layout)
            return false;
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        if (g_variant_n_children(children) == 2) {
            // Each child is wrapped in a variant and has to be unboxed before its id can be read.
            // Index 1 is the entry made with command 1009.
            GVariant* boxed = g_variant_get_child_value(children, 1);
            GVariant* child = g_variant_get_variant(boxed);
            g_variant_get_child(child, 0, "i", &quitId);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        // Taking a child value or unboxing a variant gives a new reference, so each one is
        // released separately.
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
        return quitId != 0;
    };
    // The menu's server exports once it has the bus: poll, letting the loop run between.
    for (int round = 0; round < kWaitMs / 100 && !laidOut(); ++round)
        Spin([] { return false; }, 100);
    ASSERT_NE(quitId, 0);
    // The click names the entry by the id read from the layout, and the owner has to receive it as
    // command 1009.
    GVariant* reply =
        host.Call(menuPath, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", quitId, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_TRUE(Spin([&] { return wnd.Saw(WM_COMMAND, 1009); }));

    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &nid));
    EXPECT_EQ(m_backend->FindTray(wnd.m_hWnd, 136), nullptr);
}

TEST_F(GtkBackendTest, EveryTopLevelWindowCarriesTheProgramIcon) {
    KeyedWnd plain, popup;
    ASSERT_TRUE(
        plain.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 50, 50), nullptr, 0));
    // The second window is owned by the first, so the icon is checked on an owned popup as well as
    // on a window of its own.
    ASSERT_TRUE(
        popup.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, CRect(60, 0, 110, 50), &plain, 0));
    for (HWND hwnd : {plain.m_hWnd, popup.m_hWnd}) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_backend->FindTopLevel(hwnd)->Window()));
        ASSERT_NE(gdk, nullptr);
        Display* display = GDK_WINDOW_XDISPLAY(gdk);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ASSERT_EQ(XGetWindowProperty(display, GDK_WINDOW_XID(gdk),
                                     XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                                     AnyPropertyType, &type, &format, &count, &after, &data),
                  Success);
        // width, height, then width * height pixels, for each size: the first is 16 x 16.
        ASSERT_GE(count, 2u + 16u * 16u);
        // Xlib returns 32-bit property items as an array of unsigned long, which is 8 bytes wide
        // on 64-bit Linux, so reading them as 32-bit integers would misplace the values.
        const auto* words = reinterpret_cast<const unsigned long*>(data);
        EXPECT_EQ(words[0], 16u);
        EXPECT_EQ(words[1], 16u);
        XFree(data);
    }
}

TEST_F(GtkBackendTest, BrowserControlShowsItsPageInsideItsWindow) {
    test::HttpServer server;
    ASSERT_TRUE(server.ok());
    server.Route("/index", {200, "", "<html><head><title>t</title></head><body>x</body></html>"});
    BrowserHost wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                             CRect(CPoint(50, 50), CSize(300, 300)), nullptr, 0));
    // The control covers client rows 30 to 299, which is where the size of 300 x 270 expected at
    // the end comes from.
    ASSERT_TRUE(wnd.browser.CreateControl(kBrowserClsid, u"", WS_CHILD | WS_VISIBLE,
                                          CRect(0, 30, 300, 300), &wnd, 1002));
    ASSERT_NE(wnd.browser.GetWebView(), nullptr);
    wnd.browser.GetWebView()->Navigate(Utf8ToUtf16(server.Url("/index")));
    ASSERT_TRUE(Spin([&] { return !wnd.completed.empty(); }, 30000));
    EXPECT_EQ(wnd.completed.front(), server.Url("/index"));

    // Narrowed to the GTK class to reach the widget and its placement, which the test needs to
    // check the result.
    auto* view = dynamic_cast<WebKitView*>(wnd.browser.GetWebView());
    ASSERT_NE(view, nullptr);
    TopLevelWindow* top = m_backend->FindTopLevel(wnd.m_hWnd);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(gtk_widget_get_toplevel(view->Widget()), GTK_WIDGET(top->Window()));
    EXPECT_TRUE(view->PlacedVisible());
    EXPECT_EQ(view->PlacedRect(), CRect(0, 30, 300, 300));

    // Hidden the classic way, by moving it to an empty rectangle: out of the window's sight,
    // at the size it had, so showing it again needs no new layout.
    wnd.browser.MoveWindow(CRect(0, 0, 0, 0));
    // The result is dropped because the next line makes the same check and reports a failure.
    Spin([&] { return !view->PlacedVisible(); }, 5000);
    EXPECT_FALSE(view->PlacedVisible());
    ASSERT_TRUE(Spin(
        [&] {
            GtkAllocation a;
            gtk_widget_get_allocation(view->Widget(), &a);
            // The view's right edge is at or left of the window's left edge, so no part of it lies
            // inside the window.
            return a.x + a.width <= 0;
        },
        5000));
    GtkAllocation parked;
    gtk_widget_get_allocation(view->Widget(), &parked);
    EXPECT_EQ(parked.width, 300);
    EXPECT_EQ(parked.height, 270);
}

// A program that shows no page (the updater prompt) starts none of the web engine's processes;
// the first cookie call opens the context, in the backend's folder.
TEST_F(GtkBackendTest, TheWebContextOpensOnlyWhenAPageOrACookieNeedsIt) {
    EXPECT_TRUE(WebSession::IsOpen()) << "a program of pages opens it at once";
    UninstallBackend();
    m_backend.reset();
    WebSession::Shutdown();
    m_backend = GtkBackend::Create(m_x.tempDir() + "/userdata", GtkBackend::WebStart::kOnFirstUse);
    ASSERT_NE(m_backend, nullptr);
    ASSERT_TRUE(InstallBackend(m_backend.get()));
    KeyedWnd plain;
    ASSERT_TRUE(plain.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                               CRect(CPoint(50, 50), CSize(120, 80)), nullptr, 0));
    Spin([] { return false; }, 300);
    EXPECT_FALSE(WebSession::IsOpen());
    std::u16string value;
    EXPECT_FALSE(m_backend->GetCookieStore()->GetCookie(u"http://127.0.0.1/", u"x", value));
    EXPECT_TRUE(WebSession::IsOpen());
    EXPECT_EQ(WebSession::DataFolder(), m_x.tempDir() + "/userdata");
}

// Takes a window through hiding, showing and minimising. After each step it checks the session's
// background flag, the cache model that goes with it, and whether the main window holds its
// rendering. The steps build on one another, so their order is part of the test.
TEST_F(GtkBackendTest, HiddenPagesHoldLessMemoryUntilAWindowShowsOne) {
    test::HttpServer server;
    ASSERT_TRUE(server.ok());
    server.Route("/index", {200, "", "<html><head><title>t</title></head><body>x</body></html>"});
    // popup is declared here but created in a later step; it has to live as long as the steps that
    // refer to it.
    BrowserHost main, popup;
    ASSERT_TRUE(main.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                              CRect(CPoint(50, 50), CSize(200, 200)), nullptr, 0));
    ASSERT_TRUE(main.browser.CreateControl(kBrowserClsid, u"", WS_CHILD | WS_VISIBLE,
                                           CRect(0, 0, 200, 200), &main, 1002));
    main.browser.GetWebView()->Navigate(Utf8ToUtf16(server.Url("/index")));
    ASSERT_TRUE(Spin([&] { return !main.completed.empty(); }, 30000));
    WebKitWebContext* context = WebSession::Context();
    EXPECT_FALSE(WebSession::Background());
    EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_WEB_BROWSER);

    struct Step {
        const char* what;
        std::function<void()> act;
        bool background;
        bool mainKeepsItsRendering;  // a hidden window gives it back
    } steps[] = {
        {"main window hidden", [&] { main.ShowWindow(SW_HIDE); }, true, false},
        {"main window shown", [&] { main.ShowWindow(SW_SHOW); }, false, true},
        {"main window minimised", [&] { main.ShowWindow(SW_MINIMIZE); }, true, true},
        {"main window restored", [&] { main.ShowWindow(SW_RESTORE); }, false, true},
        {"a second window with a page shows while the main one is hidden",
         [&] {
             // With the main window hidden first, the popup's page is what has to bring the
             // session out of the background, while the main window stays without its rendering.
             main.ShowWindow(SW_HIDE);
             ASSERT_TRUE(popup.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                                        CRect(CPoint(300, 50), CSize(100, 100)), nullptr, 0));
             ASSERT_TRUE(popup.browser.CreateControl(kBrowserClsid, u"", WS_CHILD | WS_VISIBLE,
                                                     CRect(0, 0, 100, 100), &popup, 1002));
         },
         false, false},
        {"that window goes", [&] { popup.DestroyWindow(); }, true, false},
        {"the main window comes back", [&] { main.ShowWindow(SW_SHOW); }, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Allows up to two seconds for the change; the check below then reports a value that never
        // arrived.
        Spin([&] { return WebSession::Background() == step.background; }, 2000);
        EXPECT_EQ(WebSession::Background(), step.background);
        EXPECT_EQ(
            webkit_web_context_get_cache_model(context),
            step.background ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER : WEBKIT_CACHE_MODEL_WEB_BROWSER);
        // Hiding or minimising does not destroy the window, so the lookup has to succeed after
        // those steps too.
        TopLevelWindow* top = m_backend->FindTopLevel(main.m_hWnd);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->HoldsRendering(), step.mainKeepsItsRendering);
    }
    // Shown again, the page is still there.
    main.completed.clear();
    // The list was emptied just before, so a new entry shows that this reload has completed.
    main.browser.GetWebView()->Refresh();
    EXPECT_TRUE(Spin([&] { return !main.completed.empty(); }, 30000));
}

TEST_F(GtkBackendTest, PostAfterTheNextFrameWaitsForTheWindowToPaint) {
    constexpr UINT kPainted = WM_USER + 77;
    // One window is on screen and paints frames, the other is never shown; the call has to deliver
    // for both.
    KeyedWnd shown, hidden;
    ASSERT_TRUE(
        shown.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 80, 80), nullptr, 0));
    ASSERT_TRUE(hidden.CreateEx(0, u"Plain", u"", WS_POPUP, CRect(100, 0, 180, 80), nullptr, 0));
    TopLevelWindow* top = m_backend->FindTopLevel(shown.m_hWnd);
    ASSERT_TRUE(Spin([&] { return gtk_widget_get_mapped(GTK_WIDGET(top->Window())); }));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(top->Window()));
    ASSERT_NE(clock, nullptr);
    int64_t paintedFrame = -1;
    // Keeps the number of the latest painted frame. The plus sign turns the lambda into a plain
    // function pointer, which the cast in G_CALLBACK needs.
    const gulong counter =
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, int64_t* frame) {
                             *frame = gdk_frame_clock_get_frame_counter(c);
                         }),
                         &paintedFrame);
    ASSERT_TRUE(Spin([&] { return paintedFrame >= 0; }));  // the first frame is out

    // The frame to beat: the counter has to rise above this number by the time the message has
    // arrived.
    const int64_t before = paintedFrame;
    ASSERT_TRUE(shown.PostMessageAfterNextFrame(kPainted, 7, 9));
    ASSERT_TRUE(hidden.PostMessageAfterNextFrame(kPainted, 1, 2));
    // The loop has not run since the call, so a hit here would mean that the message was delivered
    // directly.
    EXPECT_FALSE(shown.Saw(kPainted)) << "posted before any frame";
    ASSERT_TRUE(Spin([&] { return shown.Saw(kPainted) && hidden.Saw(kPainted); }));
    EXPECT_TRUE(shown.Saw(kPainted, 7, 9));
    EXPECT_GT(paintedFrame, before) << "the message came before a new frame was painted";
    EXPECT_TRUE(hidden.Saw(kPainted, 1, 2)) << "a window off screen gets it at once";
    // The handler writes to a local of this test, which goes away before the window declared above
    // it does.
    g_signal_handler_disconnect(clock, counter);
}

TEST_F(GtkBackendTest, CursorShapeFollowsTheModelOnEveryWindow) {
    KeyedWnd first;
    ASSERT_TRUE(
        first.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 50, 50), nullptr, 0));
    // Compares cursors by the X id of the one set on the canvas window; 0 stands for no cursor,
    // which is why both shapes are checked against it below.
    auto cursorOf = [&](HWND hwnd) -> unsigned long {
        GdkCursor* cursor = gdk_window_get_cursor(m_backend->FindTopLevel(hwnd)->CanvasWindow());
        return cursor ? gdk_x11_cursor_get_xcursor(cursor) : 0;
    };
    m_backend->SetCursor(CursorShape::Arrow);
    const unsigned long arrow = cursorOf(first.m_hWnd);
    m_backend->SetCursor(CursorShape::Hand);
    const unsigned long hand = cursorOf(first.m_hWnd);
    EXPECT_NE(arrow, 0u);
    EXPECT_NE(hand, 0u);
    EXPECT_NE(hand, arrow);
    // A window made while the hand shows gets it too.
    KeyedWnd second;
    ASSERT_TRUE(second.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, CRect(60, 0, 110, 50),
                                nullptr, 0));
    EXPECT_EQ(cursorOf(second.m_hWnd), hand);
    // The change has to reach windows that already exist, both the one made before the hand was
    // set and the one made after.
    m_backend->SetCursor(CursorShape::Arrow);
    EXPECT_EQ(cursorOf(first.m_hWnd), arrow);
    EXPECT_EQ(cursorOf(second.m_hWnd), arrow);
}

TEST_F(GtkBackendTest, CookieStoreIsInstalledForTheSettings) {
    // The global accessor has to hand out the backend's own store, the one the calls below go
    // through.
    ASSERT_EQ(ui::GetCookieStore(), m_backend->GetCookieStore());
    test::HttpServer server;
    const std::u16string site = Utf8ToUtf16(server.Url("/"));
    // The expiry has spaces around its equals sign and several between its parts, and the cookie
    // has to be accepted all the same.
    ASSERT_TRUE(ui::GetCookieStore()->SetCookie(site, u"coupon",
                                                u"1; expires = Sat, 01-Jan-2100   00:00:00   GMT"));
    std::u16string value;
    ASSERT_TRUE(ui::GetCookieStore()->GetCookie(site, u"coupon", value));
    // Reading gives the name together with the value, without the expiry it was set with.
    EXPECT_EQ(value, u"coupon=1");
}

// Each atk object under `root` with `role`, depth first.
void CollectByRole(AtkObject* root, AtkRole role, std::vector<AtkObject*>& out) {
    const int n = atk_object_get_n_accessible_children(root);
    for (int i = 0; i < n; ++i) {
        AtkObject* child = atk_object_ref_accessible_child(root, i);
        if (!child)
            continue;
        if (atk_object_get_role(child) == role)
            out.push_back(child);
        CollectByRole(child, role, out);
        g_object_unref(child);  // the canvas keeps its children
    }
}

// What a screen reader sees of a window the canvas draws whole: the title as the window's
// name, each shown button as a push button with its accessible name (else its text), its
// states and place, and a click action that reaches the parent as the button's click.
TEST_F(GtkBackendTest, ScreenReadersSeeTheDrawnButtonsOfAWindow) {
    KeyedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"Start on login?", WS_POPUP | WS_VISIBLE,
                             CRect(CPoint(100, 120), CSize(200, 100)), nullptr, 0));
    // Owner-drawn but the default one, which paints nothing here: no fonts are loaded
    // (fontconfig keeps what it loads until the process ends).
    struct Unpainted : CWnd {
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_PAINT) {
                CPaintDC dc(this);
                return 0;
            }
            return CWnd::WindowProc(message, wParam, lParam);
        }
    };
    Unpainted ok;
    CWnd picture, hidden, disabled, panel, inner;
    ASSERT_TRUE(ok.Create(u"Button", u"", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON,
                          CRect(10, 60, 60, 80), &wnd, 1));
    ok.SetAccessibleName(u"OK");
    ASSERT_TRUE(picture.Create(u"Button", u"PICTURENAME", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                               CRect(70, 60, 120, 80), &wnd, 2));
    picture.SetAccessibleName(u"Not now");
    ASSERT_TRUE(hidden.Create(u"Button", u"Hidden", WS_CHILD | BS_OWNERDRAW,
                              CRect(130, 60, 190, 80), &wnd, 3));
    ASSERT_TRUE(disabled.Create(u"Button", u"Later",
                                WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_OWNERDRAW,
                                CRect(130, 10, 190, 30), &wnd, 4));
    // A button inside a child window: placed within the window, not within its parent.
    ASSERT_TRUE(panel.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, CRect(5, 5, 65, 45), &wnd, 5));
    ASSERT_TRUE(inner.Create(u"Button", u"Close", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                             CRect(40, 2, 56, 18), &panel, 6));
    // Texts are read as labels; an icon's static, with no text, is nothing to read.
    CWnd question, icon;
    ASSERT_TRUE(question.Create(u"Static", u"Start when you log in?", WS_CHILD | WS_VISIBLE,
                                CRect(70, 10, 120, 30), &wnd, 7));
    ASSERT_TRUE(
        icon.Create(u"Static", u"", WS_CHILD | WS_VISIBLE | SS_ICON, CRect(5, 50, 9, 54), &wnd, 8));
    // What the window's picture says, which screen readers cannot read from its pixels.
    wnd.SetAccessibleDescription(u"Pinvo can start when you log in.");
    picture.SetAccessibleDescription(u"Asks again next time");
    picture.SetFocus();
    TopLevelWindow* top = m_backend->FindTopLevel(wnd.m_hWnd);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(Spin([&] { return gtk_widget_get_mapped(GTK_WIDGET(top->Window())) != 0; }));

    AtkObject* window = gtk_widget_get_accessible(GTK_WIDGET(top->Window()));
    EXPECT_STREQ(atk_object_get_name(window), "Start on login?");
    EXPECT_STREQ(atk_object_get_description(window), "Pinvo can start when you log in.");
    std::vector<AtkObject*> buttons;
    CollectByRole(window, ATK_ROLE_PUSH_BUTTON, buttons);
    struct Expected {
        const char* name;
        CRect rect;  // window coordinates
        bool sensitive, focused, isDefault;
    };
    const std::vector<Expected> expected = {
        {"OK", CRect(10, 60, 60, 80), true, false, true},
        {"Not now", CRect(70, 60, 120, 80), true, true, false},
        {"Later", CRect(130, 10, 190, 30), false, false, false},
        {"Close", CRect(45, 7, 61, 23), true, false, false},
    };
    ASSERT_EQ(buttons.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        AtkObject* found = nullptr;
        for (AtkObject* b : buttons)
            if (std::string(atk_object_get_name(b)) == e.name)
                found = b;
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(atk_object_get_description(found),
                     e.name == std::string("Not now") ? "Asks again next time" : "");
        AtkStateSet* states = atk_object_ref_state_set(found);
        EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_SHOWING));
        EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_SENSITIVE) != 0, e.sensitive);
        EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_FOCUSED) != 0, e.focused);
        EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_DEFAULT) != 0, e.isDefault);
        g_object_unref(states);
        gint x = 0, y = 0, w = 0, h = 0;
        atk_component_get_extents(ATK_COMPONENT(found), &x, &y, &w, &h, ATK_XY_WINDOW);
        EXPECT_EQ(CRect(CPoint(x, y), CSize(w, h)), e.rect);
        atk_component_get_extents(ATK_COMPONENT(found), &x, &y, &w, &h, ATK_XY_SCREEN);
        EXPECT_EQ(CPoint(x, y), CPoint(e.rect.left + 100, e.rect.top + 120));
        ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(found)), 1);
        EXPECT_STREQ(atk_action_get_name(ATK_ACTION(found), 0), "click");
        // Only a button that can be pressed is.
        EXPECT_EQ(atk_action_do_action(ATK_ACTION(found), 0) != 0, e.sensitive);
    }
    std::vector<AtkObject*> labels;
    CollectByRole(window, ATK_ROLE_LABEL, labels);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_STREQ(atk_object_get_name(labels[0]), "Start when you log in?");
    EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(labels[0])), 0);
    AtkStateSet* labelStates = atk_object_ref_state_set(labels[0]);
    EXPECT_TRUE(atk_state_set_contains_state(labelStates, ATK_STATE_SHOWING));
    EXPECT_FALSE(atk_state_set_contains_state(labelStates, ATK_STATE_FOCUSABLE));
    g_object_unref(labelStates);

    ASSERT_TRUE(Spin([&] { return wnd.Saw(WM_COMMAND, MAKEWPARAM(2, BN_CLICKED)); }));
    EXPECT_TRUE(wnd.Saw(WM_COMMAND, MAKEWPARAM(1, BN_CLICKED)));
    EXPECT_FALSE(wnd.Saw(WM_COMMAND, MAKEWPARAM(4, BN_CLICKED)));
    EXPECT_FALSE(wnd.Saw(WM_COMMAND, MAKEWPARAM(3, BN_CLICKED)));

    // A button shown later appears; one that goes is gone.
    hidden.ShowWindow(SW_SHOW);
    ok.DestroyWindow();
    buttons.clear();
    CollectByRole(window, ATK_ROLE_PUSH_BUTTON, buttons);
    std::vector<std::string> names;
    for (AtkObject* b : buttons)
        names.push_back(atk_object_get_name(b));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Close", "Hidden", "Later", "Not now"}));
}

// What a screen reader hears of the drawn buttons, in order: the ATK signals of the canvas and
// its buttons (the ones the desktop's accessibility bridge forwards), one line each.
class AtkEventLog {
public:
    AtkEventLog() {
        for (const char* signal : {"state-change", "children-changed", "property-change"})
            m_hooks.push_back({g_signal_lookup(signal, ATK_TYPE_OBJECT),
                               g_signal_add_emission_hook(g_signal_lookup(signal, ATK_TYPE_OBJECT),
                                                          0, Hook, this, nullptr)});
    }
    ~AtkEventLog() {
        for (auto [signal, hook] : m_hooks)
            g_signal_remove_emission_hook(signal, hook);
    }
    std::vector<std::string> Take() { return std::exchange(m_lines, {}); }
    size_t Size() const { return m_lines.size(); }

private:
    static std::string NameOf(AtkObject* object) {
        const char* name = object ? atk_object_get_name(object) : nullptr;
        return name ? name : "";
    }
    static gboolean Hook(GSignalInvocationHint* hint, guint n, const GValue* values,
                         gpointer data) {
        auto* self = static_cast<AtkEventLog*>(data);
        GObject* object = G_OBJECT(g_value_get_object(&values[0]));
        const std::string type = G_OBJECT_TYPE_NAME(object);
        const std::string signal = g_signal_name(hint->signal_id);
        const std::string detail = hint->detail ? g_quark_to_string(hint->detail) : "";
        std::string line;
        // The canvas's own states are the toolkit's (focus, showing): not what is tested here.
        if (signal == "state-change" && n >= 3 && type == "ZelvoControlAccessible") {
            line = NameOf(ATK_OBJECT(object)) + " " + detail + "=" +
                   (g_value_get_boolean(&values[2]) ? "1" : "0");
        } else if (signal == "children-changed" && n >= 3 && type == "ZelvoCanvasAccessible") {
            AtkObject* child = ATK_OBJECT(g_value_get_pointer(&values[2]));
            line =
                detail + " " + std::to_string(g_value_get_uint(&values[1])) + " " + NameOf(child);
        } else if (signal == "property-change" && detail == "accessible-name" &&
                   type == "ZelvoControlAccessible") {
            line = "name " + NameOf(ATK_OBJECT(object));
        }
        if (!line.empty())
            self->m_lines.push_back(line);
        return TRUE;
    }
    std::vector<std::pair<guint, gulong>> m_hooks;
    std::vector<std::string> m_lines;
};

// Each change of the drawn buttons is told as it happens: the focus moving (lost before
// gained), a button shown or hidden (added and removed at its index), renamed, disabled.
TEST_F(GtkBackendTest, ScreenReadersHearTheDrawnButtonsChange) {
    KeyedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"Start on login?", WS_POPUP | WS_VISIBLE,
                             CRect(CPoint(100, 120), CSize(200, 100)), nullptr, 0));
    CWnd status, yes, no, later;
    ASSERT_TRUE(
        status.Create(u"Static", u"Ready", WS_CHILD | WS_VISIBLE, CRect(10, 10, 190, 30), &wnd, 4));
    ASSERT_TRUE(yes.Create(u"Button", u"YES", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                           CRect(10, 60, 60, 80), &wnd, 1));
    ASSERT_TRUE(no.Create(u"Button", u"NO", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                          CRect(70, 60, 120, 80), &wnd, 2));
    ASSERT_TRUE(later.Create(u"Button", u"Later", WS_CHILD | BS_OWNERDRAW, CRect(130, 60, 190, 80),
                             &wnd, 3));
    yes.SetAccessibleName(u"Yes");
    no.SetAccessibleName(u"No");
    yes.SetFocus();
    TopLevelWindow* top = m_backend->FindTopLevel(wnd.m_hWnd);
    ASSERT_NE(top, nullptr);
    // The window manager's activation tells of the focused button too: over before listening.
    ASSERT_TRUE(Spin([&] { return gtk_window_is_active(top->Window()) != 0; }));
    Spin([] { return false; }, 100);
    AtkEventLog log;
    // A screen reader looks at the window: what it finds then is not news.
    std::vector<AtkObject*> buttons;
    CollectByRole(gtk_widget_get_accessible(GTK_WIDGET(top->Window())), ATK_ROLE_PUSH_BUTTON,
                  buttons);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(log.Take(), std::vector<std::string>{});

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> heard;
    };
    const std::vector<Step> steps = {
        {"focus moves", [&] { no.SetFocus(); }, {"Yes focused=0", "No focused=1"}},
        {"focus moves back", [&] { yes.SetFocus(); }, {"No focused=0", "Yes focused=1"}},
        // First in Tab's order: made last.
        {"shown", [&] { later.ShowWindow(SW_SHOW); }, {"add 0 Later"}},
        {"renamed", [&] { yes.SetAccessibleName(u"Start on login"); }, {"name Start on login"}},
        {"a text changed", [&] { status.SetWindowText(u"Offline"); }, {"name Offline"}},
        {"disabled", [&] { later.EnableWindow(FALSE); }, {"Later enabled=0", "Later sensitive=0"}},
        // Removed at its index (its name went with it); focus on it is focus on nothing shown.
        {"hidden", [&] { no.ShowWindow(SW_HIDE); }, {"remove 1 "}},
        {"focus to a hidden button", [&] { no.SetFocus(); }, {"Start on login focused=0"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ASSERT_TRUE(Spin([&] { return log.Size() >= step.heard.size(); }, 5000));
        // Anything more would have come in the same idle turn.
        Spin([] { return false; }, 50);
        EXPECT_EQ(log.Take(), step.heard);
    }
}

}  // namespace
}  // namespace ui::gtk
