/*
 * Checks how windows behave on a headless backend: geometry, visibility, styles, stacking,
 * ownership, activation and the attachment of C++ objects to window handles. Each test sets up a
 * ScopedHeadless before its windows, then acts on them through window calls or through the backend
 * and host, as a desktop or a mouse would. Results are read from the windows' own answers, from
 * the events a RecordingWnd has noted, or from what the backend presents. Steps within a test
 * build on the state the earlier ones left, so moving one changes what later expectations mean.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::Event;
using test::RecordingWnd;
using test::Rect;

// Rect takes a corner and a size, while CRect takes two corners, so Rect(5, 5, 20, 20) ends at 25,
// 25. Each level of nesting adds its own offset to the screen position.
TEST(Windows, ChildRectanglesAreInParentClientCoordinates) {
    ScopedHeadless ui;
    RecordingWnd top, child, grandchild;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(982, 10, 288, 740), nullptr, 0));
    ASSERT_TRUE(
        child.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(10, 50, 200, 300), &top, 1002));
    ASSERT_TRUE(
        grandchild.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(5, 5, 20, 20), &child, 1));
    CRect r;
    grandchild.GetWindowRect(&r);
    // The corners add up along the parents: 982 + 10 + 5 = 997 across and 10 + 50 + 5 = 65 down.
    EXPECT_EQ(r, Rect(997, 65, 20, 20));
    CPoint p(1000, 70);
    grandchild.ScreenToClient(&p);
    EXPECT_EQ(p, CPoint(3, 5));
    // r still holds the screen rectangle from above, so this takes off only the corner of top: 997
    // - 982 = 15 and 65 - 10 = 55. The size must survive the conversion.
    top.ScreenToClient(&r);
    EXPECT_EQ(r, Rect(15, 55, 20, 20));
    child.GetClientRect(&r);
    EXPECT_EQ(r, CRect(0, 0, 200, 300));
    EXPECT_EQ(child.GetParent(), &top);
    EXPECT_EQ(grandchild.GetTopLevelParent(), &top);
}

TEST(Windows, MovingSendsMoveAndSizeAndAnEmptyRectangleHidesAChild) {
    ScopedHeadless ui;
    RecordingWnd top, child;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 300, 300), nullptr, 0));
    ASSERT_TRUE(
        child.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(10, 10, 100, 100), &top, 5));
    // The comparisons below are with whole event lists, so anything noted during creation has to
    // go first.
    child.events.clear();
    // The size stays 100 by 100, so a move alone is reported, with no "sized" event.
    child.MoveWindow(20, 30, 100, 100);
    EXPECT_EQ(child.events, (std::vector<Event>{{"moved", 20, 30}}));
    child.events.clear();
    // Position and size both change here, and the expected list also fixes their order: the move
    // comes before the size.
    child.MoveWindow(0, 0, 0, 0);
    EXPECT_EQ(child.events, (std::vector<Event>{{"moved", 0, 0}, {"sized", 0, 0}}));
    // Still "visible" by its style, but it covers nothing and takes no clicks.
    EXPECT_TRUE(child.IsWindowVisible());
    child.events.clear();
    top.events.clear();
    // The point is the very corner where the empty child now sits, so a hit test that counted the
    // corner of an empty rectangle as inside would give the click to the child.
    ui.backend.Click(CPoint(0, 0));
    EXPECT_FALSE(child.Has("ldown"));
    EXPECT_TRUE(top.Has("ldown"));
    child.MoveWindow(Rect(10, 10, 50, 50));
    child.events.clear();
    // With its area back, from 10 to 60 each way, the child takes the click at 15, 15 without
    // having been shown again.
    ui.backend.Click(CPoint(15, 15));
    EXPECT_TRUE(child.Has("ldown"));
}

TEST(Windows, VisibilityMinimisedStateAndTheBackendsView) {
    ScopedHeadless ui;
    RecordingWnd top, child;
    ASSERT_TRUE(top.CreateEx(WS_EX_APPWINDOW, u"Plain", u"Pinvo", WS_POPUP, Rect(5, 5, 50, 50),
                             nullptr, 0));
    ASSERT_TRUE(child.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(0, 0, 5, 5), &top, 1));
    // The backend holds a state for a top-level window even before it is shown. The state is asked
    // for afresh after the later changes instead of being read through this pointer.
    const TopLevelState* s = ui.backend.Presented(top.m_hWnd);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->visible);
    EXPECT_TRUE(s->appWindow);
    EXPECT_FALSE(child.IsWindowVisible()) << "a child is visible only with its parent";
    // ShowWindow answers with the visibility from before the call, hence false although the window
    // is visible afterwards.
    EXPECT_FALSE(top.ShowWindow(SW_SHOW));
    EXPECT_TRUE(child.IsWindowVisible());
    EXPECT_TRUE(ui.backend.Presented(top.m_hWnd)->visible);
    // Minimised and visible are separate states: the window turns iconic and still counts as
    // visible, both here and in the backend.
    top.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(top.IsIconic());
    EXPECT_TRUE(top.IsWindowVisible());
    EXPECT_TRUE(ui.backend.Presented(top.m_hWnd)->minimized);
    // Hiding and showing must leave the minimised state alone; SW_RESTORE is what ends it.
    top.ShowWindow(SW_HIDE);
    EXPECT_FALSE(top.IsWindowVisible());
    top.ShowWindow(SW_SHOW);
    EXPECT_TRUE(top.IsIconic()) << "showing keeps a minimised window minimised";
    top.ShowWindow(SW_RESTORE);
    EXPECT_FALSE(top.IsIconic());
    top.SetWindowText(u"Pinvo-弹出窗口");
    EXPECT_EQ(ui.backend.Presented(top.m_hWnd)->text, u"Pinvo-弹出窗口");
    top.DestroyWindow();
    EXPECT_EQ(ui.backend.Presented(child.m_hWnd), nullptr);
}

TEST(Windows, StylesPropertiesAndClassLookups) {
    ScopedHeadless ui;
    RecordingWnd top;
    ASSERT_TRUE(top.CreateEx(0, u"#32770", u"Pinvo-自启动窗口", WS_POPUP | WS_CAPTION,
                             Rect(0, 0, 5, 5), nullptr, 0));
    // Setting the long replaces the whole style, so WS_POPUP and WS_CAPTION from the creation are
    // gone: WS_SYSMENU 0x00080000 plus WS_MINIMIZEBOX 0x00020000 gives 0x000A0000.
    SetWindowLong(top.m_hWnd, GWL_STYLE, WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(top.GetStyle(), 0x000A0000u);
    // The result says whether the style changed, so taking away the same bit a second time answers
    // false.
    EXPECT_TRUE(top.ModifyStyle(WS_SYSMENU, 0));
    EXPECT_FALSE(top.ModifyStyle(WS_SYSMENU, 0));
    // The exclusive or flips one bit and keeps the others; the window was created without
    // WS_EX_LAYERED, so the flip sets it.
    const intptr_t ex = GetWindowLong(top.m_hWnd, GWL_EXSTYLE);
    SetWindowLong(top.m_hWnd, GWL_EXSTYLE, ex ^ WS_EX_LAYERED);
    EXPECT_TRUE(top.GetExStyle() & WS_EX_LAYERED);

    // A property that was never set and one that was removed both read as 0, so a stored 0 could
    // not be told from none. RemoveProp hands back the value it drops.
    EXPECT_EQ(top.GetProp(u"Zelvo"), 0);
    EXPECT_TRUE(top.SetProp(u"Zelvo", 1));
    EXPECT_EQ(top.GetProp(u"Zelvo"), 1);
    EXPECT_EQ(top.RemoveProp(u"Zelvo"), 1);
    EXPECT_EQ(top.GetProp(u"Zelvo"), 0);

    EXPECT_EQ(FindWindow(u"#32770", u"Pinvo-自启动窗口"), top.m_hWnd);
    // The class matches here but the title does not, and both have to.
    EXPECT_EQ(FindWindow(u"#32770", u"Pinvo-弹出窗口"), 0u);
    EXPECT_EQ(FindWindow(u"", u"Pinvo-自启动窗口"), top.m_hWnd);
}

TEST(Windows, ZOrderKeepsTopmostWindowsAboveAndOwnedAboveOwners) {
    ScopedHeadless ui;
    RecordingWnd a, b, c, owned;
    ASSERT_TRUE(
        a.CreateEx(0, u"Plain", u"a", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    ASSERT_TRUE(
        b.CreateEx(0, u"Plain", u"b", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    ASSERT_TRUE(
        c.CreateEx(0, u"Plain", u"c", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    // A new window goes on top of the earlier ones, so the order of creation is the order from
    // bottom to top.
    EXPECT_EQ(ui.backend.StackingBottomToTop(), (std::vector<HWND>{a.m_hWnd, b.m_hWnd, c.m_hWnd}));

    // The flags make the four zeros count for nothing: position, size and activation stay, and
    // only the place in the stack changes.
    a.SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(a.GetExStyle() & WS_EX_TOPMOST);
    c.SetForegroundWindow();  // brought to the top of the ordinary windows only
    EXPECT_EQ(ui.backend.StackingBottomToTop(), (std::vector<HWND>{b.m_hWnd, c.m_hWnd, a.m_hWnd}));
    // Leaving the topmost group puts the window at the top of the ordinary ones, so the order
    // stays b, c, a although the group has changed.
    a.SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(ui.backend.StackingBottomToTop(), (std::vector<HWND>{b.m_hWnd, c.m_hWnd, a.m_hWnd}));
    a.SetWindowPos(HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(ui.backend.StackingBottomToTop().front(), a.m_hWnd);

    ASSERT_TRUE(
        owned.CreateEx(0, u"Plain", u"owned", WS_POPUP | WS_VISIBLE, Rect(0, 0, 10, 10), &b, 0));
    // Raising the owner has to carry the owned window along, or b would end up covering it.
    b.SetForegroundWindow();
    auto order = ui.backend.StackingBottomToTop();
    EXPECT_EQ(order.back(), owned.m_hWnd) << "an owned window stays above its owner";
    // For a popup, GetParent answers with the owner, though the popup is not a child inside it.
    EXPECT_EQ(owned.GetParent(), &b);

    // Clicks go to the top window under the point.
    a.events.clear();
    b.events.clear();
    c.events.clear();
    // The owned window covers only 10 by 10 pixels, so the point 50, 50 misses it and falls to b,
    // which was raised above c and a.
    ui.backend.Click(CPoint(50, 50));
    EXPECT_TRUE(b.Has("ldown"));
    EXPECT_FALSE(c.Has("ldown"));
    EXPECT_FALSE(a.Has("ldown"));
}

TEST(Windows, AnOwnersMinimiseTakesItsVisibleOwnedWindowsAndItsRestoreBringsThemBack) {
    ScopedHeadless ui;
    RecordingWnd main, veil, popup, hidden, other;
    ASSERT_TRUE(
        main.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    ASSERT_TRUE(
        veil.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 10, 10), &main, 0));
    ASSERT_TRUE(popup.CreateEx(WS_EX_TOPMOST, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                               Rect(0, 0, 10, 10), &main, 0));
    ASSERT_TRUE(hidden.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), &main, 0));
    ASSERT_TRUE(
        other.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 10, 10), nullptr, 0));
    // Reads the window's own WS_VISIBLE bit, so the answer does not depend on the state of its
    // owner.
    auto visible = [](const CWnd& w) { return (w.GetStyle() & WS_VISIBLE) != 0; };

    // Minimised by the program or by the desktop, restored by either.
    for (bool byDesktop : {false, true}) {
        // The same expectations hold for both routes. Each pass starts from a restored owner,
        // which is how the pass before leaves it.
        if (byDesktop)
            ui::host::MinimizedByDesktop(main.m_hWnd, true);
        else
            main.ShowWindow(SW_MINIMIZE);
        EXPECT_FALSE(visible(veil)) << byDesktop;
        EXPECT_FALSE(visible(popup)) << byDesktop;
        EXPECT_TRUE(visible(other)) << "not owned";
        main.ShowWindow(SW_HIDE);  // to the tray: still minimised
        main.ShowWindow(SW_SHOW);
        EXPECT_FALSE(visible(veil)) << "shown, but not restored yet";
        if (byDesktop)
            ui::host::MinimizedByDesktop(main.m_hWnd, false);
        else
            main.ShowWindow(SW_RESTORE);
        EXPECT_TRUE(visible(veil)) << byDesktop;
        EXPECT_TRUE(visible(popup)) << byDesktop;
        // The restore must bring back only what the minimise itself hid, so windows that were
        // already hidden have to be told apart at that moment.
        EXPECT_FALSE(visible(hidden)) << "it was hidden before the minimise";
        auto order = ui.backend.StackingBottomToTop();
        const auto at = [&](HWND h) { return std::find(order.begin(), order.end(), h); };
        // The iterators compare as positions in the list from bottom to top, so the smaller one
        // lies lower.
        EXPECT_LT(at(main.m_hWnd), at(veil.m_hWnd)) << "the veil lies above its owner";
    }
    // The desktop minimises the owned windows with their owner and reports each of them, and
    // then their restore, after the owner's minimise has hidden them: they stay hidden until
    // the owner's restore, and the owner stays minimised.
    ui::host::MinimizedByDesktop(main.m_hWnd, true);
    for (bool minimized : {true, false}) {
        for (CWnd* owned : {&veil, &popup}) {
            ui::host::MinimizedByDesktop(owned->m_hWnd, minimized);
            EXPECT_FALSE(visible(*owned)) << minimized;
        }
        EXPECT_TRUE(main.IsIconic()) << minimized;
    }
    ui::host::MinimizedByDesktop(main.m_hWnd, false);
    EXPECT_TRUE(visible(veil));
    EXPECT_TRUE(visible(popup));
    // A window the program hides while its owner is minimised stays hidden on the restore.
    main.ShowWindow(SW_MINIMIZE);
    // The minimise has already cleared the visible bit of veil, so this call changes nothing to
    // see. It must still count as the program's wish and cancel the return that the restore would
    // bring.
    veil.ShowWindow(SW_HIDE);
    main.ShowWindow(SW_RESTORE);
    EXPECT_FALSE(visible(veil));
    EXPECT_TRUE(visible(popup));
}

TEST(Windows, LastActivePopupAndForeground) {
    ScopedHeadless ui;
    RecordingWnd main, popup;
    ASSERT_TRUE(
        main.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    EXPECT_EQ(main.GetLastActivePopup(), &main);
    // Creating a visible popup activates it, with no call to SetForegroundWindow.
    ASSERT_TRUE(
        popup.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 10, 10), &main, 0));
    EXPECT_EQ(CWnd::GetForegroundWindow(), &popup);
    EXPECT_EQ(main.GetLastActivePopup(), &popup);
    main.SetForegroundWindow();
    EXPECT_EQ(main.GetLastActivePopup(), &main);
    popup.SetForegroundWindow();
    // The popup is destroyed while it is the active one, so its owner must not go on naming a
    // window that no longer exists.
    popup.DestroyWindow();
    EXPECT_EQ(main.GetLastActivePopup(), &main);
}

TEST(Windows, CenteringOverTheOwnerOrTheScreenStaysOnScreen) {
    ScopedHeadless ui;
    // The expected positions below are worked out from this screen size.
    ui.backend.SetScreen(CSize(1024, 768));
    RecordingWnd owner, popup, lone;
    ASSERT_TRUE(owner.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(900, 10, 100, 100),
                               nullptr, 0));
    ASSERT_TRUE(popup.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 300, 200), &owner, 0));
    popup.CenterWindow();
    CRect r;
    popup.GetWindowRect(&r);
    // The centre of the owner is 950, 60, which would put the popup at 800, -40 and its right edge
    // at 1100. It is pushed back inside: left becomes 1024 - 300 = 724 and top becomes 0.
    EXPECT_EQ(r, Rect(1024 - 300, 0, 300, 200));
    ASSERT_TRUE(lone.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 400, 300), nullptr, 0));
    lone.CenterWindow();
    lone.GetWindowRect(&r);
    // Without an owner the screen is the frame: (1024 - 400) / 2 = 312 and (768 - 300) / 2 = 234.
    EXPECT_EQ(r, Rect(312, 234, 400, 300));
}

TEST(Windows, MemberObjectsBecomeTheControlAndLoseItWithTheWindow) {
    ScopedHeadless ui;
    RecordingWnd top;
    ASSERT_TRUE(top.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 100, 100), nullptr, 0));
    CWnd plain;
    ASSERT_TRUE(plain.Create(u"Button", u"x", WS_CHILD, Rect(0, 0, 10, 10), &top, 9));
    RecordingWnd member;
    // Detaching leaves the window alive under the same handle; only the C++ object lets go of it.
    // That frees the handle for another object to take over.
    const HWND h = plain.UnsubclassWindow();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(plain.m_hWnd, 0u);
    // The control is found by its id 9 among the children of top. From here on, its messages and
    // GetDlgItem lead to the member object.
    ASSERT_TRUE(member.SubclassDlgItem(9, &top));
    EXPECT_EQ(member.m_hWnd, h);
    EXPECT_EQ(top.GetDlgItem(9), &member);
    member.events.clear();
    member.SendMessage(WM_USER + 1);
    EXPECT_TRUE(member.Has("user"));
    RecordingWnd second;
    EXPECT_FALSE(second.SubclassWindow(0));
    // Destroying the parent destroys the control too, and the attached object must lose its handle
    // so that it does not keep a dead one.
    top.DestroyWindow();
    EXPECT_EQ(member.m_hWnd, 0u);
}

// What a screen reader is told of: every change to what host::Controls says of a window's
// buttons reaches the backend as a change of that top-level window (both windows when the focus
// moves between them); a name given again unchanged is no change.
TEST(Windows, TheBackendHearsOfEveryChangeToAWindowsControls) {
    ScopedHeadless ui;
    RecordingWnd top, other, panel;
    ASSERT_TRUE(
        top.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr, 0));
    ASSERT_TRUE(other.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(300, 0, 200, 100),
                               nullptr, 0));
    // One button sits inside this panel and not directly in top, so its changes have to be traced
    // up to the top-level window.
    ASSERT_TRUE(panel.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(0, 0, 100, 50), &top, 5));
    CWnd yes, no, elsewhere;
    ASSERT_TRUE(yes.Create(u"Button", u"YES", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                           Rect(5, 5, 20, 10), &panel, 1));
    // Created hidden, so that the case which shows it is a real change.
    ASSERT_TRUE(no.Create(u"Button", u"NO", WS_CHILD | BS_OWNERDRAW, Rect(30, 5, 20, 10), &top, 2));
    ASSERT_TRUE(
        elsewhere.Create(u"Button", u"", WS_CHILD | WS_VISIBLE, Rect(5, 5, 20, 10), &other, 3));
    yes.SetAccessibleName(u"Yes");
    // Setting up the windows has caused changes of its own; taking them here lets the first case
    // start from an empty list.
    ui.backend.TakeControlsChanged();

    const HWND t = top.m_hWnd, o = other.m_hWnd;
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<HWND> told;
    };
    // The cases run in this order on the same windows. Focus must be on a button of top before it
    // moves to the other window, or only one window would be told; hiding needs the showing before
    // it; and the repeated name needs the renaming before it.
    const std::vector<Case> cases = {
        {"focus to a button", [&] { yes.SetFocus(); }, {t}},
        {"focus to a button of another window", [&] { elsewhere.SetFocus(); }, {t, o}},
        {"shown", [&] { no.ShowWindow(SW_SHOW); }, {t}},
        {"hidden", [&] { no.ShowWindow(SW_HIDE); }, {t}},
        {"shown again while shown", [&] { yes.ShowWindow(SW_SHOW); }, {}},
        {"renamed", [&] { yes.SetAccessibleName(u"Start on login"); }, {t}},
        {"the same name again", [&] { yes.SetAccessibleName(u"Start on login"); }, {}},
        {"new text", [&] { no.SetWindowText(u"Not now"); }, {t}},
        {"disabled", [&] { yes.EnableWindow(FALSE); }, {t}},
        {"made the default", [&] { yes.ModifyStyle(BS_TYPEMASK, BS_DEFPUSHBUTTON); }, {t}},
        {"its parent hidden", [&] { panel.ShowWindow(SW_HIDE); }, {t}},
        {"destroyed while shown", [&] { elsewhere.DestroyWindow(); }, {o}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        std::vector<HWND> told = ui.backend.TakeControlsChanged();
        // One change may be reported several times in a row. std::unique merges only neighbours,
        // so t, t, o becomes t, o, while t, o, t would stay and fail the comparison.
        told.erase(std::unique(told.begin(), told.end()), told.end());
        EXPECT_EQ(told, c.told);
    }
}

}  // namespace
}  // namespace ui
