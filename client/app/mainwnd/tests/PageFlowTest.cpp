// The main window's page flow: showing the page, failures and retry, the reachability probe and
// the veil, the "getTicket" window and the popups of new-window requests.
#include <condition_variable>
#include <mutex>

#include "client/app/mainwnd/tests/MainWndFixture.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/PopupDlg.h"

using namespace mainwndtest;
using namespace mainwnd;
using ui::CRect;
using ui::headless::HeadlessBackend;

namespace {

// Adds the veil, popup and shared settings helpers that the tests below have in common.
class MainWndPageFlow : public MainWndTest {
protected:
    bool MaskVisible() const {
        // The veil's window may not exist yet, so a null pointer counts as not visible.
        return dlg->GetMaskDlg() && (dlg->GetMaskDlg()->GetStyle() & ui::WS_VISIBLE);
    }
    // Where the veil goes: the main window below its 40-pixel title strip.
    CRect ExpectedMaskRect() const {
        CRect rc = WindowRect(*dlg);
        rc.top += 40;
        return rc;
    }
    ui::headless::HeadlessWebView* ViewOf(CPopupDlg* popup) const {
        // Accepts null, so a test can pass GetTicketWnd() or GetNewWindowWnd() straight in.
        return popup ? ui.backend.ViewOf(popup->m_wndBrowser) : nullptr;
    }
    // The path lies below the folder that SetUp names in ZELVO_COMMON_DOCUMENTS.
    std::string SharedSettings() const { return ReadFile("common/Orvex/Zelvo/LocalConfigure.ini"); }
};

// ---- Showing the page ----

TEST_F(MainWndPageFlow, TopLevelDocumentShowsThePageAndRunsTheChecks) {
    // The frame's page is registered before the window is made, since a frame without a page would
    // fail and the main page would not be shown.
    ui.backend.AddPage(u"http://svc.test/ad.html", MakePage(u"ad"));
    CreateWithPage(MakePage(u"Pinvo", 200, {u"http://svc.test/ad.html"}, {}));
    EXPECT_TRUE(dlg->IsPageShown());
    EXPECT_EQ(ChildRect(IDC_EXPLORER_MAIN), dlg->GetBrowserRect());
    // One report although two documents completed: the frame's completion does not count. The URL
    // is the configured pcSerial address with the fake serial SER123 appended.
    ASSERT_EQ(reportUrls->size(), 1u);
    EXPECT_EQ(reportUrls->front(), u"http://svc.test/report?serial=SER123");
    // The loading animation stopped with the page.
    const bool frame = dlg->GetLoadingFrame();
    ui.backend.Advance(1000);
    EXPECT_EQ(dlg->GetLoadingFrame(), frame);
}

// Holds back the top-level document's completion while the test wants it so.
class HoldTopLevelDlg : public CZelvoDlg {
public:
    using CZelvoDlg::CZelvoDlg;
    void OnDocumentComplete(ui::UINT nID, ui::DispatchPtr pDisp,
                            const std::u16string& url) override {
        // A frame reports its own dispatch pointer, so comparing with the browser's picks out the
        // top-level document. The held event is dropped, not queued, and the test has to fire it
        // again itself.
        if (holdTopLevel && pDisp == GetBrowser().GetDispatch())
            return;
        CZelvoDlg::OnDocumentComplete(nID, pDisp, url);
    }
    bool holdTopLevel = true;
};

TEST_F(MainWndPageFlow, FrameDocumentDoesNotShowThePage) {
    ui.backend.AddPage(kIndex, MakePage(u"Pinvo", 200, {u"http://svc.test/ad.html"}, {}));
    ui.backend.AddPage(u"http://svc.test/ad.html", MakePage(u"ad"));
    // The raw pointer is kept only to reach holdTopLevel; dlg owns the window from the next line
    // on. This window gets no update binding.
    auto* hold = new HoldTopLevelDlg(nullptr, Services());
    dlg.reset(hold);
    ui::SetMainWnd(dlg.get());
    ASSERT_TRUE(dlg->Create(IDD_ZELVO_DIALOG, nullptr));
    // The page and its frame load; the frame's document completes, the top-level one not yet.
    ui.backend.Advance(50);
    // Shows that the navigation did take place, so the empty results below come from the withheld
    // completion and not from a load that never started.
    ASSERT_EQ(MainView()->GetLocationURL(), kIndex);
    EXPECT_FALSE(dlg->IsPageShown());
    EXPECT_TRUE(reportUrls->empty());
    EXPECT_EQ(ChildRect(IDC_EXPLORER_MAIN), CRect(0, 0, 0, 0));

    hold->holdTopLevel = false;
    // Fires the withheld completion by hand with the browser's own dispatch pointer. That alone
    // must bring the page up and send the single report.
    MainView()->Events()->DocumentComplete(MainView()->GetDispatch(), kIndex);
    ui.backend.RunPending();
    EXPECT_TRUE(dlg->IsPageShown());
    EXPECT_EQ(reportUrls->size(), 1u);
}

TEST_F(MainWndPageFlow, FailingFramePutsTheWindowIntoFailed) {
    // No page is registered for missing-ad.html, so the frame's load fails while the index page
    // itself is fine. One failing frame is enough to hide the page, offer the retry button and
    // hold back the serial report.
    CreateWithPage(MakePage(u"Pinvo", 200, {u"http://svc.test/missing-ad.html"}, {}));
    EXPECT_TRUE(dlg->IsPageError());
    EXPECT_FALSE(dlg->IsPageShown());
    EXPECT_TRUE(ChildVisible(IDC_BTN_ONLINE));
    EXPECT_TRUE(reportUrls->empty());
}

TEST_F(MainWndPageFlow, EveryCompletedTopLevelDocumentRunsTheReportAgain) {
    CreateWithPage();
    ui.backend.AddPage(u"http://svc.test/next.html", MakePage(u"next"));
    MainView()->Navigate(u"http://svc.test/next.html");
    ui.backend.RunPending();
    // One report for the index page and one for next.html.
    EXPECT_EQ(reportUrls->size(), 2u);
}

// ---- Failure and retry ----

TEST_F(MainWndPageFlow, NavigateErrorAfterThePageHidesItAndOffersRetry) {
    CreateWithPage();
    ASSERT_TRUE(dlg->IsPageShown());
    // The veil is raised first, so that its going away with the error can be seen.
    ProbeAndApply(false);
    ASSERT_TRUE(MaskVisible());
    bool cancel = false;
    // The error is sent for a frame, not for the top-level document, and must still fail the
    // window. The window could set cancel through the reference, so it starts as false and is
    // checked below.
    MainView()->Events()->NavigateError(MainView()->FrameDispatch(0), u"http://svc.test/f.html",
                                        u"f", 404, cancel);
    ui.backend.RunPending();
    EXPECT_TRUE(dlg->IsPageError());
    EXPECT_FALSE(dlg->IsPageShown());
    EXPECT_EQ(ChildRect(IDC_EXPLORER_MAIN), CRect(0, 0, 0, 0));
    EXPECT_TRUE(ChildVisible(IDC_BTN_ONLINE));
    EXPECT_FALSE(MaskVisible()) << "the veil goes";
    EXPECT_FALSE(cancel) << "the navigation is not cancelled";
    // And it is not raised again over the failed page.
    ui.backend.Advance(4000);
    dlg->WaitForProbe();
    EXPECT_FALSE(MaskVisible());
}

TEST_F(MainWndPageFlow, RetryWorksOnlyWhileTheHostResolves) {
    // The 503 status puts the window into its failed state from the start, so the retry button is
    // there to click.
    CreateWithPage(MakePage(u"Pinvo", 503));
    ASSERT_TRUE(dlg->IsPageError());
    ProbeAndApply(false);
    // Earlier loads are already in the list, so the checks below compare with this count instead
    // of a fixed number.
    const size_t navigations = MainView()->Navigations().size();
    const CRect win = WindowRect(*dlg);
    // The point (100, 420) within the window lies inside the ONLINE picture, which spans x 82 to
    // 206 and y 412 to 448.
    const ui::CPoint retry{win.left + 100, win.top + 420};

    ui.backend.Click(retry);
    ui.backend.Advance(10);
    EXPECT_TRUE(dlg->IsPageError()) << "nothing happens while the host does not resolve";
    EXPECT_TRUE(ChildVisible(IDC_BTN_ONLINE));
    EXPECT_EQ(MainView()->Navigations().size(), navigations);

    ProbeAndApply(true);
    // Replaces the 503 page before the click, so the retry finds a page that loads. The count of
    // exactly one more navigation also shows that the host's return did not start a load by
    // itself.
    ui.backend.AddPage(kIndex, MakePage(u"Pinvo"));
    ui.backend.Click(retry);
    EXPECT_FALSE(dlg->IsPageError());
    EXPECT_FALSE(ChildVisible(IDC_BTN_ONLINE));
    ASSERT_EQ(MainView()->Navigations().size(), navigations + 1);
    EXPECT_EQ(MainView()->Navigations().back(), kIndex);
    EXPECT_TRUE(dlg->IsPageShown());
}

// ---- The probe and the veil ----

TEST_F(MainWndPageFlow, AtMostOneProbeRunsAtATime) {
    CreateWithPage();
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int calls = 0;
    // Rebuild the window with a probe that hangs until released.
    dlg->WaitForProbe();
    dlg.reset();
    ZelvoDlgServices services = Services();
    // The callback captures this test's locals by reference, so its probes must have ended before
    // the test returns. The WaitForProbe calls below see to that, as TearDown would come too late.
    services.isHostReachable = [&](const std::u16string& host) {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        EXPECT_EQ(host, u"svc.test") << "the host of the configured website address";
        changed.notify_all();
        // Waiting gives up the mutex, so the test can read calls while the probe hangs. Once
        // release is true it stays so, and a later probe returns at once.
        changed.wait(lock, [&] { return release; });
        return false;
    };
    dlg = std::make_unique<CZelvoDlg>(nullptr, services);
    ui::SetMainWnd(dlg.get());
    ASSERT_TRUE(dlg->Create(IDD_ZELVO_DIALOG, nullptr));
    ui.backend.Advance(2000);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until the probe's thread is really inside the callback, which makes the busy check
        // below certain rather than a matter of timing.
        changed.wait(lock, [&] { return calls == 1; });
    }
    EXPECT_TRUE(dlg->IsProbeBusy());
    ui.backend.Advance(6000);  // three more periods while the first probe hangs
    {
        // The lock ends with this block because the probe needs the mutex to wake up. Holding it
        // across WaitForProbe would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(calls, 1);
        release = true;
    }
    changed.notify_all();
    dlg->WaitForProbe();
    EXPECT_FALSE(dlg->IsProbeBusy());
    // The probe's false answer has reached the global flag by the time the wait returns.
    EXPECT_EQ(g_bNetReachable.load(), 0);
    ui.backend.Advance(2000);
    dlg->WaitForProbe();
    std::lock_guard<std::mutex> lock(mutex);
    // One call from the first period and one from the last. The three periods that passed in
    // between were skipped, not saved up for later.
    EXPECT_EQ(calls, 2);
}

