/*
 * Runs browser controls and their owner windows on the headless backend and checks what each side
 * receives. Input goes in through simulated drags, navigations and new-window requests; results
 * are read from recording windows, the backend's lists and the view behind a control. The drag
 * tests check when a press on the browser moves the owner window. The navigation tests follow
 * events from the view to the owner's handlers, where the control identifier decides who acts on
 * them. Page loads are queued, so a test registers its pages, navigates, calls RunPending and only
 * then looks at the results.
 */
#include "client/browser/Explorer2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "client/browser/BrowserEvents.h"
#include "client/browser/ShockwaveFlash.h"
#include "client/browser/WebUIController.h"
#include "ui/core/Backend.h"
#include "ui/core/Dialog.h"
#include "ui/core/Wnd.h"
#include "ui/headless/HeadlessBackend.h"

namespace {

using ui::headless::HeadlessBackend;
using ui::headless::HeadlessWebView;

// Not at zero, so that a mix-up of screen and client coordinates shows up as a wrong number.
constexpr ui::CPoint kOwnerOrigin(200, 100);
// The browser sits inside its owner, so its client coordinates differ from the owner's.
constexpr ui::CRect kBrowserRect(10, 40, 310, 440);
// Must stay equal to the width of kBrowserRect, 310 - 10 = 300, because the hit points near the
// right edge are worked out from it.
constexpr int kBrowserWidth = 300;

// An owner window that records the system commands and the button releases it receives.
class OwnerWindow : public ui::CWnd {
public:
    std::vector<ui::WPARAM> sysCommands;
    // The raw lParam of each release, kept packed so that a test can unpack the x and y the sender
    // put in.
    std::vector<ui::LPARAM> buttonUps;

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == ui::WM_SYSCOMMAND) {
            sysCommands.push_back(wParam);
        } else if (message == ui::WM_LBUTTONUP) {
            buttonUps.push_back(lParam);
        }
        // Recorded messages still go on to the base class, so watching them does not change what
        // the window does with them.
        return ui::CWnd::WindowProc(message, wParam, lParam);
    }
};

// Records which presses reached the browser control itself.
class RecordingExplorer : public CExplorer2 {
public:
    int presses = 0;

    // Counts the press before CExplorer2 sees it, so a press that starts a move is counted just
    // like one that does not.
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == ui::WM_LBUTTONDOWN) {
            ++presses;
        }
        return CExplorer2::WindowProc(message, wParam, lParam);
    }
};

// Gives each test a fresh backend and a visible owner window of 320 by 460 at kOwnerOrigin. The
// tests create their own browsers, since the window name and identifier are part of what they
// vary.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked first because the windows made below need the headless backend to be in place.
        ASSERT_TRUE(m_headless.Installed());
        ASSERT_TRUE(m_owner.CreateEx(0, u"Owner", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                                     ui::CRect(kOwnerOrigin, ui::CSize(320, 460)), nullptr, 0));
    }

    HeadlessBackend& Backend() { return m_headless.backend; }
    // A point of the browser's client area on screen.
    static ui::CPoint OnBrowser(ui::CPoint ptInBrowser) {
        // Adds the owner's origin and the browser's offset inside it: {17, 12} becomes (200 + 10 +
        // 17, 100 + 40 + 12) = (227, 152). This holds only while the owner stands at kOwnerOrigin.
        return {kOwnerOrigin.x + kBrowserRect.left + ptInBrowser.x,
                kOwnerOrigin.y + kBrowserRect.top + ptInBrowser.y};
    }
    HeadlessWebView* ViewOf(const CExplorer2& browser) { return Backend().ViewOf(browser); }

    // Declared before the owner window so that it is destroyed after it; the backend must outlive
    // the windows that use it.
    ui::headless::ScopedHeadless m_headless;
    OwnerWindow m_owner;
};

constexpr ui::DWORD kChildStyle = ui::WS_CHILD | ui::WS_VISIBLE;

