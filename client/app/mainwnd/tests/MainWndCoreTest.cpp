// The main window's creation, layout, painting, moving, system commands and failure paths.
#include <algorithm>
#include <limits>

#include "client/app/mainwnd/tests/MainWndFixture.h"
#include "client/skin/AutoRunDlg.h"
#include "client/skin/MaskDlg.h"
#include "ui/core/Shell.h"

using namespace mainwndtest;
using namespace mainwnd;
using ui::CRect;

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class MainWndCore : public MainWndTest {};

// Creation leaves work to timers, the first navigation among it, so the pending events are run
// before anything is checked.
TEST_F(MainWndCore, CreationMarksStylesAndPublishesTheStartCookies) {
    ASSERT_TRUE(CreateWindow());
    ui.backend.RunPending();

    EXPECT_EQ(dlg->GetProp(u"Zelvo"), 1);
    // Visibility is masked out and checked separately below. The rest is compared exactly, so a
    // caption or border style would fail here.
    EXPECT_EQ(dlg->GetStyle() & ~ui::WS_VISIBLE, ui::WS_SYSMENU | ui::WS_MINIMIZEBOX);
    EXPECT_TRUE(dlg->GetExStyle() & ui::WS_EX_LAYERED);
    EXPECT_EQ(dlg->GetWindowText(), u"Pinvo");
    EXPECT_TRUE(dlg->GetStyle() & ui::WS_VISIBLE) << "visible again once initialised";

    std::u16string cookie;
    ASSERT_TRUE(ui.backend.Cookies().GetCookie(kWebsite, u"isLogined", cookie));
    EXPECT_EQ(cookie, u"isLogined=false");
    ASSERT_TRUE(ui.backend.Cookies().GetCookie(kWebsite, u"CurVersion", cookie));
    EXPECT_EQ(cookie, u"CurVersion=1.0.3.0");

    const auto& icons = ui.backend.TrayIcons();
    // Icons are keyed by window and identifier together.
    auto it = icons.find({dlg->m_hWnd, kTrayIconId});
    ASSERT_NE(it, icons.end());
    EXPECT_EQ(it->second.tip, u"Pinvo");
    EXPECT_EQ(it->second.callbackMessage, WM_TRAY_NOTIFY);
    EXPECT_EQ(it->second.iconResource, 136);

    // The timer 6 navigation happened, to the configured index page.
    ASSERT_NE(MainView(), nullptr);
    ASSERT_FALSE(MainView()->Navigations().empty());
    EXPECT_EQ(MainView()->Navigations().front(), kIndex);

    // The mask and the autorun prompt exist, both hidden.
    ASSERT_NE(dlg->GetMaskDlg(), nullptr);
    // The mask's window must exist although it is hidden: OnProbeTimer leaves the display alone
    // without it.
    EXPECT_TRUE(ui::IsWindow(dlg->GetMaskDlg()->m_hWnd));
    EXPECT_FALSE(dlg->GetMaskDlg()->GetStyle() & ui::WS_VISIBLE);
    EXPECT_FALSE(dlg->GetAutoRunDlg()->GetStyle() & ui::WS_VISIBLE);
    EXPECT_TRUE(ui.backend.MessageBoxes().empty());
}

TEST_F(MainWndCore, ToolTipsNameTheTitleButtons) {
    ASSERT_TRUE(CreateWindow());
    ui.backend.RunPending();
    const CRect min = ChildRect(IDC_BTN_MIN);
    const CRect close = ChildRect(IDC_BTN_CLOSE);
    EXPECT_EQ(min, CRect(222, 6, 250, 34)) << "placed by its skin";
    EXPECT_EQ(close, CRect(252, 6, 280, 34));
    // The points lie inside the two rectangles above: 230 is between 222 and 250, 260 between 252
    // and 280, and 15 between 6 and 34. Each wait is long enough for the tip to appear, and the
    // first text is read before the pointer moves on and replaces it.
    const CRect win = WindowRect(*dlg);
    ui.backend.MoveTo({win.left + 230, win.top + 15});
    ui.backend.Advance(2000);
    const std::u16string minTip = ui.backend.ToolTipText();
    ui.backend.MoveTo({win.left + 260, win.top + 15});
    ui.backend.Advance(2000);
    const std::u16string closeTip = ui.backend.ToolTipText();
    EXPECT_EQ(minTip, u"最小化");
    EXPECT_EQ(closeTip, u"关闭");
}

