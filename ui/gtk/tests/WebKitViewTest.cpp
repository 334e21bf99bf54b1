// The web view against a local HTTP server, under a private X server.
#include "ui/gtk/WebKitView.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "base/text/Utf.h"
#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/tests/HttpServer.h"
#include "ui/gtk/tests/XSession.h"

namespace ui::gtk {
namespace {

// Milliseconds that Wait hands to IterateUntil. Thirty seconds is an upper limit for engine work
// such as starting a process, not an expected duration.
constexpr int kWaitMs = 30000;

// One recorded callback. Fields a callback doesn't supply keep their defaults, so disp stays null
// for events without a document and status stays 0 for everything but NavigateError.
struct Event {
    std::string kind;
    // Used only as an identity: the tests compare it with the view's GetDispatch() and never look
    // behind it.
    DispatchPtr disp = nullptr;
    std::string text;  // URL or title
    int status = 0;
};

// Appends each callback to a single list in order of arrival, so a test can check both that
// something happened and what came first. The view gets a raw pointer to this object, so declare
// the recorder before the view; locals are destroyed in reverse order and the view then goes
// first.
class RecordingEvents : public WebViewEvents {
public:
    std::vector<Event> events;
    // Optional answer to NewWindow3. It may set the view reference, set cancel, or do neither;
    // when it is empty both arguments stay as they came, which makes the request an untaken one.
    std::function<void(WebView*&, bool&, const std::string&)> onNewWindow;

    void NavigateComplete2(DispatchPtr disp, const std::u16string& url) override {
        events.push_back({"NavigateComplete2", disp, Utf16ToUtf8(url)});
    }
    void DocumentComplete(DispatchPtr disp, const std::u16string& url) override {
        events.push_back({"DocumentComplete", disp, Utf16ToUtf8(url)});
    }
    void NavigateError(DispatchPtr disp, const std::u16string& url, const std::u16string&,
                       int32_t status, bool&) override {
        events.push_back({"NavigateError", disp, Utf16ToUtf8(url), status});
    }
    void NewWindow3(WebView*& app, bool& cancel, uint32_t, const std::u16string&,
                    const std::u16string& url) override {
        // Recorded before the handler runs, so the request is in the list even when the handler
        // cancels it.
        events.push_back({"NewWindow3", nullptr, Utf16ToUtf8(url)});
        if (onNewWindow)
            onNewWindow(app, cancel, Utf16ToUtf8(url));
    }
    void TitleChange(const std::u16string& title) override {
        events.push_back({"TitleChange", nullptr, Utf16ToUtf8(title)});
    }
    void WindowClosing(bool, bool&) override { events.push_back({"WindowClosing", nullptr, {}}); }
    void DownloadComplete() override { events.push_back({"DownloadComplete", nullptr, {}}); }

    // Returns the first match; an empty text matches any text. The pointer leads into the vector,
    // so it is good only until the next event is recorded or the list is cleared. Read what you
    // need from it before running the main loop again.
    const Event* Find(const std::string& kind, const std::string& text = {}) const {
        for (const auto& e : events)
            if (e.kind == kind && (text.empty() || e.text == text))
                return &e;
        return nullptr;
    }
    // Position of the first event of a kind, or -1 if there is none. Because -1 is smaller than
    // every real position, an order check with EXPECT_LT proves nothing unless the earlier event
    // is known to be present.
    int IndexOf(const std::string& kind) const {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind)
                return static_cast<int>(i);
        return -1;
    }
};

class WebKitViewTest : public ::testing::Test {
protected:
    // The order matters: starting the X session points DISPLAY at the private server, which GTK
    // needs, and makes the temporary directory that the data folder is placed in. The web session
    // comes last because it takes that folder.
    void SetUp() override {
        if (!test::XSession::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_x.Start());
        ASSERT_TRUE(StartGtk());
        ASSERT_TRUE(m_server.ok());
        m_dataFolder = m_x.tempDir() + "/userdata";
        ASSERT_TRUE(WebSession::Start(m_dataFolder));
    }

