/*
 * Runs a browser control inside a real window object against scripted pages and checks which
 * events reach the window, in what order and with what identity. Each test installs a backend,
 * adds its pages, opens a Host and navigates; the load runs in RunPending. Host's handlers append
 * what they receive to a list and answer with flags the test set beforehand. ScopedHeadless is
 * declared before the windows, so they are destroyed while the backend is still installed.
 */
#include <gtest/gtest.h>

#include "ui/core/CookieStore.h"
#include "ui/core/Dialog.h"
#include "ui/core/Wnd.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::HeadlessBackend;
using headless::HeadlessWebView;
using headless::Page;
using headless::ScopedHeadless;

// One received event. The disp value serves as an identity to compare; handlers whose event
// carries no identity, URL or status leave those fields at their defaults.
struct Fired {
    std::string event;
    UINT id = 0;
    DispatchPtr disp = nullptr;
    std::u16string url;
    int32_t status = 0;
};

Fired F(std::string event, UINT id, DispatchPtr disp = nullptr, std::u16string url = {},
        int32_t status = 0) {
    Fired f;
    f.event = std::move(event);
    f.id = id;
    f.disp = disp;
    f.url = std::move(url);
    f.status = status;
    return f;
}

// A window hosting a browser control, recording its events.
class Host : public CWnd {
public:
    CWnd browser;
    std::vector<Fired> fired;
    // The flags below are the answers the handlers give. They are read when an event arrives, so a
    // test can change them between requests.
    bool cancelErrors = false;
    bool cancelNewWindows = false;
    bool cancelClose = false;
    // Not owned: the view of another Host's control, offered as the target of a new window. Null
    // leaves the handler's app argument as it came.
    WebView* handBack = nullptr;
    bool destroyOnComplete = false;

    // The control is a child of this window, so its events arrive at the handlers below with this
    // id. Different ids let a test tell two hosts apart.
    bool Open(UINT id = 1002) {
        if (!CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, CRect(100, 100, 400, 500), nullptr,
                      0))
            return false;
        return browser.CreateControl(kBrowserClsid, u"", WS_CHILD | WS_VISIBLE,
                                     CRect(0, 30, 300, 400), this, id);
    }
    // Gives the scripted type, with its test accessors, where browser.GetWebView() gives the
    // general interface. Call it after Open, since the lookup goes by the control's handle.
    HeadlessWebView* View(HeadlessBackend& b) { return b.ViewOf(browser); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Fired& f : fired)
            out.push_back(f.event);
        return out;
    }

    void OnDocumentComplete(UINT id, DispatchPtr disp, const std::u16string& url) override {
        fired.push_back(F("DocumentComplete", id, disp, url));
        // Recording comes first so that the event which destroys the window is still counted. A
        // frame's completion triggers this as well as the page's own.
        if (destroyOnComplete)
            DestroyWindow();
    }
    void OnNavigateComplete2(UINT id, DispatchPtr disp, const std::u16string& url) override {
        fired.push_back(F("NavigateComplete2", id, disp, url));
    }
    void OnNavigateError(UINT id, DispatchPtr disp, const std::u16string& url,
                         const std::u16string&, int32_t status, bool& cancel) override {
        fired.push_back(F("NavigateError", id, disp, url, status));
        cancel = cancelErrors;
    }
    void OnNewWindow3(UINT id, WebView*& app, bool& cancel, uint32_t, const std::u16string&,
                      const std::u16string& url) override {
        fired.push_back(F("NewWindow3", id, nullptr, url));
        // The cancel answer and the view handed back are independent, so a test must clear one to
        // see the effect of the other.
        cancel = cancelNewWindows;
        if (handBack)
            app = handBack;
    }
    void OnTitleChange(UINT id, const std::u16string& text) override {
        fired.push_back(F("TitleChange", id, nullptr, text));
    }
    void OnWindowClosing(UINT id, bool, bool& cancel) override {
        fired.push_back(F("WindowClosing", id));
        cancel = cancelClose;
    }
    void OnDownloadComplete(UINT id) override { fired.push_back(F("DownloadComplete", id)); }
};