// Pins down the edges of the strip that moves the owner: a press counts when x is below the
// browser's width less 25 and y is below 30.
TEST_F(BrowserTest, DragStripHitPoints) {
    struct Case {
        ui::CPoint pt;
        bool moves;
    };
    // With a width of 300, (274, 29) is the last point inside on both axes. (275, 0) fails on x
    // alone and (10, 30) on y alone, so each limit is tested by itself.
    const Case cases[] = {
        {{kBrowserWidth - 26, 29}, true}, {{0, 0}, true},
        {{kBrowserWidth - 25, 0}, false}, {{10, 30}, false},
        {{kBrowserWidth - 1, 10}, false}, {{150, 200}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pt.x << "," << c.pt.y);
        // A case that moves leaves the owner at (240, 115). Without this reset the next case would
        // press at a point worked out from the old origin and miss its target.
        m_owner.MoveWindow(ui::CRect(kOwnerOrigin, ui::CSize(320, 460)));
        RecordingExplorer browser;
        ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &m_owner, 1324));
        EXPECT_EQ(browser.GetDlgCtrlID(), 1324);
        m_owner.sysCommands.clear();
        // The backend's list of moves grows over the whole test, so each case compares the
        // difference and not the total.
        const size_t movesBefore = Backend().SystemMoves().size();
        const ui::CPoint from = OnBrowser(c.pt);
        Backend().Drag(from, ui::CPoint(from.x + 40, from.y + 15));

        EXPECT_EQ(Backend().SystemMoves().size() - movesBefore, c.moves ? 1u : 0u);
        // Comparing whole vectors catches a second command as well as a missing or wrong one.
        EXPECT_EQ(m_owner.sysCommands,
                  c.moves ? std::vector<ui::WPARAM>{0xF012} : std::vector<ui::WPARAM>{});
        ui::CRect rc;
        m_owner.GetWindowRect(&rc);
        // The drag goes 40 right and 15 down, so the owner must end at (240, 115), or stay at
        // (200, 100) when the press missed the strip.
        const ui::CPoint expected =
            c.moves ? ui::CPoint(kOwnerOrigin.x + 40, kOwnerOrigin.y + 15) : kOwnerOrigin;
        EXPECT_EQ(rc.TopLeft(), expected) << "the whole window follows the drag";
        if (c.moves) {
            // The window moved is the owner, although the press landed on its child.
            EXPECT_EQ(Backend().SystemMoves().back().hwnd, m_owner.GetSafeHwnd());
        }
        // The press is never swallowed: the page still gets it.
        EXPECT_EQ(browser.presses, 1);
        browser.DestroyWindow();
    }
}

// After a drag the owner must get exactly one button release, and it must carry the point of the
// press, not the point where the drag ended.
TEST_F(BrowserTest, OneButtonReleaseWithThePressPointAfterADrag) {
    RecordingExplorer browser;
    ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &m_owner, 1324));
    const ui::CPoint from = OnBrowser({17, 12});
    // The end point differs from the start on both axes, so a release that reported it would give
    // other numbers than 17 and 12.
    Backend().Drag(from, ui::CPoint(from.x - 30, from.y + 50));
    ASSERT_EQ(m_owner.buttonUps.size(), 1u);
    // In the control's client coordinates, not the owner's, and where the press was.
    EXPECT_EQ(ui::GET_X_LPARAM(m_owner.buttonUps[0]), 17);
    // In the owner's own client coordinates the same point would be (27, 52), so a wrong
    // conversion cannot pass by chance.
    EXPECT_EQ(ui::GET_Y_LPARAM(m_owner.buttonUps[0]), 12);
    // Nothing else arrives later.
    Backend().Advance(1000);
    // Time was moved on by 1000 to give a delayed or repeated release the chance to show.
    EXPECT_EQ(m_owner.buttonUps.size(), 1u);
}

// The window name must match exactly. The names tried are empty, different in case, longer by one
// character, and unrelated.
TEST_F(BrowserTest, OnlyAWindowBaseBrowserHasADragStrip) {
    for (const std::u16string name : {u"", u"windowbase", u"WindowBase2", u"Main"}) {
        RecordingExplorer browser;
        ASSERT_TRUE(browser.Create(u"", name, kChildStyle, kBrowserRect, &m_owner, 1002));
        m_owner.sysCommands.clear();
        // The press at (5, 5) lies well inside the strip, so only the name can be the reason that
        // nothing moves.
        Backend().Drag(OnBrowser({5, 5}), OnBrowser({60, 60}));
        // The full list can be checked here, without a count taken before, because no round of
        // this test may add a move.
        EXPECT_TRUE(Backend().SystemMoves().empty());
        EXPECT_TRUE(m_owner.sysCommands.empty());
        EXPECT_TRUE(m_owner.buttonUps.empty());
        EXPECT_EQ(browser.presses, 1);
        browser.DestroyWindow();
    }
}