    // A view shown in a window of its own, as a control in its top-level window.
    std::unique_ptr<WebKitView> ShownView(RecordingEvents& events) {
        // The view is returned to the caller, while the window around it belongs to the fixture. A
        // test may therefore drop its view at any time, and the window stays until TearDown.
        auto view = std::make_unique<WebKitView>(&events);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window), fixed);
        gtk_window_resize(GTK_WINDOW(window), 400, 300);
        view->Attach(fixed);
        view->Place(CRect(0, 0, 400, 300), true);
        gtk_widget_show_all(window);
        // GTK holds its own reference to a top-level window, so this plain pointer is enough to
        // destroy it later. A test that destroys the windows itself must also clear this list, or
        // TearDown would destroy them a second time.
        m_windows.push_back(window);
        return view;
    }

    // Runs after the test body has returned, so views held in its local variables are already gone
    // when their windows are destroyed. After a skipped SetUp the list is empty and nothing
    // happens.
    void TearDown() override {
        for (GtkWidget* w : m_windows)
            gtk_widget_destroy(w);
    }

    // The engine reports through signals delivered by the main loop, so a condition can only come
    // true while that loop runs; a plain sleep would block the very events being waited for.
    static bool Wait(const std::function<bool()>& done) { return IterateUntil(done, kWaitMs); }

    // Declared first so that it is destroyed last: members go in reverse order, and the X server
    // should outlast the rest of the fixture.
    test::XSession m_x;
    test::HttpServer m_server;
    std::string m_dataFolder;
    std::vector<GtkWidget*> m_windows;
};

// The web engine's helper processes of one kind (page or network processes) started by this
// test process (its descendants).
std::set<int> WebProcesses(const std::string& program = "WebKitWebProcess") {
    // Works in two passes. The first takes a snapshot of every process's parent and name, the
    // second walks up from each match. One pass would not do, because a directory listing may show
    // a child before its parent.
    std::map<int, int> parentOf;
    std::map<int, std::string> nameOf;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            // Entries such as "meminfo" are not processes; atoi turns them into 0 and they are
            // skipped.
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            // The line reads "pid (name) state parent ...", and the name may itself hold spaces
            // and parentheses, so parsing starts after the last one. From "812 (a) b) S 640" this
            // reads state S and parent 640. A process that ended since the listing leaves the text
            // empty and is skipped here.
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2)
                continue;
            parentOf[pid] = parent;
            // The name in stat is cut to 15 characters by the kernel, and "WebKitWebProcess" has
            // 16, so it would never match. The first NUL-terminated argument in cmdline is
            // complete.
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::string argv0;
            std::getline(cmdline, argv0, '\0');
            // Keeps what follows the last slash. Without a slash, rfind returns npos, and npos + 1
            // wraps to 0, which keeps the whole string. An ended but uncollected process has an
            // empty cmdline, hence an empty name, and is not counted.
            nameOf[pid] = argv0.substr(argv0.rfind('/') + 1);
        }
        closedir(proc);
    }
    std::set<int> found;
    for (const auto& [pid, name] : nameOf) {
        if (name != program)
            continue;
        // Climbs from parent to parent, since a helper need not be a direct child. With helper 900
        // under 850 under test process 700, p is 850, then 700, and 900 is added. The walk ends at
        // process 1 or at a parent missing from the snapshot; count() avoids inserting an entry
        // for it.
        for (int p = parentOf[pid]; p > 1; p = parentOf.count(p) ? parentOf[p] : 0)
            if (p == getpid()) {
                found.insert(pid);
                break;
            }
    }
    return found;
}