TEST_F(MainWndPageFlow, VeilFollowsTheHostAndCoversTheBodyBelowTheTitle) {
    CreateWithPage();
    EXPECT_FALSE(MaskVisible());
    ProbeAndApply(false);
    ASSERT_TRUE(MaskVisible());
    EXPECT_EQ(WindowRect(*dlg->GetMaskDlg()), ExpectedMaskRect());
    // It follows the window when the window moves.
    dlg->MoveWindow(500, 30, 288, 740);
    ui.backend.RunPending();
    // The window now covers (500, 30) to (788, 770), so the veil is expected from (500, 70) to
    // (788, 770).
    EXPECT_EQ(WindowRect(*dlg->GetMaskDlg()), ExpectedMaskRect());
    ProbeAndApply(true);
    EXPECT_FALSE(MaskVisible());
}

TEST_F(MainWndPageFlow, VeilStaysWhileAPopupIsOpen) {
    CreateWithPage();
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), u"http://svc.test/coupon/1.html"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    ASSERT_TRUE(MaskVisible());
    // A reachable host is what lifts the veil in the previous test. Here the open popup has a
    // claim on it too, so the good answer must not take it down.
    ProbeAndApply(true);
    EXPECT_TRUE(MaskVisible()) << "the popup keeps its veil";
    EXPECT_TRUE(dlg->IsPopupOpen());
}