// A main-window browser bound from a dialog template has no window name.
TEST_F(BrowserTest, TemplateBoundBrowserNeverStartsAMove) {
    ui::DialogTemplate t;
    t.style = ui::WS_POPUP | ui::WS_VISIBLE;
    t.cx = 200;
    t.cy = 300;
    ui::DialogItem item;
    item.id = 1002;
    item.className = ui::kBrowserClassName;
    item.cx = 150;
    item.cy = 200;
    t.items.push_back(item);

    class MainDialog : public ui::CDialog {
    public:
        using ui::CDialog::CDialog;
        RecordingExplorer m_wndBrowser;
        void DoDataExchange(ui::CDataExchange* pDX) override {
            ui::CDialog::DoDataExchange(pDX);
            // Binds the member to the control the template created, so this browser gets its
            // window without a call to its own Create and so without a name.
            ui::DDX_Control(pDX, 1002, m_wndBrowser);
        }
    } dlg(t);
    ASSERT_TRUE(dlg.Create(t));
    // Makes sure the binding took place; otherwise the checks that no move started would pass with
    // no browser there at all.
    ASSERT_NE(dlg.m_wndBrowser.GetSafeHwnd(), 0u);
    EXPECT_TRUE(dlg.m_wndBrowser.GetWindowName().empty());
    ui::CRect rc;
    // The press point comes from the real window rectangle, since the template's position and size
    // need not be pixels.
    dlg.m_wndBrowser.GetWindowRect(&rc);
    Backend().Drag(ui::CPoint(rc.left + 5, rc.top + 5), ui::CPoint(rc.left + 50, rc.top + 50));
    EXPECT_EQ(dlg.m_wndBrowser.presses, 1);
    EXPECT_TRUE(Backend().SystemMoves().empty());
    dlg.DestroyWindow();
}

// Records the top-level and frame documents its browser completes, and hands the page's
// new-window requests to another browser.
class DocumentOwner : public ui::CWnd {
public:
    // Kept in order of arrival and whatever the control identifier, because the test compares
    // positions in this list.
    std::vector<ui::DispatchPtr> documents;
    // Not owned. While it is null, new-window requests pass through with their arguments
    // untouched.
    CExplorer2* newWindowTarget = nullptr;

    void OnDocumentComplete(ui::UINT nID, ui::DispatchPtr pDisp,
                            const std::u16string& url) override {
        documents.push_back(pDisp);
    }
    void OnNewWindow3(ui::UINT nID, ui::WebView*& ppDisp, bool& cancel, uint32_t flags,
                      const std::u16string& urlContext, const std::u16string& url) override {
        if (newWindowTarget != nullptr) {
            newWindowTarget->SetRegisterAsBrowser(TRUE);
            // Handing back the target's application object is what sends the new page there;
            // cancel is left alone so the request goes ahead.
            ppDisp = newWindowTarget->GetApplication();
        }
    }
};