// Both strings go in unescaped, which lets a body carry a working script; a title must therefore
// hold no markup.
std::string Page(const std::string& title, const std::string& body = {}) {
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

TEST_F(WebKitViewTest, TopLevelDocumentFiresCommitCompleteAndTitle) {
    m_server.Route("/index", {200, "", Page("Hello page")});
    RecordingEvents events;
    auto view = ShownView(events);
    view->Navigate(Utf8ToUtf16(m_server.Url("/index")));
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    // Waited for separately, because the title may be reported before or after the document
    // completes.
    ASSERT_TRUE(Wait([&] { return events.Find("TitleChange", "Hello page") != nullptr; }));

    const Event* done = events.Find("DocumentComplete");
    // The view's own dispatch marks the top-level document, as opposed to a frame in it.
    EXPECT_EQ(done->disp, view->GetDispatch());
    EXPECT_EQ(done->text, m_server.Url("/index"));
    EXPECT_EQ(Utf16ToUtf8(view->GetLocationURL()), m_server.Url("/index"));
    EXPECT_EQ(Utf16ToUtf8(view->GetTitle()), "Hello page");
    // Guards the order check below, which an index of -1 would pass.
    ASSERT_GE(events.IndexOf("NavigateComplete2"), 0);
    EXPECT_LT(events.IndexOf("NavigateComplete2"), events.IndexOf("DocumentComplete"));
    EXPECT_EQ(events.Find("NavigateComplete2")->disp, view->GetDispatch());
    EXPECT_EQ(events.Find("NavigateError"), nullptr);
}

// The session's first view starts its web process at once, while its owner still prepares its
// window; the blank page that does it is no event of the owner's.
TEST_F(WebKitViewTest, TheFirstViewStartsItsWebProcessBeforeItsFirstAddress) {
    m_server.Route("/index", {200, "", Page("Hello page")});
    RecordingEvents events;
    auto view = ShownView(events);
    // Nothing has been navigated yet, so a process seen here was started by the view itself.
    EXPECT_TRUE(Wait([] { return WebProcesses().size() == 1; }));
    // The condition never holds, so this simply runs the main loop for 300 ms. An event that must
    // not come can't be waited for; it can only be given time to show up.
    IterateUntil([] { return false; }, 300);
    // The streamed message is evaluated only when the check fails, that is, when the list is not
    // empty, so front() is valid there.
    EXPECT_TRUE(events.events.empty())
        << events.events.front().kind << " " << events.events.front().text;
    // Keeps the process ids rather than their number: a process replaced by another one would
    // still give a count of one.
    const std::set<int> started = WebProcesses();
    view->Navigate(Utf8ToUtf16(m_server.Url("/index")));
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    EXPECT_EQ(events.Find("DocumentComplete")->text, m_server.Url("/index"));
    EXPECT_EQ(WebProcesses(), started) << "the page runs in the process started for it";
    EXPECT_FALSE(webkit_web_view_can_go_back(view->View())) << "the blank page is no history";
    // Find stops at the first match, so the completions are counted to show that the blank page
    // added none of its own. Each comparison adds 0 or 1.
    int completes = 0;
    for (const Event& e : events.events)
        completes += e.kind == "DocumentComplete";
    EXPECT_EQ(completes, 1);
    EXPECT_TRUE(Wait([&] { return events.Find("TitleChange", "Hello page") != nullptr; }));
}

TEST_F(WebKitViewTest, FailedNavigationsFireNavigateError) {
    // Supplies a port that refuses connections, for the case in which no HTTP answer arrives at
    // all.
    test::RefusingPort refusing;
    m_server.Route("/broken", {500, "", Page("Server error")});
    struct Case {
        std::string url;
        // Chooses the status check: the exact HTTP code when true, otherwise just a negative
        // number, which can't be mistaken for an HTTP code.
        bool httpStatus;
        int status;
        // When false, completion is left unchecked; the test doesn't claim that it never comes.
        bool documentCompletes;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/x", false, 0, false},
        {m_server.Url("/missing"), true, 404, true},
        {m_server.Url("/broken"), true, 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A fresh recorder and view for each address, so that no event of an earlier case can
        // satisfy a wait.
        RecordingEvents events;
        auto view = ShownView(events);
        view->Navigate(Utf8ToUtf16(c.url));
        ASSERT_TRUE(Wait([&] { return events.Find("NavigateError") != nullptr; }));
        // Points into the event list, so all its fields are checked before the next Wait, which
        // may make the list grow.
        const Event* error = events.Find("NavigateError");
        EXPECT_EQ(error->disp, view->GetDispatch());
        EXPECT_EQ(error->text, c.url);
        if (c.httpStatus)
            EXPECT_EQ(error->status, c.status);
        else
            EXPECT_LT(error->status, 0);
        if (c.documentCompletes) {
            // The server's error page still completes, after the error was reported.
            ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
            EXPECT_LT(events.IndexOf("NavigateError"), events.IndexOf("DocumentComplete"));
        }
    }
}

TEST_F(WebKitViewTest, SuccessfulLoadAfterFailureReportsNoError) {
    m_server.Route("/ok", {200, "", Page("fine")});
    RecordingEvents events;
    auto view = ShownView(events);
    view->Navigate(Utf8ToUtf16(m_server.Url("/missing")));
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    // Without this the DocumentComplete of the failed page would end the next wait at once, and
    // its NavigateError would fail the final check.
    events.events.clear();
    view->Navigate(Utf8ToUtf16(m_server.Url("/ok")));
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    EXPECT_EQ(events.Find("NavigateError"), nullptr);
}

TEST_F(WebKitViewTest, WindowCloseFromScriptFiresWindowClosing) {
    m_server.Route("/closer", {200, "", Page("closer", "<script>window.close();</script>")});
    RecordingEvents events;
    auto view = ShownView(events);
    view->Navigate(Utf8ToUtf16(m_server.Url("/closer")));
    // The script runs while the page is still being parsed, so the test waits for this event alone
    // and doesn't count on DocumentComplete.
    EXPECT_TRUE(Wait([&] { return events.Find("WindowClosing") != nullptr; }));
}

// A released view holds no engine process; restored, it shows the page it showed, with its
// history and both kinds of cookies (the session's lived only in the network process).
TEST_F(WebKitViewTest, ReleasedViewComesBackAtItsAddressWithHistoryAndCookies) {
    // Of the two cookies, sid has no expiry and so lasts only as long as the session, while kept
    // has a date and may be stored on disk.
    m_server.Route("/index",
                   {200,
                    "Set-Cookie: sid=s1; Path=/\r\n"
                    "Set-Cookie: kept=p1; Path=/; Expires=Sat, 01 Jan 2100 00:00:00 GMT\r\n",
                    Page("index")});
    m_server.Route("/second", {200, "", Page("second")});
    RecordingEvents events;
    auto view = ShownView(events);
    view->Navigate(Utf8ToUtf16(m_server.Url("/index")));
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    // The query is there to show that the full address survives the release, not only its path.
    const std::u16string second = Utf8ToUtf16(m_server.Url("/second?q=1"));
    view->Navigate(second);
    ASSERT_TRUE(Wait([&] { return events.Find("TitleChange", "second") != nullptr; }));
    // Establishes that there is a process to lose; otherwise finding none after the release would
    // mean nothing.
    ASSERT_EQ(WebProcesses().size(), 1u);

    ASSERT_TRUE(view->Release());
    EXPECT_TRUE(view->IsReleased());
    // This was the only view, and the shared session closes with it.
    EXPECT_FALSE(WebSession::IsOpen());
    // Address and title are still answered while the view is released, without an engine behind
    // them.
    EXPECT_EQ(view->GetLocationURL(), second);
    EXPECT_EQ(view->GetTitle(), u"second");
    // Processes end in their own time after the release, so their absence is polled for.
    EXPECT_TRUE(Wait([] {
        return WebProcesses().empty() && WebProcesses("WebKitNetworkProcess").empty();
    })) << "the page and network processes outlived the released view";

    events.events.clear();
    // Tells the request made by the restore from those made before it.
    const size_t requestsBefore = m_server.Requests().size();
    ASSERT_TRUE(view->Restore());
    EXPECT_FALSE(view->IsReleased());
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    EXPECT_EQ(events.Find("DocumentComplete")->disp, view->GetDispatch());
    EXPECT_EQ(view->GetLocationURL(), second);
    ASSERT_GT(m_server.Requests().size(), requestsBefore);
    const test::HttpServer::Request again = m_server.Requests().back();
    EXPECT_EQ(again.path, "/second?q=1");
    EXPECT_NE(again.cookie.find("sid=s1"), std::string::npos) << again.cookie;
    EXPECT_NE(again.cookie.find("kept=p1"), std::string::npos) << again.cookie;
    // The restored page can go back only if the earlier /index entry was restored along with it.
    EXPECT_TRUE(webkit_web_view_can_go_back(view->View()));
    EXPECT_FALSE(view->Restore()) << "a shown view has nothing to restore";
}

// A page with input the user has not sent asks before it is left; asked by the view, it stays.
TEST_F(WebKitViewTest, PageThatAsksBeforeItIsLeftIsKept) {
    m_server.Route("/form", {200, "",
                             Page("form",
                                  "<input id=i><script>"
                                  "addEventListener('beforeunload', function(e) {"
                                  " e.preventDefault(); e.returnValue = 'unsaved'; });"
                                  "</script>")});
    RecordingEvents events;
    auto view = ShownView(events);
    view->Navigate(Utf8ToUtf16(m_server.Url("/form")));
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    // The engine asks only on behalf of a user who has used the page: a click into it.
    GtkWidget* widget = view->Widget();
    // Until it is mapped, the widget may have no window for the events below to name.
    ASSERT_TRUE(Wait([&] { return gtk_widget_get_mapped(widget); }));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free releases the event's window, so the event must own a reference of its
        // own; otherwise the widget would lose one.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->button.button = 1;
        event->button.x = 20;
        event->button.y = 20;
        event->button.time = GDK_CURRENT_TIME;
        // An event built by hand carries no device, so the seat's pointer is attached as it would
        // be for a real click.
        gdk_event_set_device(
            event,
            gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
        // Delivers the event straight to the widget, so neither the X server nor the real pointer
        // position plays a part.
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
    // The page runs in another process and gives no sign that the click has arrived, so it gets a
    // fixed 300 ms.
    IterateUntil([] { return false; }, 300);
    // A refusal must change nothing: the view stays live, its process keeps running, and the owner
    // isn't told that the window is closing.
    EXPECT_FALSE(view->Release());
    EXPECT_FALSE(view->IsReleased());
    EXPECT_EQ(WebProcesses().size(), 1u);
    EXPECT_EQ(events.Find("WindowClosing"), nullptr);
}

// The opener sets a cookie and opens /popup; the owner hands back a control it creates while
// answering, as the main window does with its skinned popup.
class PopupTest : public WebKitViewTest {
protected:
    void SetUp() override {
        WebKitViewTest::SetUp();
        // GTEST_SKIP in the base SetUp leaves only that function, so the skip has to be checked
        // again here.
        if (IsSkipped())
            return;
        // The page turns the result of window.open into its title, "opened" or "refused", which
        // lets a test read it through TitleChange.
        m_server.Route("/opener", {200, "Set-Cookie: sid=abc123; Path=/\r\n",
                                   Page("opener",
                                        "<script>var w = window.open('/popup');"
                                        "document.title = w ? 'opened' : 'refused';"
                                        "</script>")});
        // The popup reports in the same way whether it has an opener.
        m_server.Route("/popup", {200, "",
                                  Page("popup",
                                       "<script>document.title = window.opener ? "
                                       "'popup with opener' : 'popup alone';</script>")});
    }

    // Asks the server rather than any view, so it also notices a popup that no recorder is
    // attached to. The cookie header comes from the first matching request, and the string is left
    // alone when there is none.
    bool PopupRequested(std::string* cookie = nullptr) {
        for (const auto& r : m_server.Requests())
            if (r.path == "/popup") {
                if (cookie)
                    *cookie = r.cookie;
                return true;
            }
        return false;
    }
};

TEST_F(PopupTest, PageOpensInsideTheControlTheOwnerHandsBack) {
    RecordingEvents openerEvents, popupEvents;
    std::unique_ptr<WebKitView> popup;
    GtkWidget* popupWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* popupFixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(popupWindow), popupFixed);
    // Handing the window to the fixture gets it destroyed in TearDown like those made by
    // ShownView.
    m_windows.push_back(popupWindow);
    // Runs inside the opener's NewWindow3 callback. The test keeps ownership of the new view; the
    // reference only lends its address to the caller.
    openerEvents.onNewWindow = [&](WebView*& app, bool&, const std::string&) {
        popup = std::make_unique<WebKitView>(&popupEvents);
        popup->Attach(popupFixed);
        popup->Place(CRect(0, 0, 300, 200), true);
        gtk_widget_show_all(popupWindow);
        popup->SetRegisterAsBrowser(true);
        app = popup.get();
    };
    auto opener = ShownView(openerEvents);
    opener->Navigate(Utf8ToUtf16(m_server.Url("/opener")));

    // popup is null until the handler has run, so it is tested first.
    ASSERT_TRUE(Wait([&] { return popup && popupEvents.Find("DocumentComplete") != nullptr; }));
    // The script asked for '/popup', but the owner is given the absolute address.
    ASSERT_NE(openerEvents.Find("NewWindow3", m_server.Url("/popup")), nullptr);
    EXPECT_EQ(popupEvents.Find("DocumentComplete")->disp, popup->GetDispatch());
    EXPECT_EQ(Utf16ToUtf8(popup->GetLocationURL()), m_server.Url("/popup"));
    std::string cookie;
    ASSERT_TRUE(PopupRequested(&cookie));
    EXPECT_NE(cookie.find("sid=abc123"), std::string::npos) << cookie;
    EXPECT_TRUE(
        Wait([&] { return popupEvents.Find("TitleChange", "popup with opener") != nullptr; }));
    EXPECT_TRUE(Wait([&] { return openerEvents.Find("TitleChange", "opened") != nullptr; }));
}

TEST_F(PopupTest, EveryViewRunsInTheFirstViewsWebProcess) {
    m_server.Route("/index", {200, "", Page("index")});
    m_server.Route("/ticket", {200, "", Page("ticket")});
    RecordingEvents mainEvents, ticketEvents, popupEvents;
    auto main = ShownView(mainEvents);
    main->Navigate(Utf8ToUtf16(m_server.Url("/index")));
    ASSERT_TRUE(Wait([&] { return mainEvents.Find("DocumentComplete") != nullptr; }));
    // The ids are kept so that the later comparison also catches a process that was replaced.
    const std::set<int> first = WebProcesses();
    ASSERT_EQ(first.size(), 1u);

    // A window of its own made by the owner (the ticket window) ...
    auto ticket = ShownView(ticketEvents);
    ticket->Navigate(Utf8ToUtf16(m_server.Url("/ticket")));
    // ... and one that takes a page's new-window request (a skinned popup).
    std::unique_ptr<WebKitView> popup;
    // This popup is never attached to a container; the test is about where its page runs, not how
    // it is shown.
    mainEvents.onNewWindow = [&](WebView*& app, bool&, const std::string&) {
        popup = std::make_unique<WebKitView>(&popupEvents);
        app = popup.get();
    };
    main->Navigate(Utf8ToUtf16(m_server.Url("/opener")));
    ASSERT_TRUE(Wait([&] {
        return ticketEvents.Find("DocumentComplete") && popup &&
               popupEvents.Find("DocumentComplete");
    }));
    EXPECT_EQ(WebProcesses(), first);

    // The count tells processes apart: a view of a context of its own gets another one.
    WebKitWebContext* other = webkit_web_context_new_ephemeral();
    // A new widget starts with a floating reference, normally taken over by a container. This one
    // has no container, so the test sinks the reference and drops it at the end.
    WebKitWebView* apart = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", other, nullptr)));
    bool loaded = false;
    // The plus sign turns the lambda into the plain function pointer that a C callback needs. Such
    // a lambda can't capture, so the flag is passed as user data.
    g_signal_connect(apart, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(apart, m_server.Url("/ticket").c_str());
    EXPECT_TRUE(Wait([&] { return loaded; }));
    // One process shared by the three views above, plus one for the separate context.
    EXPECT_EQ(WebProcesses().size(), 2u);
    // Disconnected first, so that no signal during teardown writes to the local flag.
    g_signal_handlers_disconnect_by_data(apart, &loaded);
    g_object_unref(apart);
    g_object_unref(other);
}

TEST_F(PopupTest, ClosingTheTakenPopupFromScriptFiresItsWindowClosing) {
    // Takes the place of the page that the fixture put at this path.
    m_server.Route("/popup", {200, "", Page("popup", "<script>window.close();</script>")});
    RecordingEvents openerEvents, popupEvents;
    std::unique_ptr<WebKitView> popup;
    openerEvents.onNewWindow = [&](WebView*& app, bool&, const std::string&) {
        popup = std::make_unique<WebKitView>(&popupEvents);
        app = popup.get();
    };
    auto opener = ShownView(openerEvents);
    opener->Navigate(Utf8ToUtf16(m_server.Url("/opener")));
    EXPECT_TRUE(Wait([&] { return popupEvents.Find("WindowClosing") != nullptr; }));
    // The closing belongs to the popup alone; the opener's owner must not hear of it.
    EXPECT_EQ(openerEvents.Find("WindowClosing"), nullptr);
}

TEST_F(PopupTest, RefusedNewWindowOpensNothing) {
    RecordingEvents events;
    // Cancelling makes window.open return null, so the opener titles itself "refused".
    events.onNewWindow = [](WebView*&, bool& cancel, const std::string&) { cancel = true; };
    auto opener = ShownView(events);
    opener->Navigate(Utf8ToUtf16(m_server.Url("/opener")));
    // The title is set only after window.open has returned, so the request is settled by then and
    // its absence can be checked without further delay.
    ASSERT_TRUE(Wait([&] { return events.Find("TitleChange", "refused") != nullptr; }));
    EXPECT_NE(events.Find("NewWindow3"), nullptr);
    EXPECT_FALSE(PopupRequested());
}

TEST_F(PopupTest, UntakenNewWindowOpensAPlainWindowSharingTheCookies) {
    // No handler is set, so the request goes unanswered: no view is given and nothing is
    // cancelled.
    RecordingEvents events;
    auto opener = ShownView(events);
    opener->Navigate(Utf8ToUtf16(m_server.Url("/opener")));
    ASSERT_TRUE(Wait([&] { return PopupRequested(); }));
    std::string cookie;
    PopupRequested(&cookie);
    EXPECT_NE(cookie.find("sid=abc123"), std::string::npos) << cookie;
    EXPECT_TRUE(Wait([&] { return events.Find("TitleChange", "opened") != nullptr; }));
    // The plain window is a real, framed top-level window titled by its page.
    EXPECT_TRUE(Wait([&] {
        // The list belongs to the caller but the windows in it do not, so only the list is freed.
        GList* all = gtk_window_list_toplevels();
        bool found = false;
        // A window without a title, such as those made by ShownView, returns null and is passed
        // over. Title, frame and visibility must all hold for the same window.
        for (GList* l = all; l; l = l->next)
            if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)))
                found = found || (std::string(t) == "popup with opener" &&
                                  gtk_window_get_decorated(GTK_WINDOW(l->data)) &&
                                  gtk_widget_get_visible(GTK_WIDGET(l->data)));
        g_list_free(all);
        return found;
    }));
}