// The window rectangle is in screen coordinates, the browser rectangle in those of the window.
struct GeometryCase {
    int screenW, screenH;
    CRect window;
    CRect browser;  // where the page goes once shown
};

TEST_F(MainWndCore, WindowSitsAtTheRightEdgeAndShortScreensGetAShorterWindow) {
    const GeometryCase cases[] = {
        // BG 288 x 740 fits: 10 pixels from the right and the top.
        {1280, 800, CRect(982, 10, 1270, 750), CRect(0, 40, 288, 740)},
        // Too low: 120 pixels shorter, the page area shortened alike; what still does not fit
        // keeps the title strip on the screen.
        {1024, 600, CRect(726, 0, 1014, 620), CRect(0, 40, 288, 620)},
        // Exactly as high as the skin still counts as fitting, at the top so none of it is lost.
        {1366, 740, CRect(1068, 0, 1356, 740), CRect(0, 40, 288, 740)},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenW) + "x" + std::to_string(c.screenH));
        SetScreen(c.screenW, c.screenH);
        CreateWithPage();
        EXPECT_EQ(WindowRect(*dlg), c.window);
        EXPECT_EQ(dlg->GetBrowserRect(), c.browser);
        ASSERT_TRUE(dlg->IsPageShown());
        EXPECT_EQ(ChildRect(IDC_EXPLORER_MAIN), c.browser);
        dlg->WaitForProbe();
        dlg.reset();
    }
}