// To the tray and back, minimised and restored: the popup and its veil go and come back with the
// main window, the veil above it.
TEST_F(MainWndPageFlow, PopupAndVeilGoToTheTrayWithTheWindowAndComeBackAboveIt) {
    CreateWithPage();
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), u"http://svc.test/coupon/1.html"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    CPopupDlg* popup = dlg->GetNewWindowWnd();
    ASSERT_NE(popup, nullptr);
    auto visible = [](const ui::CWnd& w) { return (w.GetStyle() & ui::WS_VISIBLE) != 0; };
    // Both commands are tried on the same window, so the first round must leave window, popup and
    // veil fully restored for the second. SC_CLOSE hides the window here; it does not destroy it.
    for (ui::UINT away : {ui::UINT(ui::SC_CLOSE), ui::UINT(ui::SC_MINIMIZE)}) {
        dlg->SendMessage(ui::WM_SYSCOMMAND, away, 0);
        ui.backend.RunPending();
        EXPECT_FALSE(visible(*popup)) << away;
        EXPECT_FALSE(MaskVisible()) << away;
        ui.backend.TrayMouse(dlg->m_hWnd, kTrayIconId, ui::WM_LBUTTONUP);
        EXPECT_TRUE(visible(*dlg)) << away;
        EXPECT_TRUE(visible(*popup)) << away;
        // Asserted rather than expected, because the lines below go through the veil's pointer.
        ASSERT_TRUE(MaskVisible()) << away;
        const auto order = ui.backend.StackingBottomToTop();
        const auto at = [&](ui::HWND h) { return std::find(order.begin(), order.end(), h); };
        // The list runs from bottom to top, so a smaller position is further down. The order has
        // to be main window, veil, popup; otherwise the veil would cover the popup or fail to
        // cover the page.
        EXPECT_LT(at(dlg->m_hWnd), at(dlg->GetMaskDlg()->m_hWnd)) << away;
        EXPECT_LT(at(dlg->GetMaskDlg()->m_hWnd), at(popup->m_hWnd)) << away;
    }
}