TEST_F(WebKitViewTest, HiddenViewIsLaidOutAtTheSizeItIsShownAt) {
    m_server.Route("/size", {200, "",
                             Page("size",
                                  "<script>onload = function() { document.title = "
                                  "innerWidth + 'x' + innerHeight; };</script>")});
    RecordingEvents events;
    auto view = ShownView(events);
    // Left, top, right and bottom: 298 - 10 is 288 wide and 720 - 20 is 700 high, hence the title
    // "288x700" expected below.
    const CRect shown(10, 20, 298, 720);
    view->Place(shown, true);
    // Hidden the classic way before the page loads, as the windows do while they show their
    // loading picture.
    view->Place(CRect(0, 0, 0, 0), false);
    view->Navigate(Utf8ToUtf16(m_server.Url("/size")));
    ASSERT_TRUE(Wait([&] { return events.Find("TitleChange", "288x700") != nullptr; }));
    EXPECT_FALSE(view->PlacedVisible());
    GtkAllocation out;
    gtk_widget_get_allocation(view->Widget(), &out);
    // The view is moved out to the left instead of being unmapped: at width 288, an x of -288 puts
    // its right edge at 0, just outside the window.
    EXPECT_LE(out.x + out.width, 0) << "a hidden view is out of its window's sight";

    view->Place(shown, true);
    // GTK assigns the new allocation in a later turn of the main loop, so the position is polled
    // for before the size is checked.
    ASSERT_TRUE(Wait([&] {
        GtkAllocation in;
        gtk_widget_get_allocation(view->Widget(), &in);
        return in.x == shown.left && in.y == shown.top;
    }));
    GtkAllocation in;
    gtk_widget_get_allocation(view->Widget(), &in);
    EXPECT_EQ(in.width, shown.Width());
    EXPECT_EQ(in.height, shown.Height());

    // A view never given a size has none to keep: it is simply hidden.
    RecordingEvents fresh;
    // ShownView has already placed this one at 400 by 300. It serves to lend its container to the
    // view below, which has never had a size.
    auto unsized = ShownView(fresh);
    unsized->Place(CRect(0, 0, 0, 0), false);
    auto never = std::make_unique<WebKitView>(&fresh);
    never->Attach(gtk_widget_get_parent(unsized->Widget()));
    never->Place(CRect(0, 0, 0, 0), false);
    EXPECT_FALSE(gtk_widget_get_visible(never->Widget()));
}