// Goes through the wrapper's life: calls before a control exists, then navigation, refresh and a
// new window with a real one.
TEST_F(BrowserTest, OperationsReachTheControl) {
    CExplorer2 unmade;
    // Without a control everything is a harmless no-op.
    unmade.Navigate(u"http://a.test/");
    EXPECT_TRUE(unmade.GetLocationURL().empty());
    unmade.Refresh();
    unmade.SetRegisterAsBrowser(TRUE);
    EXPECT_EQ(unmade.GetApplication(), nullptr);
    EXPECT_EQ(unmade.GetDispatch(), nullptr);

    ui::headless::Page page;
    page.title = u"Index";
    page.frames = {u"http://a.test/frame"};
    Backend().AddPage(u"http://a.test/index", page);
    Backend().AddPage(u"http://a.test/frame", ui::headless::Page{});
    Backend().AddPage(u"http://a.test/coupon", ui::headless::Page{});

    DocumentOwner owner;
    ASSERT_TRUE(owner.CreateEx(0, u"Main", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                               ui::CRect(0, 0, 400, 500), nullptr, 0));
    CExplorer2 browser;
    ASSERT_TRUE(browser.Create(u"ignored", u"", kChildStyle, ui::CRect(0, 0, 300, 400), &owner,
                               kMainBrowserId));
    HeadlessWebView* view = ViewOf(browser);
    // Later steps use this pointer directly, so the test stops here if the control has no view.
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(browser.GetBrowser(), view);

    browser.Navigate(u"http://a.test/index");
    Backend().RunPending();
    EXPECT_EQ(browser.GetLocationURL(), u"http://a.test/index");
    // The control's identity tells its top-level document from the frame's.
    ASSERT_EQ(owner.documents.size(), 2u);
    // The frame finishes before the page that holds it. The first object is therefore the frame's,
    // and the last one, equal to the browser's own, marks the page as complete.
    EXPECT_NE(owner.documents[0], browser.GetDispatch());
    EXPECT_EQ(owner.documents[1], browser.GetDispatch());

    browser.Refresh();
    Backend().RunPending();
    // A refresh loads the page and its frame again, so two more documents join the first two.
    EXPECT_EQ(owner.documents.size(), 4u);

    // A page's new window opens in the browser whose application object the owner hands back.
    DocumentOwner popupOwner;
    ASSERT_TRUE(popupOwner.CreateEx(0, u"Popup", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                                    ui::CRect(0, 0, 200, 200), nullptr, 0));
    CExplorer2 popupBrowser;
    ASSERT_TRUE(popupBrowser.Create(u"", u"WindowBase", kChildStyle, ui::CRect(0, 0, 200, 200),
                                    &popupOwner, kHtmlWindowBrowserId));
    // Set only now, just before the request, so the navigations above ran without a target.
    owner.newWindowTarget = &popupBrowser;
    EXPECT_EQ(Backend().RequestNewWindow(view, u"http://a.test/coupon"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    // Shows that the owner's handler ran on the popup's control, since nothing else in this test
    // sets the flag there.
    EXPECT_TRUE(ViewOf(popupBrowser)->GetRegisterAsBrowser());
    EXPECT_EQ(popupBrowser.GetLocationURL(), u"http://a.test/coupon");
    // An empty list means the request did not also open a window of the backend's own.
    EXPECT_TRUE(Backend().DefaultWindows().empty());
}

// ---- Event routing: most derived first, by control identifier ----

struct EventLog {
    // One list shared by the base and derived handlers, so a test can tell which of them ran and
    // how often.
    std::vector<std::string> entries;
    size_t Count(const std::string& entry) const {
        return static_cast<size_t>(std::count(entries.begin(), entries.end(), entry));
    }
};

// Stands for the HTML window base: handles its browser's errors and documents.
class BaseOwner : public ui::CWnd {
public:
    // Keeps a reference, so the log must outlive the window.
    explicit BaseOwner(EventLog& log) : m_log(log) {}
    void OnNavigateError(ui::UINT nID, ui::DispatchPtr pDisp, const std::u16string& url,
                         const std::u16string& frame, int32_t statusCode, bool& cancel) override {
        if (nID != kHtmlWindowBrowserId) {
            ui::CWnd::OnNavigateError(nID, pDisp, url, frame, statusCode, cancel);
            return;
        }
        m_log.entries.push_back("base error");
    }
    void OnDocumentComplete(ui::UINT nID, ui::DispatchPtr pDisp,
                            const std::u16string& url) override {
        // Events from other controls go on to CWnd and leave no entry in the log.
        if (nID != kHtmlWindowBrowserId) {
            ui::CWnd::OnDocumentComplete(nID, pDisp, url);
            return;
        }
        m_log.entries.push_back("base document");
    }

protected:
    EventLog& m_log;
};

// Stands for the popup: its own title handling, and an error entry that runs the base's.
class PopupOwner : public BaseOwner {
public:
    using BaseOwner::BaseOwner;
    void OnNavigateError(ui::UINT nID, ui::DispatchPtr pDisp, const std::u16string& url,
                         const std::u16string& frame, int32_t statusCode, bool& cancel) override {
        if (nID == kHtmlWindowBrowserId) {
            m_log.entries.push_back("popup error");
        }
        // Called for every identifier, because the base does its own check and passes on what is
        // not its browser's.
        BaseOwner::OnNavigateError(nID, pDisp, url, frame, statusCode, cancel);
    }
    void OnTitleChange(ui::UINT nID, const std::u16string& text) override {
        if (nID == kHtmlWindowBrowserId) {
            m_log.entries.push_back("popup title");
        }
    }
};

// Adds a popup window and a page that answers with status 404, so error events can be raised on
// demand.
class RoutingTest : public BrowserTest {
protected:
    void SetUp() override {
        // Must come first: it checks the backend that the page and the popup below rely on.
        BrowserTest::SetUp();
        ui::headless::Page failing;
        failing.status = 404;
        failing.title = u"Not found";
        Backend().AddPage(u"http://a.test/404", failing);
        ASSERT_TRUE(m_popup.CreateEx(0, u"Popup", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                                     ui::CRect(0, 0, 400, 500), nullptr, 0));
    }
    EventLog m_log;
    // Declared after m_log because it holds a reference to it, and is therefore destroyed before
    // it.
    PopupOwner m_popup{m_log};
};

TEST_F(RoutingTest, APopupsNavigateErrorIsHandledOnce) {
    CExplorer2 browser;
    ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &m_popup,
                               kHtmlWindowBrowserId));
    // Covers both ways to fail: a registered page with status 404, and an address with no page
    // registered.
    for (const char16_t* url : {u"http://a.test/404", u"http://a.test/nowhere"}) {
        SCOPED_TRACE(Utf16ToUtf8(url));
        // Emptied for each address so that the counts of one stay out of the next.
        m_log.entries.clear();
        browser.Navigate(url);
        Backend().RunPending();
        EXPECT_EQ(m_log.Count("popup error"), 1u);
        EXPECT_EQ(m_log.Count("base error"), 1u);
        // Entries the popup does not repeat still apply to it; its own run in place of none.
        EXPECT_EQ(m_log.Count("base document"), 1u);
        EXPECT_EQ(m_log.Count("popup title"), 1u);
    }
}