// ---- The "getTicket" window ----

TEST_F(MainWndPageFlow, TicketWindowFollowsTheCouponCookie) {
    // The window opens when the cookie exists and its text is anything but "0". The value is
    // compared as text, not as a number, which is why "00" opens it.
    const struct {
        const char* what;
        std::vector<std::pair<std::u16string, std::u16string>> cookies;
        bool opens;
    } cases[] = {
        {"no cookie", {}, false},
        {"coupon 0", {{u"coupon", u"0"}}, false},
        {"coupon 1", {{u"coupon", u"1"}}, true},
        {"coupon 00 is not 0", {{u"coupon", u"00"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cookie store belongs to the backend and outlives the windows made in this loop, so
        // without the clearing one case's coupon would carry over into the next.
        ui.backend.Cookies().Clear();
        ui.backend.AddPage(kGetTicket, MakePage(u"Get your ticket"));
        CreateWithPage(MakePage(u"Pinvo", 200, {}, c.cookies));
        // The last two cases both open a ticket window, so the limit of one opening goes with the
        // main window object and not with the process.
        EXPECT_EQ(dlg->GetTicketWnd() != nullptr, c.opens);
        dlg->WaitForProbe();
        dlg.reset();
    }
}

TEST_F(MainWndPageFlow, TicketWindowOpensCentredOnTheScreenOncePerRun) {
    ui.backend.AddPage(kGetTicket, MakePage(u"Get your ticket"));
    CreateWithPage(MakePage(u"Pinvo", 200, {}, {{u"coupon", u"1"}}));
    CPopupDlg* ticket = dlg->GetTicketWnd();
    ASSERT_NE(ticket, nullptr);
    const CRect rc = WindowRect(*ticket);
    // For a window 420 by 320 on the 1280 by 800 screen this gives a left edge of 430 and a top of
    // 240.
    EXPECT_EQ(rc.left, (1280 - rc.Width()) / 2);
    EXPECT_EQ(rc.top, (800 - rc.Height()) / 2);
    EXPECT_TRUE(ticket->GetExStyle() & ui::WS_EX_TOPMOST);
    EXPECT_TRUE(ticket->GetStyle() & ui::WS_VISIBLE);
    ASSERT_NE(ViewOf(ticket), nullptr);
    ASSERT_FALSE(ViewOf(ticket)->Navigations().empty());
    EXPECT_EQ(ViewOf(ticket)->Navigations().front(), kGetTicket);
    // This is where it differs from the popups of new-window requests, which raise the veil and
    // make IsPopupOpen true.
    EXPECT_FALSE(MaskVisible()) << "the ticket window raises no veil";
    EXPECT_FALSE(dlg->IsPopupOpen());

    // A later page of the same run opens no second window.
    ui.backend.RequestClose(ViewOf(ticket));
    ASSERT_EQ(dlg->GetTicketWnd(), nullptr);
    // The index page sets coupon=1 again when it reloads, so the cookie alone would ask for the
    // ticket window a second time.
    MainView()->Navigate(kIndex);
    ui.backend.RunPending();
    EXPECT_EQ(dlg->GetTicketWnd(), nullptr);
}

TEST_F(MainWndPageFlow, TheTicketWindowOpensOffTheUpdatersPromptAlreadyShown) {
    // The updater's prompt of another program, always on top in the centre of the screen.
    const CRect prompt(430, 280, 850, 520);
    ui.backend.SetOtherProgramsWindowsAbove({prompt});
    ui.backend.AddPage(kGetTicket, MakePage(u"Get your ticket"));
    CreateWithPage(MakePage(u"Pinvo", 200, {}, {{u"coupon", u"1"}}));
    CPopupDlg* ticket = dlg->GetTicketWnd();
    ASSERT_NE(ticket, nullptr);
    const CRect rc = WindowRect(*ticket);
    CRect both;
    EXPECT_FALSE(both.IntersectRect(rc, prompt)) << "the ticket window covers the prompt";
    EXPECT_EQ(rc.top, (800 - rc.Height()) / 2) << "moved along its row, beside the prompt";
    EXPECT_GE(rc.left, 0);
    EXPECT_LE(rc.right, 1280);
}

TEST_F(MainWndPageFlow, RecordedRegistrationKeepsTheTicketWindowClosed) {
    // Written before the window is made, so the registration is already on record when the page
    // completes. The cookie would otherwise open the window.
    WriteFile("common/Orvex/Zelvo/LocalConfigure.ini", "[GetTicket]\nGetTicket=1\n");
    CreateWithPage(MakePage(u"Pinvo", 200, {}, {{u"coupon", u"1"}}));
    EXPECT_EQ(dlg->GetTicketWnd(), nullptr);
}

TEST_F(MainWndPageFlow, ClosingTheTicketWindowAfterRegCompleteRefreshesTheMainPage) {
    ui.backend.AddPage(kGetTicket, MakePage(u"RegComplete - ticket registered"));
    CreateWithPage(MakePage(u"Pinvo", 200, {}, {{u"coupon", u"1"}}));
    ASSERT_NE(dlg->GetTicketWnd(), nullptr);
    // The registration is recorded while the ticket window is still open, as soon as its page with
    // RegComplete in the title has loaded, and does not wait for the closing.
    EXPECT_NE(SharedSettings().find("GetTicket=1"), std::string::npos);

    // The index page gets a new title before the closing, so the title of the main view shows
    // whether it was loaded again.
    ui.backend.AddPage(kIndex, MakePage(u"Pinvo again"));
    ui.backend.RequestClose(ViewOf(dlg->GetTicketWnd()));
    ui.backend.RunPending();
    EXPECT_EQ(dlg->GetTicketWnd(), nullptr);
    EXPECT_EQ(MainView()->GetTitle(), u"Pinvo again") << "refreshed";
}

TEST_F(MainWndPageFlow, ClosingTheTicketWindowWithoutRegistrationLeavesThePage) {
    ui.backend.AddPage(kGetTicket, MakePage(u"Get your ticket"));
    CreateWithPage(MakePage(u"Pinvo", 200, {}, {{u"coupon", u"1"}}));
    ASSERT_NE(dlg->GetTicketWnd(), nullptr);
    // The page is replaced here as well, so that an unwanted refresh would show up as the new
    // title.
    ui.backend.AddPage(kIndex, MakePage(u"Pinvo again"));
    ui.backend.RequestClose(ViewOf(dlg->GetTicketWnd()));
    ui.backend.RunPending();
    EXPECT_EQ(dlg->GetTicketWnd(), nullptr);
    EXPECT_EQ(MainView()->GetTitle(), u"Pinvo");
    EXPECT_EQ(SharedSettings().find("GetTicket=1"), std::string::npos);
}

// ---- New-window requests ----

TEST_F(MainWndPageFlow, MatchingRequestOpensAVeiledPopupBesideTheMainWindow) {
    // The expected left edge is the main window's left minus 150, but not below 0: 982 gives 832,
    // 100 would give -50 and becomes 0, and 150 and 151 test either side of the limit.
    const struct {
        int left;
        int expectX;
    } cases[] = {{982, 832}, {100, 0}, {150, 0}, {151, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        CreateWithPage();
        dlg->MoveWindow(c.left, 10, 288, 740);
        const std::u16string url = u"http://svc.test/coupon/7.html";
        ui.backend.AddPage(url, MakePage(u"Coupon details"));
        ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), url),
                  HeadlessBackend::NewWindowOutcome::Delivered);
        CPopupDlg* popup = dlg->GetNewWindowWnd();
        ASSERT_NE(popup, nullptr);
        const CRect rc = WindowRect(*popup);
        EXPECT_EQ(rc.left, c.expectX);
        // The popup's top lies 243 pixels below that of the main window, so 253 here.
        EXPECT_EQ(rc.top, 10 + 243);
        EXPECT_TRUE(popup->GetExStyle() & ui::WS_EX_TOPMOST);
        ASSERT_NE(ViewOf(popup), nullptr);
        EXPECT_TRUE(ViewOf(popup)->GetRegisterAsBrowser());
        ASSERT_FALSE(ViewOf(popup)->Navigations().empty());
        EXPECT_EQ(ViewOf(popup)->Navigations().back(), url) << "the page opens in the popup";
        EXPECT_TRUE(MaskVisible());
        EXPECT_EQ(WindowRect(*dlg->GetMaskDlg()), ExpectedMaskRect());
        EXPECT_TRUE(dlg->IsPopupOpen());
        EXPECT_EQ(g_strLastNewWindowUrl, url);
        // The request was taken over by the popup, so the browser must not have opened a window of
        // its own as well.
        EXPECT_TRUE(ui.backend.DefaultWindows().empty());
        dlg->WaitForProbe();
        dlg.reset();
    }
}

TEST_F(MainWndPageFlow, AWidePopupStaysInsideTheWorkArea) {
    WriteServerConfig({{"shop", "/shop/"}});
    const struct {
        const char* what;
        int screenW;
        CRect workArea;
        ui::CPoint expectTopLeft;  // the shop popup is 460 x 360
    } cases[] = {
        {"1280 wide", 1280, CRect(0, 0, 1280, 800), {1280 - 460, 10 + 243}},
        {"1024 wide", 1024, CRect(0, 0, 1024, 800), {1024 - 460, 10 + 243}},
        {"right panel", 1280, CRect(0, 0, 1240, 800), {1240 - 460, 10 + 243}},
        {"top panel", 1280, CRect(0, 30, 1280, 800), {1280 - 460, 40 + 243}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetScreen(c.screenW, 800, c.workArea);
        CreateWithPage();
        const std::u16string url = u"http://svc.test/shop/9.html";
        ui.backend.AddPage(url, MakePage(u"Shop"));
        ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), url),
                  HeadlessBackend::NewWindowOutcome::Delivered);
        CPopupDlg* popup = dlg->GetNewWindowWnd();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(WindowRect(*popup).TopLeft(), c.expectTopLeft);
        EXPECT_EQ(WindowRect(*dlg->GetMaskDlg()), ExpectedMaskRect());
        dlg->WaitForProbe();
        dlg.reset();
    }
}