TEST_F(MainWndCore, WindowLiesWhollyInsideTheWorkAreaWithAPanelOnAnyEdge) {
    const struct {
        const char* panel;
        CRect workArea;  // of a 1280 x 720 screen
        CRect window;
    } cases[] = {
        // The BG's 740 rows do not fit 720: the shortened window, 5 below the panel.
        {"top", CRect(0, 28, 1280, 720), CRect(982, 33, 1270, 653)},
        {"bottom", CRect(0, 0, 1280, 690), CRect(982, 5, 1270, 625)},
        {"left", CRect(40, 0, 1280, 720), CRect(982, 5, 1270, 625)},
        {"right", CRect(0, 0, 1240, 720), CRect(942, 5, 1230, 625)},
        // A panel so tall that even the shortened window does not fit below it: kept at the
        // top of the work area rather than pushed above it.
        {"tall top", CRect(0, 150, 1280, 720), CRect(982, 150, 1270, 770)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        SetScreen(1280, 720, c.workArea);
        CreateWithPage();
        EXPECT_EQ(WindowRect(*dlg), c.window);
        dlg->WaitForProbe();
        dlg.reset();
    }
}

TEST_F(MainWndCore, DroppingUnderAPanelBringsTheWindowBackBelowIt) {
    SetScreen(1280, 800, CRect(0, 30, 1280, 800));
    CreateWithPage();
    const CRect before = WindowRect(*dlg);
    ASSERT_EQ(before.TopLeft(), ui::CPoint(982, 40));
    const ui::CPoint from{before.left + 40, before.top + 20};
    ui.backend.Drag(from, {from.x - 100, from.y - 25});
    ui.backend.RunPending();
    EXPECT_EQ(WindowRect(*dlg).TopLeft(), ui::CPoint(882, 35));
    dlg->WaitForProbe();
}

// The events are deliberately not run here. The layout is already in place, while the browser
// still has the empty rectangle that OnPageReadyTimer later replaces with the page area.
TEST_F(MainWndCore, BrowserStaysHiddenWhileLoading) {
    ASSERT_TRUE(CreateWindow());
    // Before anything is pumped the page cannot have completed.
    EXPECT_EQ(ChildRect(IDC_EXPLORER_MAIN), CRect(0, 0, 0, 0));
    EXPECT_FALSE(dlg->IsPageShown());
    EXPECT_FALSE(ChildVisible(IDC_BTN_ONLINE)) << "retry only after a failure";
    EXPECT_FALSE(ChildVisible(IDC_TXT_OFFLINE));
    EXPECT_EQ(ChildRect(IDC_TXT_OFFLINE), CRect(104, 370, 184, 394)) << "placed by TXTOFFLINE";
}

struct DropCase {
    const char* what;
    ui::CPoint moveBy;  // from the initial place (982, 10) on a 1280 x 800 screen
    ui::CPoint expectTopLeft;
};

// Only the offending axis is corrected, to 5 pixels inside. Moving by (50, 0) would put the right
// edge at 1320, so the left becomes 987; moving by (-100, 60) would put the bottom at 810, so the
// top becomes 55.
TEST_F(MainWndCore, DroppingOverAnEdgeBringsTheWindowBackInside) {
    const DropCase cases[] = {
        {"top above the screen", {-100, -30}, {882, 5}},
        {"right edge beyond the screen", {50, 0}, {1280 - 288 - 5, 10}},
        {"left edge beyond the screen", {-1000, 0}, {5, 10}},
        {"bottom below the screen", {-100, 60}, {882, 800 - 740 - 5}},
        {"inside stays", {-200, 20}, {782, 30}},
        // Both corrections apply: the second does not undo the first.
        {"over the top-left corner", {-1000, -30}, {5, 5}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        CreateWithPage();
        const CRect before = WindowRect(*dlg);
        // The expected places are absolute and hold only from this starting point.
        ASSERT_EQ(before.TopLeft(), ui::CPoint(982, 10));
        // Pressed on the title strip, away from the buttons.
        const ui::CPoint from{before.left + 40, before.top + 20};
        ui.backend.Drag(from, {from.x + c.moveBy.x, from.y + c.moveBy.y});
        ui.backend.RunPending();
        const CRect after = WindowRect(*dlg);
        EXPECT_EQ(after.TopLeft(), c.expectTopLeft);
        // The correction may move the window but must not resize it.
        EXPECT_EQ(after.Size(), before.Size());
        dlg->WaitForProbe();
        dlg.reset();
    }
}

TEST_F(MainWndCore, KeepOnScreenLeavesAWindowInsideAlone) {
    CreateWithPage();
    // From 300 to 588 and from 20 to 760 is inside the screen on all sides, so the call must
    // change nothing.
    dlg->MoveWindow(300, 20, 288, 740);
    dlg->KeepOnScreen();
    EXPECT_EQ(WindowRect(*dlg), CRect(300, 20, 588, 760));
    // Touching an edge counts as beyond it.
    dlg->MoveWindow(0, 0, 288, 740);
    dlg->KeepOnScreen();
    EXPECT_EQ(WindowRect(*dlg).TopLeft(), ui::CPoint(5, 5));
}

// The four ways must end in the state that MinimiseToTray leaves: window alive, hidden and iconic,
// with its icon in the tray. Being hidden and being iconic are separate states, and both must be
// undone when the window comes back.
TEST_F(MainWndCore, CloseHidesToTheTrayAndTheClientKeepsRunning) {
    struct Way {
        const char* what;
        std::function<void(MainWndCore&)> close;
    };
    const Way ways[] = {
        {"desktop close (Alt+F4, task bar)",
         [](MainWndCore& t) { t.ui.backend.CloseFromDesktop(t.dlg->m_hWnd); }},
        {"system menu close",
         [](MainWndCore& t) { t.dlg->SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0); }},
        {"close button",
         [](MainWndCore& t) {
             const CRect win = t.WindowRect(*t.dlg);
             t.ui.backend.Click({win.left + 265, win.top + 20});
         }},
        {"command 1010",
         [](MainWndCore& t) { t.dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_HIDE, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        CreateWithPage();
        ui.backend.Advance(10);
        way.close(*this);
        ui.backend.RunPending();
        EXPECT_TRUE(ui::IsWindow(dlg->m_hWnd));
        EXPECT_FALSE(dlg->GetStyle() & ui::WS_VISIBLE);
        EXPECT_TRUE(dlg->IsIconic());
        EXPECT_TRUE(ui::HasTrayIcon(dlg->m_hWnd, kTrayIconId));
        // A second start brings it back.
        dlg->SendMessage(ui::WM_SYSCOMMAND, WM_SHOW_INSTANCE, 0);
        EXPECT_TRUE(dlg->GetStyle() & ui::WS_VISIBLE);
        EXPECT_FALSE(dlg->IsIconic());
        dlg->WaitForProbe();
        dlg.reset();
    }
}

// The counterpart of the close test: the window becomes iconic but keeps its visible style, so it
// is not hidden as it is on the way to the tray.
TEST_F(MainWndCore, MinimiseButtonOnlyMinimises) {
    CreateWithPage();
    const CRect win = WindowRect(*dlg);
    ui.backend.Click({win.left + 235, win.top + 20});
    EXPECT_TRUE(dlg->IsIconic());
    EXPECT_TRUE(dlg->GetStyle() & ui::WS_VISIBLE);
}

// A dialog normally takes these keys as its cancel and OK commands and ends. Here the window must
// stay open, visible and not minimised.
TEST_F(MainWndCore, EscapeAndEnterDoNothing) {
    CreateWithPage();
    dlg->SetFocus();
    for (ui::UINT key : {ui::VK_ESCAPE, ui::VK_RETURN}) {
        ui.backend.KeyPress(key);
        EXPECT_TRUE(ui::IsWindow(dlg->m_hWnd));
        EXPECT_TRUE(dlg->GetStyle() & ui::WS_VISIBLE) << key;
        EXPECT_FALSE(dlg->IsIconic());
    }
    // Command 1 (IDOK) itself is ignored as well.
    dlg->SendMessage(ui::WM_COMMAND, ui::IDOK, 0);
    EXPECT_TRUE(dlg->GetStyle() & ui::WS_VISIBLE);
}

TEST_F(MainWndCore, EngineAndUnusedMessagesAreAcceptedAndChangeNothing) {
    CreateWithPage();
    for (ui::UINT message : {WM_IGNORED_046D, WM_ENGINE_NOTIFY, WM_IGNORED_2BFC, WM_IGNORED_2BFD})
        EXPECT_EQ(dlg->SendMessage(message, 200, 0), 0);
    EXPECT_TRUE(dlg->IsPageShown());
    EXPECT_TRUE(dlg->GetStyle() & ui::WS_VISIBLE);
    dlg->SendMessage(WM_RUN_UPDATER, 0, 0);
    EXPECT_EQ(log->updaterRuns, 1);
}

// ---- Painting ----

// A window whose page never completes: it stays in the loading state.
class NeverLoadingDlg : public CZelvoDlg {
public:
    using CZelvoDlg::CZelvoDlg;
    // Without this handler the page-ready timer is never set, so OnPageReadyTimer neither stops
    // the animation nor moves the browser into place.
    void OnDocumentComplete(ui::UINT, ui::DispatchPtr, const std::u16string&) override {}
};

// Shows its first page only: every later load stays behind the loading animation.
class ShowsOnceDlg : public CZelvoDlg {
public:
    using CZelvoDlg::CZelvoDlg;
    void OnDocumentComplete(ui::UINT id, ui::DispatchPtr disp, const std::u16string& url) override {
        if (!m_shown)
            CZelvoDlg::OnDocumentComplete(id, disp, url);
        m_shown = true;
    }

private:
    bool m_shown = false;
};

class MainWndPaint : public MainWndTest {
protected:
    // Does its own creation because the window has to be the subclass above. A failed assertion
    // here leaves only this helper, so the tests check the state again themselves.
    void CreateLoading() {
        ui.backend.AddPage(kIndex, MakePage(u"Pinvo"));
        dlg =
            std::make_unique<NeverLoadingDlg>(std::make_unique<RecordingBinding>(log), Services());
        ui::SetMainWnd(dlg.get());
        ASSERT_TRUE(dlg->Create(IDD_ZELVO_DIALOG, nullptr));
        ui.backend.RunPending();
    }
    // A point of the loading picture that the animation repaints.
    static constexpr ui::CPoint kSpinner{140, 390};
    // A point of the offline picture outside the animated area.
    static constexpr ui::CPoint kBody{40, 200};
};

// The first picture is on screen before time moves. Four steps of 200 milliseconds then cover two
// full cycles, so a picture that changes once and sticks would fail.
TEST_F(MainWndPaint, LoadingPictureAlternatesEvery200Milliseconds) {
    CreateLoading();
    ASSERT_FALSE(dlg->IsPageShown());
    ui::Image image = Render();
    EXPECT_EQ(Pixel(image, 10, 10), kTitleColour);
    EXPECT_EQ(Pixel(image, kSpinner.x, kSpinner.y), kLoading1Colour);
    std::vector<ui::COLORREF> seen;
    for (int i = 0; i < 4; ++i) {
        ui.backend.Advance(200);
        seen.push_back(Pixel(Render(), kSpinner.x, kSpinner.y));
    }
    EXPECT_EQ(seen, (std::vector<ui::COLORREF>{kLoading2Colour, kLoading1Colour, kLoading2Colour,
                                               kLoading1Colour}));
    EXPECT_FALSE(ChildVisible(IDC_TXT_OFFLINE));
}

// The shown page lets the decoded pictures go; the title strip, the offline picture and both
// loading pictures are read again when they are next drawn.
TEST_F(MainWndPaint, PicturesLetGoOnceThePageShowsAreDrawnAgain) {
    ui.backend.AddPage(kIndex, MakePage(u"Pinvo"));
    dlg = std::make_unique<ShowsOnceDlg>(std::make_unique<RecordingBinding>(log), Services());
    ui::SetMainWnd(dlg.get());
    ASSERT_TRUE(dlg->Create(IDD_ZELVO_DIALOG, nullptr));
    ui.backend.RunPending();
    ASSERT_TRUE(dlg->IsPageShown());
    dlg->InvalidateRect(nullptr, TRUE);
    ui.backend.RunPending();
    EXPECT_EQ(Pixel(Render(), 10, 10), kTitleColour);

    bool cancel = false;
    MainView()->Events()->NavigateError(MainView()->FrameDispatch(0), kIndex, u"Pinvo", 404,
                                        cancel);
    ui.backend.RunPending();
    EXPECT_EQ(Pixel(Render(), kBody.x, kBody.y), kOfflineColour);

    ProbeAndApply(true);
    const CRect win = WindowRect(*dlg);
    ui.backend.Click({win.left + 100, win.top + 420});
    ASSERT_FALSE(dlg->IsPageError());
    ASSERT_FALSE(dlg->IsPageShown());
    EXPECT_EQ(Pixel(Render(), kSpinner.x, kSpinner.y), kLoading1Colour);
    ui.backend.Advance(200);
    EXPECT_EQ(Pixel(Render(), kSpinner.x, kSpinner.y), kLoading2Colour);
    EXPECT_EQ(Pixel(Render(), 10, 10), kTitleColour);
}

// True when the rectangle holds white pixels (the offline text, antialiased) on the offline
// picture.
bool HasWhiteTextOnOffline(const ui::Image& image, const CRect& rc) {
    // Both counts must be above zero: white alone could be text on the wrong picture, the offline
    // colour alone a picture without text. Blended edge pixels of the letters may fall into
    // neither count.
    int white = 0;
    int offline = 0;
    for (int y = rc.top; y < rc.bottom; ++y) {
        for (int x = rc.left; x < rc.right; ++x) {
            const uint32_t p = image.At(x, y);
            // The image keeps red in bits 16 to 23 and blue in the lowest byte, so the parts are
            // taken out and packed again: 0xFF8000 becomes RGB(255, 128, 0).
            const ui::COLORREF c = ui::RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            if (ui::GetRValue(c) > 200 && ui::GetGValue(c) > 200 && ui::GetBValue(c) > 200)
                ++white;
            else if (c == kOfflineColour)
                ++offline;
        }
    }
    return white > 0 && offline > 0;
}

// Follows the reachability flag alone, without a failed page: offline picture and text appear,
// then go again.
TEST_F(MainWndPaint, UnreachableHostShowsTheOfflinePictureAndItsText) {
    CreateLoading();
    ProbeAndApply(false);
    ASSERT_EQ(g_bNetReachable.load(), 0);
    // A repaint of the whole window is asked for, so that the pixels outside the animated area are
    // drawn anew too.
    dlg->Invalidate(TRUE);
    const ui::Image image = Render();
    EXPECT_EQ(Pixel(image, kBody.x, kBody.y), kOfflineColour);
    EXPECT_EQ(Pixel(image, 10, 10), kTitleColour);
    EXPECT_TRUE(ChildVisible(IDC_TXT_OFFLINE));
    EXPECT_EQ(dlg->GetDlgItem(IDC_TXT_OFFLINE)->GetWindowText(), u"(离线)");
    EXPECT_TRUE(HasWhiteTextOnOffline(image, CRect(104, 370, 184, 394)));
    // The animation keeps running but draws the offline picture.
    ui.backend.Advance(200);
    // Checks the spinner point after one more tick: a loading frame here would mean the animation
    // ignores the flag.
    EXPECT_EQ(Pixel(Render(), kSpinner.x, kSpinner.y), kOfflineColour);

    // Reachable again: the loading picture comes back, without a reload.
    const size_t navigations = MainView()->Navigations().size();
    ProbeAndApply(true);
    dlg->Invalidate(TRUE);
    const ui::Image back = Render();
    // Which loading frame is due depends on the time passed, so the test only rules out the
    // offline colour.
    EXPECT_NE(Pixel(back, kBody.x, kBody.y), kOfflineColour);
    EXPECT_FALSE(ChildVisible(IDC_TXT_OFFLINE));
    EXPECT_EQ(MainView()->Navigations().size(), navigations);
}

// A status of 500 counts as a navigation error although the host answers. The retry button tells
// this state from the merely unreachable one above, and the hand cursor must appear over the
// button but not over the picture beside it.
TEST_F(MainWndPaint, FailedPageShowsOfflinePictureTextAndRetryWithHandCursor) {
    CreateWithPage(MakePage(u"Pinvo", 500));
    ASSERT_TRUE(dlg->IsPageError());
    const ui::Image image = Render();
    EXPECT_EQ(Pixel(image, kBody.x, kBody.y), kOfflineColour);
    EXPECT_TRUE(ChildVisible(IDC_TXT_OFFLINE));
    EXPECT_TRUE(HasWhiteTextOnOffline(image, CRect(104, 370, 184, 394)));
    EXPECT_TRUE(ChildVisible(IDC_BTN_ONLINE));
    EXPECT_EQ(Pixel(image, 100, 420), kButtonColour) << "the skinned retry button";

    const CRect win = WindowRect(*dlg);
    ui.backend.MoveTo({win.left + 100, win.top + 420});
    EXPECT_EQ(ui.backend.Cursor(), ui::CursorShape::Hand);
    ui.backend.MoveTo({win.left + 40, win.top + 200});
    EXPECT_EQ(ui.backend.Cursor(), ui::CursorShape::Arrow);
}

TEST_F(MainWndPaint, ShownPageKeepsTheTitleAndTheOfflineTextFollowsTheFlag) {
    CreateWithPage();
    ASSERT_TRUE(dlg->IsPageShown());
    dlg->Invalidate(TRUE);
    EXPECT_EQ(Pixel(Render(), 10, 10), kTitleColour);
    EXPECT_FALSE(ChildVisible(IDC_TXT_OFFLINE));
    ProbeAndApply(false);
    dlg->Invalidate(TRUE);
    // The image is not needed; the call is made for what painting does to the text control.
    Render();
    EXPECT_TRUE(ChildVisible(IDC_TXT_OFFLINE));
}

// ---- Failure paths ----

TEST_F(MainWndCore, IncompleteServerConfigurationEndsTheStartAndSaysWhyOnStandardError) {
    // Leaving out the index address is what makes the configuration incomplete.
    WriteServerConfig({}, /*withIndex=*/false);
    // Starting at logon is on, so a logon start reaches the configuration.
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=1\n");
    // By hand the message box and one line; at logon the line alone.
    for (const int autoStart : {0, 1}) {
        SCOPED_TRACE(autoStart);
        g_bAutoStart = static_cast<decltype(g_bAutoStart)>(autoStart);
        // Boxes of earlier rounds stay recorded, so each round compares with its own starting
        // count: one more by hand, none at logon.
        const int boxes = MessageBoxCount(u"加载配置文件失败");
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(CreateWindow());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(MessageBoxCount(u"加载配置文件失败"), boxes + (autoStart ? 0 : 1));
        EXPECT_EQ(dlg->GetStartupFailure(), kResultConfigIncomplete);
        // One line break in all means one line of output.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // of the prefix.
        EXPECT_EQ(err.rfind("Zelvo: cannot start: the server configuration ", 0), 0u) << err;
        EXPECT_NE(err.find("/configureUrl.ini"), std::string::npos) << err;
        EXPECT_NE(err.find("(加载配置文件失败, -1016)\n"), std::string::npos) << err;
        dlg.reset();
    }
}

// Creation fails here as it does for a bad configuration, so the result code is what tells a
// declined start from a broken one. Neither the error stream nor a message box may say anything.
TEST_F(MainWndCore, StartAtLogonWithAutoRunOffEndsSilently) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=0\n");
    g_bAutoStart = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CreateWindow());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ui.backend.MessageBoxes().empty());
    EXPECT_EQ(dlg->GetStartupFailure(), kResultOk) << "not a failure";
}