// The popup's handlers must ignore a control whose identifier is not kHtmlWindowBrowserId, even
// when its page fails.
TEST_F(RoutingTest, EventsOfAnotherControlDoNotReachTheHandlers) {
    CExplorer2 other;
    ASSERT_TRUE(other.Create(u"", u"", kChildStyle, ui::CRect(0, 0, 50, 50), &m_popup, 1002));
    other.Navigate(u"http://a.test/404");
    Backend().RunPending();
    EXPECT_EQ(m_log.Count("base error"), 0u);
    EXPECT_EQ(m_log.Count("popup error"), 0u);
    EXPECT_EQ(m_log.Count("base document"), 0u);
}

// An HTML window that attaches its browser to the host UI handler.
class HtmlOwner : public ui::CWnd {
public:
    void OnNavigateComplete2(ui::UINT nID, ui::DispatchPtr pDisp,
                             const std::u16string& url) override {
        ++navigations;
        // Passed on without a look at nID, so events of any browser in this window reach the
        // controller. The last part of the test below relies on that.
        m_uiController.OnNavigateComplete2(pDisp, url);
    }
    CWebUIController m_uiController;
    int navigations = 0;
};

TEST_F(BrowserTest, HostSettingsReachEveryDocumentOfTheAttachedBrowser) {
    ui::headless::Page page;
    page.frames = {u"http://a.test/frame"};
    Backend().AddPage(u"http://a.test/", page);
    Backend().AddPage(u"http://a.test/frame", ui::headless::Page{});

    HtmlOwner owner;
    ASSERT_TRUE(owner.CreateEx(0, u"Html", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                               ui::CRect(0, 0, 400, 500), nullptr, 0));
    CExplorer2 browser;
    ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &owner,
                               kHtmlWindowBrowserId));
    HeadlessWebView* view = ViewOf(browser);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->ThreeDBorder());
    EXPECT_TRUE(view->ScrollBars());

    // Both are changed before attaching, so the values are in place whenever the controller
    // installs its settings.
    owner.m_uiController.m_bShow3DBorder = FALSE;
    owner.m_uiController.m_bShowScrollBars = FALSE;
    EXPECT_EQ(owner.m_uiController.AttachBrowser(&browser), S_OK);
    browser.Navigate(u"http://a.test/");
    Backend().RunPending();
    // Counted before the second browser navigates, as its events would raise the same counter.
    EXPECT_EQ(owner.navigations, 2) << "the page and its frame";
    EXPECT_FALSE(view->ThreeDBorder());
    EXPECT_FALSE(view->ScrollBars());

    // A browser that was never attached keeps its defaults.
    CExplorer2 plain;
    // Shares the owner and so the controller, which gets its events too; the settings must still
    // go only to the attached browser.
    ASSERT_TRUE(plain.Create(u"", u"", kChildStyle, ui::CRect(0, 0, 10, 10), &owner, 1400));
    plain.Navigate(u"http://a.test/");
    Backend().RunPending();
    EXPECT_TRUE(ViewOf(plain)->ThreeDBorder());
    EXPECT_TRUE(ViewOf(plain)->ScrollBars());
}

TEST_F(BrowserTest, FlashControlCannotBeCreated) {
    CShockwaveflash1 flash;
    // Creation must fail and leave nothing behind: no window handle, and no child with identifier
    // 1500 in the owner.
    EXPECT_FALSE(flash.Create(u"", CShockwaveflash1::kWindowName, 0x90000000u,
                              ui::CRect(0, 0, 100, 100), &m_owner, 1500));
    EXPECT_EQ(flash.GetSafeHwnd(), 0u);
    EXPECT_EQ(m_owner.GetDlgItem(1500), nullptr);
    // Callers that play anyway do no harm.
    flash.LoadMovie(0, u"/skin/loading.swf");
    // There is no result to check; the test passes if both calls return without a control.
    flash.Play();
}

}  // namespace