TEST_F(MainWndPageFlow, RequestServicePagesOpenInTheBrowsersOwnWindow) {
    CreateWithPage();
    // The URL below also contains the coupon pattern, yet requestService has to win over it. The
    // value set here shows that such a request leaves the remembered URL alone.
    g_strLastNewWindowUrl = u"http://svc.test/coupon/earlier.html";
    const std::u16string url = u"http://svc.test/coupon/provider!requestService?shop=3";
    EXPECT_EQ(ui.backend.RequestNewWindow(MainView(), url),
              HeadlessBackend::NewWindowOutcome::DefaultWindow);
    EXPECT_EQ(dlg->GetNewWindowWnd(), nullptr);
    EXPECT_FALSE(MaskVisible());
    EXPECT_FALSE(dlg->IsPopupOpen());
    EXPECT_EQ(g_strLastNewWindowUrl, u"http://svc.test/coupon/earlier.html");
}

TEST_F(MainWndPageFlow, UnmatchedRequestOpensTheDefaultWindowAndIsRemembered) {
    CreateWithPage();
    const std::u16string url = u"http://elsewhere.test/page.html";
    EXPECT_EQ(ui.backend.RequestNewWindow(MainView(), url),
              HeadlessBackend::NewWindowOutcome::DefaultWindow);
    EXPECT_EQ(dlg->GetNewWindowWnd(), nullptr);
    EXPECT_FALSE(MaskVisible());
    // Unlike a requestService page, an unmatched URL replaces the remembered one even though no
    // popup opens.
    EXPECT_EQ(g_strLastNewWindowUrl, url);
}