TEST(Browser, APageWithFramesCommitsAndCompletesFramesBeforeTheTopLevel) {
    ScopedHeadless ui;
    Page index;
    index.title = u"Pinvo";
    index.frames = {u"http://a.test/f1", u"http://a.test/f2"};
    ui.backend.AddPage(u"http://a.test/", index);
    ui.backend.AddPage(u"http://a.test/f1", Page{});
    ui.backend.AddPage(u"http://a.test/f2", Page{});
    Host host;
    ASSERT_TRUE(host.Open());
    HeadlessWebView* view = host.View(ui.backend);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(host.browser.GetWebView(), view);
    host.browser.GetWebView()->Navigate(u"http://a.test/");
    EXPECT_TRUE(host.fired.empty()) << "loading finishes when the loop runs";
    ui.backend.RunPending();
    // Entry 0 is the page's commit, 1 and 2 belong to the first frame, 3 and 4 to the second. The
    // title, the end of the download and the page's own completion follow, so the last
    // DocumentComplete is the one that means the whole page is ready.
    EXPECT_EQ(host.Names(),
              (std::vector<std::string>{"NavigateComplete2", "NavigateComplete2",
                                        "DocumentComplete", "NavigateComplete2", "DocumentComplete",
                                        "TitleChange", "DownloadComplete", "DocumentComplete"}));
    const DispatchPtr top = view->GetDispatch();
    EXPECT_EQ(host.fired.front().disp, top);
    EXPECT_EQ(host.fired.back().disp, top);
    EXPECT_EQ(host.fired.back().url, u"http://a.test/");
    // Frames share the control's id and the event names with the page, so disp is what separates
    // them: entries 2 and 4 must differ from each other, and entry 2 from the top level.
    EXPECT_EQ(host.fired[2].disp, view->FrameDispatch(0));
    EXPECT_NE(host.fired[2].disp, top);
    EXPECT_NE(host.fired[4].disp, host.fired[2].disp);
    for (const Fired& f : host.fired)
        EXPECT_EQ(f.id, 1002u);
    EXPECT_EQ(view->GetLocationURL(), u"http://a.test/");
    EXPECT_EQ(view->GetTitle(), u"Pinvo");
}

