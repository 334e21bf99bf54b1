// Top-level windows on a real X server with a window manager: place, shape, input, move.
#include "ui/gtk/TopLevelWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "ui/gtk/DesktopServices.h"
#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/tests/XSession.h"

// Last: the X11 headers define macros (None, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace ui::gtk {
namespace {

constexpr int kWaitMs = 20000;
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;

// A window painted in one colour with square corners of `corner` pixels cut away by the key.
class PaintedSink : public TopLevelSink {
public:
    uint32_t color = kRed;
    int corner = 0;
    CRect hole;  // cut away by the key too
    CSize size{120, 90};
    std::vector<std::pair<UINT, CPoint>> mouse;
    std::vector<CPoint> moves;
    int closeRequests = 0;
    std::function<void(UINT, CPoint)> onMouse;

    bool Render(Image& out, const CRect& area) override {
        out.width = area.Width();
        out.height = area.Height();
        out.pixels.resize(static_cast<size_t>(out.width) * out.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.pixels[y * out.width + x] = Pixel(area.left + x, area.top + y);
        return true;
    }
    uint32_t Pixel(int x, int y) const {
        bool left = x < corner, right = x >= size.cx - corner;
        bool top = y < corner, bottom = y >= size.cy - corner;
        if (((left || right) && (top || bottom)) || hole.PtInRect(CPoint(x, y)))
            return 0x00FF00FF;
        return 0xFF000000u | color;
    }
    void Mouse(UINT message, CPoint pt, UINT) override {
        mouse.push_back({message, pt});
        if (onMouse)
            onMouse(message, pt);
    }
    void MouseLeft() override {}
    void Key(UINT, UINT) override {}
    void Moved(CPoint topLeft) override { moves.push_back(topLeft); }
    void CloseRequested() override { ++closeRequests; }
    void MinimizedByDesktop(bool) override {}
    void Activated() override {}

    bool Saw(UINT message) const { return At(message) != nullptr; }
    const CPoint* At(UINT message) const {
        for (const auto& m : mouse)
            if (m.first == message)
                return &m.second;
        return nullptr;
    }
};

TopLevelState StateAt(HWND hwnd, CRect rect, bool keyed) {
    TopLevelState s;
    s.hwnd = hwnd;
    s.rect = rect;
    s.visible = true;
    s.style = WS_POPUP;
    if (keyed) {
        s.exStyle = WS_EX_LAYERED;
        s.layered = true;
        s.layeredFlags = LWA_COLORKEY;
        s.colorKey = RGB(255, 0, 255);
    }
    return s;
}

// A plain green 400 x 300 window at (50, 50), which catches what passes through the keyed
// pixels of a red 120 x 90 one at (100, 100) with `corner` pixels keyed out at each corner;
// that one is topmost, so the click that raises the window below does not cover it.
struct KeyedOverPlain {
    PaintedSink below;
    PaintedSink keyed;
    std::unique_ptr<TopLevelWindow> back;
    std::unique_ptr<TopLevelWindow> front;

    explicit KeyedOverPlain(int corner) {
        below.color = kGreen;
        below.size = CSize(400, 300);
        back = std::make_unique<TopLevelWindow>(
            &below, StateAt(1, CRect(CPoint(50, 50), CSize(400, 300)), false));
        keyed.corner = corner;
        TopLevelState frontState = StateAt(2, CRect(CPoint(100, 100), CSize(120, 90)), true);
        frontState.topmost = true;
        front = std::make_unique<TopLevelWindow>(&keyed, frontState);
    }
};

class TopLevelWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XSession::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_x.Start());
        ASSERT_TRUE(m_x.StartWindowManager());
        ASSERT_TRUE(StartGtk());
    }

    // Lets the window system work a while between screenshots (each one stalls the server).
    bool ScreenShows(const std::function<bool(const test::Screenshot&)>& check) {
        for (int round = 0; round < kWaitMs / 200; ++round) {
            IterateUntil([] { return false; }, 200);
            test::Screenshot shot;
            if (test::TakeScreenshot(m_x.tempDir(), shot) && check(shot))
                return true;
        }
        return false;
    }

    static std::string Xid(TopLevelWindow& w) {
        return std::to_string(
            gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w.Window()))));
    }

    test::XSession m_x;
};

TEST_F(TopLevelWindowTest, LandsAtItsExactScreenRectangle) {
    PaintedSink sink;
    TopLevelWindow window(&sink, StateAt(1, CRect(CPoint(137, 83), CSize(120, 90)), false));
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(137, 83) == kRed && s.At(256, 172) == kRed && s.At(136, 83) == 0 &&
               s.At(137, 82) == 0 && s.At(257, 172) == 0 && s.At(256, 173) == 0;
    }));
    EXPECT_EQ(window.ScreenTopLeft(), CPoint(137, 83));

    // A move and a resize by the model land exactly too, without a move reported back.
    TopLevelState moved = StateAt(1, CRect(CPoint(300, 250), CSize(60, 40)), false);
    sink.size = CSize(60, 40);
    sink.color = kGreen;
    window.Update(moved, kChangeRect);
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(300, 250) == kGreen && s.At(359, 289) == kGreen && s.At(299, 250) == 0 &&
               s.At(360, 289) == 0 && s.At(359, 290) == 0 && s.At(137, 83) == 0;
    }));
    EXPECT_TRUE(sink.moves.empty());
}