TEST_F(MainWndPageFlow, FirstMatchingPatternNamesThePopup) {
    // "error" comes first in the list and also occurs in this URL.
    WriteServerConfig({{"shop", "/shop/"}, {"error", "/error.html"}, {"coupon", "/"}});
    // The URL contains "/shop/", "/error.html" and "/", so each of the three patterns would match.
    // The first in the list, shop, must win, and its name becomes the popup's picture prefix. The
    // configuration is rewritten before the window is made.
    CreateWithPage();
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), u"http://svc.test/shop/error.html"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    ASSERT_NE(dlg->GetNewWindowWnd(), nullptr);
    EXPECT_EQ(dlg->GetNewWindowWnd()->m_strPicPrefix, u"shop");
}

TEST_F(MainWndPageFlow, ClosingAPopupDeletesItAndLiftsTheVeil) {
    CreateWithPage();
    const std::u16string url = u"http://svc.test/coupon/close.html";
    ui.backend.AddPage(url, MakePage(u"About coupons"));
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), url),
              HeadlessBackend::NewWindowOutcome::Delivered);
    ASSERT_NE(dlg->GetNewWindowWnd(), nullptr);
    // The close request comes from the page's view, and pending work is run before the checks, so
    // the popup may be deleted after the request returns.
    ui.backend.RequestClose(ViewOf(dlg->GetNewWindowWnd()));
    ui.backend.RunPending();
    EXPECT_EQ(dlg->GetNewWindowWnd(), nullptr);
    EXPECT_FALSE(MaskVisible());
    EXPECT_FALSE(dlg->IsPopupOpen());
}