TEST_F(WebKitViewTest, CookiesWrittenJustBeforeANavigationReachItsFirstRequest) {
    m_server.Route("/first", {200, "", Page("first")});
    WebKitCookieStore store;
    const std::u16string site = Utf8ToUtf16(m_server.Url("/"));
    RecordingEvents events;
    auto view = ShownView(events);
    ASSERT_TRUE(
        store.SetCookie(site, u"isLogined", u"false; expires = Sat, 01-Jan-2100 00:00:00 GMT"));
    ASSERT_TRUE(
        store.SetCookie(site, u"CurVersion", u"1.0.0.7; expires = Sat, 01-Jan-2100 00:00:00 GMT"));
    view->Navigate(Utf8ToUtf16(m_server.Url("/first")));
    ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
    ASSERT_FALSE(m_server.Requests().empty());
    // The very first request is the one that matters: nothing between the writes and the
    // navigation waits for the cookies to be stored.
    const test::HttpServer::Request first = m_server.Requests().front();
    EXPECT_EQ(first.path, "/first");
    EXPECT_NE(first.cookie.find("isLogined=false"), std::string::npos) << first.cookie;
    EXPECT_NE(first.cookie.find("CurVersion=1.0.0.7"), std::string::npos) << first.cookie;

    // A read right after a write sees it.
    ASSERT_TRUE(store.SetCookie(site, u"coupon", u"1"));
    std::u16string value;
    ASSERT_TRUE(store.GetCookie(site, u"coupon", value));
    EXPECT_EQ(value, u"coupon=1");
}