TEST_F(TopLevelWindowTest, KeyedCornersShowTheDesktopAndLetClicksThrough) {
    KeyedOverPlain windows(20);
    PaintedSink& below = windows.below;
    PaintedSink& keyed = windows.keyed;
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        // Corners: the window below (green); middle and edges between the corners: red.
        return s.At(105, 105) == kGreen && s.At(214, 105) == kGreen && s.At(105, 184) == kGreen &&
               s.At(214, 184) == kGreen && s.At(160, 145) == kRed && s.At(125, 100) == kRed &&
               s.At(100, 125) == kRed;
    }));

    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", "105", "105", "click", "1"}), 0);
    EXPECT_TRUE(IterateUntil([&] { return below.Saw(WM_LBUTTONUP); }, kWaitMs));
    ASSERT_TRUE(below.Saw(WM_LBUTTONDOWN));
    EXPECT_EQ(*below.At(WM_LBUTTONDOWN), CPoint(55, 55));
    EXPECT_FALSE(keyed.Saw(WM_LBUTTONDOWN));
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", "160", "145", "click", "1"}), 0);
    EXPECT_TRUE(IterateUntil([&] { return keyed.Saw(WM_LBUTTONUP); }, kWaitMs));
    ASSERT_TRUE(keyed.Saw(WM_LBUTTONDOWN));
    EXPECT_EQ(*keyed.At(WM_LBUTTONDOWN), CPoint(60, 45));
    EXPECT_EQ(*keyed.At(WM_LBUTTONUP), CPoint(60, 45));
    EXPECT_FALSE(keyed.Saw(WM_LBUTTONDBLCLK));
}

TEST_F(TopLevelWindowTest, AChangeWithinAnAreaRedrawsAndReshapesThatArea) {
    KeyedOverPlain windows(0);
    PaintedSink& below = windows.below;
    PaintedSink& keyed = windows.keyed;
    TopLevelWindow& front = *windows.front;
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(160, 145) == kRed && s.At(105, 105) == kRed;
    }));

    // A hole keyed out of the middle: the window below shows through it and takes its clicks.
    keyed.hole = CRect(50, 35, 70, 55);
    front.Invalidate(keyed.hole);
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(160, 145) == kGreen && s.At(150, 135) == kGreen && s.At(149, 145) == kRed &&
               s.At(170, 145) == kRed && s.At(105, 105) == kRed;
    }));
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", "160", "145", "click", "1"}), 0);
    EXPECT_TRUE(IterateUntil([&] { return below.Saw(WM_LBUTTONUP); }, kWaitMs));
    EXPECT_FALSE(keyed.Saw(WM_LBUTTONDOWN));

    // Filled again in another colour, told for the hole alone: the hole shows it and takes
    // the clicks again, and the rest of the window keeps what it showed.
    keyed.hole = CRect();
    keyed.color = 0x0000FF;
    front.Invalidate(CRect(50, 35, 70, 55));
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) {
        return s.At(160, 145) == 0x0000FF && s.At(150, 135) == 0x0000FF && s.At(149, 145) == kRed &&
               s.At(105, 105) == kRed;
    }));
    // Elsewhere in the hole: the server picks the window under the pointer when it moves.
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", "162", "147", "click", "1"}), 0);
    EXPECT_TRUE(IterateUntil([&] { return keyed.Saw(WM_LBUTTONUP); }, kWaitMs));
    ASSERT_TRUE(keyed.Saw(WM_LBUTTONDOWN));
    EXPECT_EQ(*keyed.At(WM_LBUTTONDOWN), CPoint(62, 47));
}

TEST_F(TopLevelWindowTest, HiddenWindowLeavesTheScreenAndComesBack) {
    PaintedSink sink;
    TopLevelState state = StateAt(1, CRect(CPoint(10, 10), CSize(120, 90)), false);
    TopLevelWindow window(&sink, state);
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) { return s.At(60, 50) == kRed; }));
    state.visible = false;
    window.Update(state, kChangeVisible);
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) { return s.At(60, 50) == 0; }));
    state.visible = true;
    window.Update(state, kChangeVisible);
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) { return s.At(60, 50) == kRed; }));
}