TEST_F(MainWndPageFlow, SecondRequestReplacesAnOpenPopup) {
    CreateWithPage();
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), u"http://svc.test/coupon/1.html"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    // Keeps the handle and not the pointer, because the first popup's object may be gone after the
    // second request, while IsWindow can still be asked about an old handle.
    const ui::HWND first = dlg->GetNewWindowWnd()->m_hWnd;
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), u"http://svc.test/coupon/2.html"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    CPopupDlg* second = dlg->GetNewWindowWnd();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(ui::IsWindow(first)) << "the earlier popup is closed, not lost";
    // Closing the second popup must leave none, so the first one does not come back in its place.
    ui.backend.RequestClose(ViewOf(second));
    ui.backend.RunPending();
    EXPECT_EQ(dlg->GetNewWindowWnd(), nullptr);
}

TEST_F(MainWndPageFlow, ClientVersionCloseMessageChangesNothing) {
    CreateWithPage();
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), u"http://svc.test/coupon/1.html"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    // The message is sent directly, without closing a window. With 2 as its first parameter it
    // must not be taken for the open popup's closing, so the popup stays.
    dlg->SendMessage(CWindowBase::WM_HTMLWND_CLOSED, 2, 0);
    EXPECT_NE(dlg->GetNewWindowWnd(), nullptr);
}

}  // namespace