TEST_F(WebKitViewTest, HostFlagsHideScrollBarsInEveryDocumentAndFrame) {
    // The outer page reads the computed overflow of itself and of its frame. It may look into the
    // frame because both come from the same server, and onload fires only once the frame has
    // loaded.
    const std::string probe =
        "<iframe src='/frame'></iframe><script>onload = function() {"
        "document.title = getComputedStyle(document.documentElement).overflow + '/' +"
        " getComputedStyle(frames[0].document.documentElement).overflow; };</script>";
    m_server.Route("/framed", {200, "", Page("framed", probe)});
    m_server.Route("/frame", {200, "", Page("frame", "inner")});
    for (bool scrollBars : {false, true}) {
        SCOPED_TRACE(scrollBars);
        RecordingEvents events;
        auto view = ShownView(events);
        // Set before the navigation, so the flags are in place when the first document loads. Both
        // flags get the same value, so their separate effects are not told apart.
        view->SetHostFlags(scrollBars, scrollBars);
        view->Navigate(Utf8ToUtf16(m_server.Url("/framed")));
        const std::string expected = scrollBars ? "visible/visible" : "hidden/hidden";
        EXPECT_TRUE(Wait([&] { return events.Find("TitleChange", expected) != nullptr; }));
    }
}

TEST_F(WebKitViewTest, CookiesRoundTripAndPersistAcrossANewContext) {
    WebKitCookieStore store;
    const std::u16string site = Utf8ToUtf16(m_server.Url("/"));
    std::u16string value;
    // A cookie that doesn't exist is reported as a failure and leaves the value empty.
    EXPECT_FALSE(store.GetCookie(site, u"isLogined", value));
    EXPECT_TRUE(value.empty());
    // The repeated spaces in the date are part of the test: such an expiry must still be
    // understood, or the cookie wouldn't last past the session.
    ASSERT_TRUE(
        store.SetCookie(site, u"isLogined", u"1; expires = Sat, 01-Jan-2100   00:00:00   GMT"));
    ASSERT_TRUE(store.SetCookie(site, u"CurVersion",
                                u"1.0.0.7; expires = Sat, 01-Jan-2100   00:00:00   GMT"));
    ASSERT_TRUE(store.GetCookie(site, u"isLogined", value));
    EXPECT_EQ(value, u"isLogined=1");
    ASSERT_TRUE(store.GetCookie(site, u"CurVersion", value));
    EXPECT_EQ(value, u"CurVersion=1.0.0.7");
    EXPECT_FALSE(store.SetCookie(u"not a url", u"x", u"1"));

    // The page sees the stored cookie too.
    RecordingEvents events;
    {
        auto view = ShownView(events);
        // No page is routed here. The server's error page completes as well, and only the
        // request's cookies matter.
        view->Navigate(Utf8ToUtf16(m_server.Url("/index")));
        ASSERT_TRUE(Wait([&] { return events.Find("DocumentComplete") != nullptr; }));
        EXPECT_NE(m_server.Requests().back().cookie.find("isLogined=1"), std::string::npos);
    }
    // The windows go now, before the session is shut down, and the list is cleared so that
    // TearDown doesn't destroy them again.
    for (GtkWidget* w : m_windows)
        gtk_widget_destroy(w);
    m_windows.clear();

    // Looks for the cookie's name in the raw bytes of the database, which shows that it has
    // reached the disk while the session is still open.
    std::ifstream file(m_dataFolder + "/cookies.sqlite", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("isLogined"), std::string::npos);

    // The new session is given the same folder, so the value read afterwards must come from
    // storage rather than from memory.
    WebSession::Shutdown();
    ASSERT_TRUE(WebSession::Start(m_dataFolder));
    ASSERT_TRUE(store.GetCookie(site, u"isLogined", value));
    EXPECT_EQ(value, u"isLogined=1");
}

}  // namespace
}  // namespace ui::gtk