TEST_F(TopLevelWindowTest, InteractiveMoveReturnsAfterReleaseWithTheNewPlace) {
    PaintedSink sink;
    TopLevelWindow window(&sink, StateAt(1, CRect(CPoint(200, 200), CSize(100, 100)), false));
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) { return s.At(250, 250) == kRed; }));
    const std::string xid = Xid(window);

    // The user's hand: once the move runs, drag until the window follows, then let go.
    std::atomic<bool> pressed{false}, dragged{false};
    std::thread hand([&] {
        while (!pressed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 200 && !dragged; ++i) {
            test::RunProgram({"xdotool", "mousemove_relative", "--sync", "3", "2"});
            dragged =
                test::RunProgram(
                    {"sh", "-c",
                     "xdotool getwindowgeometry " + xid +
                         " | grep -q 'Position: 2[0-9][0-9],2[0-9][0-9]' && exit 1 || exit 0"}) ==
                0;
        }
        test::RunProgram({"xdotool", "mouseup", "1"});
    });
    bool returned = false;
    CPoint endedAt;
    sink.onMouse = [&](UINT message, CPoint pt) {
        if (message != WM_LBUTTONDOWN)
            return;
        pressed = true;
        window.InteractiveMove(CPoint(200 + pt.x, 200 + pt.y));
        returned = true;
        endedAt = window.ScreenTopLeft();
    };
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", "250", "250", "mousedown", "1"}),
              0);
    bool finished = IterateUntil([&] { return returned; }, 60000);
    pressed = true;
    hand.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(dragged);
    EXPECT_NE(endedAt, CPoint(200, 200));
    ASSERT_FALSE(sink.moves.empty());
    EXPECT_EQ(sink.moves.back(), endedAt);
    EXPECT_EQ(window.State().rect.TopLeft(), endedAt);
}

TEST_F(TopLevelWindowTest, MoveWithoutTheButtonHeldReturnsAtOnce) {
    PaintedSink sink;
    TopLevelWindow window(&sink, StateAt(1, CRect(CPoint(20, 20), CSize(50, 50)), false));
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) { return s.At(40, 40) == kRed; }));
    window.InteractiveMove(CPoint(40, 40), 60000);
    EXPECT_EQ(window.ScreenTopLeft(), CPoint(20, 20));
    EXPECT_TRUE(sink.moves.empty());
}

TEST_F(TopLevelWindowTest, DesktopCloseAndMovesReachTheModel) {
    PaintedSink sink;
    TopLevelWindow window(&sink, StateAt(1, CRect(CPoint(20, 20), CSize(50, 50)), false));
    ASSERT_TRUE(ScreenShows([](const test::Screenshot& s) { return s.At(40, 40) == kRed; }));
    const std::string xid = Xid(window);
    ASSERT_EQ(test::RunProgram({"xdotool", "windowmove", "--sync", xid, "400", "300"}), 0);
    ASSERT_TRUE(IterateUntil(
        [&] { return !sink.moves.empty() && sink.moves.back() == CPoint(400, 300); }, kWaitMs));
    EXPECT_EQ(window.State().rect, CRect(CPoint(400, 300), CSize(50, 50)));
    // A task bar's close request goes through the window manager to the window; the model
    // decides whether it closes.
    Display* display = gdk_x11_get_default_xdisplay();
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = std::stoul(xid);
    close.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = CurrentTime;
    close.xclient.data.l[1] = 2;  // from a pager or task bar
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &close);
    XFlush(display);
    EXPECT_TRUE(IterateUntil([&] { return sink.closeRequests == 1; }, kWaitMs));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.Window())));
}

TEST_F(TopLevelWindowTest, APlaceTheManagerChoseBelowAPanelReachesTheModel) {
    // A dock along the top edge with a 40-pixel strut, as a panel sets it.
    GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(panel), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_default_size(GTK_WINDOW(panel), 800, 40);
    gtk_window_move(GTK_WINDOW(panel), 0, 0);
    gtk_widget_realize(panel);
    Display* display = gdk_x11_get_default_xdisplay();
    const long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 799, 0, 0};
    XChangeProperty(display, gdk_x11_window_get_xid(gtk_widget_get_window(panel)),
                    XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    gtk_widget_show(panel);
    ASSERT_TRUE(IterateUntil([] { return PrimaryWorkArea().top == 40; }, kWaitMs))
        << "the work area leaves out the panel's strut";
    const CSize screen = PrimaryScreenSize();
    EXPECT_EQ(PrimaryWorkArea(), CRect(0, 40, screen.cx, screen.cy));

    // Asked for a place under the panel: the manager puts it below, and says so once or twice
    // only; the model follows.
    PaintedSink sink;
    TopLevelWindow window(&sink, StateAt(1, CRect(CPoint(100, 10), CSize(120, 90)), false));
    EXPECT_TRUE(IterateUntil([&] { return window.State().rect.top >= 40; }, kWaitMs))
        << "the model still has the window at " << window.State().rect.top;
    EXPECT_EQ(window.State().rect.top, window.ScreenTopLeft().y);
    ASSERT_FALSE(sink.moves.empty());
    EXPECT_EQ(sink.moves.back(), window.ScreenTopLeft());
    gtk_widget_destroy(panel);
}

}  // namespace
}  // namespace ui::gtk