TEST_F(MainWndCore, ManualStartWithAutoRunOffRunsWithTheItemUnchecked) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=0\n");
    ASSERT_TRUE(CreateWindow());
    EXPECT_EQ(
        dlg->GetTray().Menu().GetMenuState(ID_TRAY_AUTORUN, ui::MF_BYCOMMAND) & ui::MF_CHECKED, 0u);
}

// Unlike an incomplete configuration, a missing picture lets the creation succeed and ends the
// window while the pending events run. That is why CreateWindow is expected to return true and the
// results are read after RunPending.
TEST_F(MainWndCore, MissingSkinPictureReportsAndQuits) {
    // A stored answer: the quit asks nothing.
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=1\n");
    // Pictures the layout needs, and no theme file at all (every image lookup fails).
    for (const char* picture : {"BGOFFLINE", "TXTOFFLINE", "PICLOADINGPICDRAW", "BG", ""}) {
        SCOPED_TRACE(picture);
        pictures = DefaultPictures();
        RemovePicture(picture);
        // The empty entry is the case without a theme file, recognised by its first character
        // being the terminator.
        if (!*picture)
            std::filesystem::remove(m_root + "/prog/theme.xml");
        // The log and the list of message boxes outlive each window, so one is reset and the other
        // counted from here.
        log->stops = 0;
        const size_t boxes = ui.backend.MessageBoxes().size();
        ASSERT_TRUE(CreateWindow()) << "the window is made, then ended";
        ui.backend.RunPending();
        // Without any theme the hidden autorun prompt cannot load its skin either and says so.
        const size_t expected = *picture ? boxes + 1 : boxes + 2;
        // The loop below indexes up to this number, so a wrong count has to stop the test first.
        ASSERT_EQ(ui.backend.MessageBoxes().size(), expected);
        for (size_t i = boxes; i < expected; ++i) {
            EXPECT_EQ(ui.backend.MessageBoxes()[i].text, u"加载配置文件失败");
            EXPECT_EQ(ui.backend.MessageBoxes()[i].caption, u"Pinvo");
        }
        EXPECT_FALSE(ui::HasTrayIcon(dlg->m_hWnd, kTrayIconId)) << "the quit ran";
        EXPECT_FALSE(dlg->GetStyle() & ui::WS_VISIBLE);
        EXPECT_EQ(dlg->GetStartupFailure(), kResultSkinMissing);
        // EndRun stops the engine only while the reachability flag is set, so this also depends on
        // the host resolving in the fixture.
        EXPECT_EQ(log->stops, 1) << "the quit stops the engine while the host resolves";
        dlg->WaitForProbe();
        dlg.reset();
    }
}