TEST(Browser, FailuresAreReportedAsNavigateErrorWithTheirStatus) {
    struct Case {
        const char* name;
        std::u16string url;
        int32_t status;
        bool cancel;
        std::vector<std::string> events;
    };
    // The first address has no page and still expects a TitleChange, whereas the untitled 404 page
    // expects none. A cancelled error ends the sequence after one event. Status 399 sits just
    // below the limit of 400 and loads normally.
    const std::vector<Case> cases = {
        {"unknown address",
         u"http://down.test/",
         headless::kNavigateErrorNotFound,
         false,
         {"NavigateError", "NavigateComplete2", "TitleChange", "DownloadComplete",
          "DocumentComplete"}},
        {"HTTP 404",
         u"http://a.test/missing",
         404,
         false,
         {"NavigateError", "NavigateComplete2", "DownloadComplete", "DocumentComplete"}},
        {"cancelled", u"http://a.test/missing", 404, true, {"NavigateError"}},
        {"HTTP 399 is no error",
         u"http://a.test/odd",
         0,
         false,
         {"NavigateComplete2", "DownloadComplete", "DocumentComplete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend and window for each case keep pages and recorded events from leaking into
        // the next one.
        ScopedHeadless ui;
        Page missing;
        missing.status = 404;
        Page odd;
        odd.status = 399;
        ui.backend.AddPage(u"http://a.test/missing", missing);
        ui.backend.AddPage(u"http://a.test/odd", odd);
        Host host;
        host.cancelErrors = c.cancel;
        ASSERT_TRUE(host.Open());
        host.browser.GetWebView()->Navigate(c.url);
        ui.backend.RunPending();
        EXPECT_EQ(host.Names(), c.events);
        // A zero status marks the case without an error, whose first event is a NavigateComplete2
        // with no status to compare.
        if (c.status) {
            EXPECT_EQ(host.fired.front().status, c.status);
            EXPECT_EQ(host.fired.front().url, c.url);
        }
    }
}

TEST(Browser, AFailingFrameReportsItsOwnIdentity) {
    ScopedHeadless ui;
    Page index;
    // No page is added for this URL, so the frame fails while the page around it loads.
    index.frames = {u"http://a.test/broken"};
    ui.backend.AddPage(u"http://a.test/", index);
    Host host;
    ASSERT_TRUE(host.Open());
    host.browser.GetWebView()->Navigate(u"http://a.test/");
    ui.backend.RunPending();
    // Entry 0 is the page's own commit, so the frame's error is entry 1; the assertion keeps a
    // short list from being indexed past its end.
    ASSERT_GE(host.fired.size(), 2u);
    EXPECT_EQ(host.fired[1].event, "NavigateError");
    EXPECT_EQ(host.fired[1].disp, host.View(ui.backend)->FrameDispatch(0));
    EXPECT_EQ(host.fired.back().event, "DocumentComplete");
}

TEST(Browser, NewWindowRequestsCanBeCancelledTakenOrLeftToTheBrowser) {
    ScopedHeadless ui;
    ui.backend.AddPage(u"http://a.test/", Page{});
    Page popupPage;
    popupPage.title = u"Popup";
    ui.backend.AddPage(u"http://a.test/popup", popupPage);
    Host main, popup;
    ASSERT_TRUE(main.Open());
    ASSERT_TRUE(popup.Open(1324));
    HeadlessWebView* view = main.View(ui.backend);
    main.browser.GetWebView()->Navigate(u"http://a.test/");
    ui.backend.RunPending();

    main.cancelNewWindows = true;
    // The same view makes three requests, and Host's answers alone change between the first two
    // outcomes: cancel, then hand over a view.
    EXPECT_EQ(ui.backend.RequestNewWindow(view, u"http://a.test/popup"),
              HeadlessBackend::NewWindowOutcome::Cancelled);

    main.cancelNewWindows = false;
    popup.browser.GetWebView()->SetRegisterAsBrowser(true);
    main.handBack = popup.browser.GetWebView();
    EXPECT_EQ(ui.backend.RequestNewWindow(view, u"http://a.test/popup"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    // No RunPending comes between the request and these checks, so a delivered request must have
    // loaded the page in the popup by the time it returns.
    EXPECT_EQ(popup.View(ui.backend)->GetLocationURL(), u"http://a.test/popup");
    ASSERT_FALSE(popup.fired.empty());
    EXPECT_EQ(popup.fired.back().event, "DocumentComplete");
    EXPECT_EQ(popup.fired.back().id, 1324u);

    // With cancel already false and no view handed back, the request falls through to the
    // backend's own window, even for a URL without a page.
    main.handBack = nullptr;
    EXPECT_EQ(ui.backend.RequestNewWindow(view, u"http://other.test/"),
              HeadlessBackend::NewWindowOutcome::DefaultWindow);
    EXPECT_EQ(ui.backend.DefaultWindows(), (std::vector<std::u16string>{u"http://other.test/"}));
    int requests = 0;
    for (const Fired& f : main.fired)
        requests += f.event == "NewWindow3";
    // One event per request, including the cancelled one.
    EXPECT_EQ(requests, 3);
}

TEST(Browser, ClosingRequestsReachTheOwner) {
    ScopedHeadless ui;
    Host host;
    ASSERT_TRUE(host.Open(1324));
    // Host only records the event and does not destroy itself, so the window is still there for
    // the second request.
    EXPECT_TRUE(ui.backend.RequestClose(host.View(ui.backend)));
    host.cancelClose = true;
    EXPECT_FALSE(ui.backend.RequestClose(host.View(ui.backend)));
    EXPECT_EQ(host.Names(), (std::vector<std::string>{"WindowClosing", "WindowClosing"}));
}

TEST(Browser, AnOwnerDestroyedByAnEventEndsTheLoad) {
    ScopedHeadless ui;
    Page index;
    index.frames = {u"http://a.test/f"};
    ui.backend.AddPage(u"http://a.test/", index);
    ui.backend.AddPage(u"http://a.test/f", Page{});
    Host host;
    // The frame completes before the page, so the window goes away in the middle of the load. The
    // Host object itself lives on, which is why its list can still be read.
    host.destroyOnComplete = true;
    ASSERT_TRUE(host.Open());
    host.browser.GetWebView()->Navigate(u"http://a.test/");
    ui.backend.RunPending();
    EXPECT_EQ(host.fired.back().event, "DocumentComplete");
    EXPECT_EQ(host.m_hWnd, 0u);
    EXPECT_EQ(host.browser.m_hWnd, 0u);
    // The three are the page's commit, the frame's commit and the frame's completion; the page's
    // title, download and completion events must not follow.
    EXPECT_EQ(host.Names().size(), 3u)
        << "nothing after the frame's completion destroyed the window";
}

TEST(Browser, TheViewFollowsItsControlsPlaceAndVisibility) {
    ScopedHeadless ui;
    Host host;
    ASSERT_TRUE(host.Open());
    HeadlessWebView* view = host.View(ui.backend);
    EXPECT_TRUE(view->PlacedVisible());
    // The host is a top-level window, so the control's place in its parent is also the view's
    // place in the top level.
    EXPECT_EQ(view->PlacedRect(), CRect(0, 30, 300, 400));
    host.browser.MoveWindow(0, 0, 0, 0);  // hidden by the empty rectangle
    EXPECT_FALSE(view->PlacedVisible());
    // The host is 300 wide and 400 high, so this rectangle sticks out at the left and the bottom;
    // the view must receive it unclipped.
    host.browser.MoveWindow(CRect(-2, 50, 290, 700));
    EXPECT_TRUE(view->PlacedVisible());
    EXPECT_EQ(view->PlacedRect(), CRect(-2, 50, 290, 700));
    // Hiding the parent must hide the view too, although the control itself was not touched.
    host.ShowWindow(SW_HIDE);
    EXPECT_FALSE(view->PlacedVisible());
    host.ShowWindow(SW_SHOW);
    EXPECT_TRUE(view->PlacedVisible());
}

TEST(Browser, TemplatesHostBrowsersAndTheFlashControlNeverComes) {
    ScopedHeadless ui;
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.cx = 100;
    t.cy = 100;
    t.items = {{1002, kBrowserClsid, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 50, 50}};
    CDialog dlg(t);
    // Here the control comes from the dialog template and not from a CreateControl call, and must
    // still get a web view.
    ASSERT_TRUE(dlg.Create(t, nullptr));
    CWnd* browser = dlg.GetDlgItem(1002);
    ASSERT_NE(browser, nullptr);
    EXPECT_NE(browser->GetWebView(), nullptr);
    EXPECT_EQ(browser->GetClassName(), kBrowserClassName);
    CWnd flash;
    // A refused control returns false and leaves the handle at zero, so callers have to cope with
    // its absence.
    EXPECT_FALSE(flash.CreateControl(kFlashClsid, u"ShockwaveFlash", 0x90000000,
                                     CRect(0, 0, 10, 10), &dlg, 1325));
    EXPECT_EQ(flash.m_hWnd, 0u);
}

TEST(Browser, PagesSetTheirCookiesInTheInstalledStore) {
    ScopedHeadless ui;
    Page index;
    // The spaces around "=" and the repeated spaces in the date are deliberate input for the
    // attribute parser.
    index.cookies = {{u"coupon", u"1; expires = Sat, 01-Jan-2100   00:00:00   GMT"}};
    ui.backend.AddPage(u"http://www.a.test/", index);
    Host host;
    ASSERT_TRUE(host.Open());
    host.browser.GetWebView()->Navigate(u"http://www.a.test/");
    ui.backend.RunPending();
    ASSERT_EQ(GetCookieStore(), &ui.backend.Cookies());
    std::u16string value;
    EXPECT_TRUE(GetCookieStore()->GetCookie(u"http://www.a.test/", u"coupon", value));
    // The store returns "name=value" pairs even when asked for one name, and the expires attribute
    // is not part of the result.
    EXPECT_EQ(value, u"coupon=1");
}

}  // namespace
}  // namespace ui