// The same failure as above, but at logon: the window is still made and ended and the icon
// removed, with no message box.
TEST_F(MainWndCore, MissingSkinPictureAtLogonQuitsSilently) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=1\n");
    g_bAutoStart = 1;
    RemovePicture("PICLOADINGPIC");
    ASSERT_TRUE(CreateWindow());
    ui.backend.RunPending();
    EXPECT_TRUE(ui.backend.MessageBoxes().empty());
    EXPECT_FALSE(dlg->GetStyle() & ui::WS_VISIBLE);
    EXPECT_FALSE(ui::HasTrayIcon(dlg->m_hWnd, kTrayIconId));
}

// Theme values far beyond any screen: the layout's sums stay inside int (the sanitizer build
// stops on an overflow) and every place stays within a few screens of this one.
TEST_F(MainWndCore, ThemeValuesBeyondTheScreenAreClampedToIt) {
    const struct {
        const char* picture;
        const char* attribute;
        const char* value;
    } cases[] = {
        {"HTML", "width", "2147483647"},       {"HTML", "posL", "-2147483648"},
        {"BG", "width", "2147483647"},         {"BG", "height", "2147483647"},
        {"MIN", "numPic", "2147483647"},       {"PICLOADINGPIC", "posT", "2147483647"},
        {"AUTORUNBG", "width", "99999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " " + c.attribute + "=" + c.value);
        // The theme is written afresh for each case, so only one value is extreme at a time.
        pictures = DefaultPictures();
        WriteTheme();
        std::string xml = ReadFile("prog/theme.xml");
        const std::string name = std::string("<pic name=\"") + c.picture + "\"";
        // A picture can have several entries of the same name; the search resumes one character
        // further on until all of them are changed.
        for (size_t at = xml.find(name); at != std::string::npos; at = xml.find(name, at + 1)) {
            const size_t attr = xml.find(std::string(" ") + c.attribute + "=\"", at);
            // Steps past the opening quote, so that only the value is replaced: in width="288"
            // this is the position of the first 2. The attribute must be present in the entry.
            const size_t open = xml.find('"', attr) + 1;
            xml.replace(open, xml.find('"', open) - open, c.value);
        }
        WriteFile("prog/theme.xml", xml);
        CreateWithPage();
        // The bound is a number of whole screens plus 10 pixels for the margin, and it applies on
        // both sides of zero.
        const int spanX = kScreenSpans * 1280 + 10;
        const int spanY = kScreenSpans * 800 + 10;
        for (const CRect& r : {WindowRect(*dlg), dlg->GetBrowserRect()}) {
            EXPECT_GE(r.left, -spanX);
            EXPECT_LE(r.right, spanX);
            EXPECT_GE(r.top, -spanY);
            EXPECT_LE(r.bottom, spanY);
        }
        dlg->WaitForProbe();
        dlg.reset();
    }
}

// This picture is optional, unlike those whose absence ends the start. The page fails with 404
// because the button is shown only after a failure.
TEST_F(MainWndCore, ThemeWithoutRetryPictureStillGivesAWindow) {
    RemovePicture("ONLINE");
    CreateWithPage(MakePage(u"Pinvo", 404));
    EXPECT_TRUE(ui.backend.MessageBoxes().empty());
    EXPECT_TRUE(dlg->GetStyle() & ui::WS_VISIBLE);
    EXPECT_TRUE(ChildVisible(IDC_BTN_ONLINE)) << "an unskinned button, shown on failure";
}

// ---- The update step ----

TEST(MainWndUpdateTimer, SecondsBecomeMillisecondsWithoutWrapping) {
    // The limit is 0x7FFFFFFF, or 2147483647. 2147483 seconds give 2147483000 and still fit; one
    // second more would give 2147484000 and is held at the limit. Negative delays become 0.
    const struct {
        int seconds;
        ui::UINT ms;
    } cases[] = {
        {300, 300000},
        {0, 0},
        {-5, 0},
        {2147483, 2147483000u},
        {2147484, 0x7FFFFFFFu},
        {std::numeric_limits<int>::max(), 0x7FFFFFFFu},
        {std::numeric_limits<int>::min(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateTimerPeriod(c.seconds), c.ms) << c.seconds;
}

// The delay is 5 seconds. 4990 milliseconds is just short of it and 5010 just past, so the step
// must fall between the two checks. The long wait afterwards shows that the timer does not repeat
// the run.
TEST_F(MainWndCore, UpdateStepRunsOnceAfterTheStartDelayWhileReachable) {
    WriteFile("prog/Configure.ini", "[Configure]\nTime=5\n");
    CreateWithPage();
    ui.backend.Advance(4990);
    EXPECT_EQ(log->starts, 0);
    ui.backend.Advance(20);
    EXPECT_EQ(log->starts, 1);
    ui.backend.Advance(20000);
    EXPECT_EQ(log->starts, 1);
}

TEST_F(MainWndCore, UpdateStepSkipsTheRunWhenTheHostDoesNotResolve) {
    WriteFile("prog/Configure.ini", "[Configure]\nTime=5\n");
    CreateWithPage();
    ProbeAndApply(false);  // 4000 ms: the flag is clear before the step is due
    // With the 4000 milliseconds of the probe this makes 6000, past the delay of 5000, so the step
    // has come due and been skipped.
    ui.backend.Advance(2000);
    EXPECT_EQ(log->starts, 0);
    ProbeAndApply(true);
    // The host is back, but the step was due only once: the skipped run is not made up for.
    ui.backend.Advance(20000);
    EXPECT_EQ(log->starts, 0);
}

// Text that is not a number counts as a delay of 0, so the step is due as soon as time moves on.
TEST_F(MainWndCore, GarbageDelayRunsTheStepRightAway) {
    WriteFile("prog/Configure.ini", "[Configure]\nTime=abc\n");
    CreateWithPage();
    ui.backend.Advance(10);
    EXPECT_EQ(log->starts, 1);
}

}  // namespace
