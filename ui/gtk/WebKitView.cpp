#include "ui/gtk/WebKitView.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/text/Utf.h"
#include "ui/gtk/GtkRuntime.h"

namespace ui::gtk {
namespace {

// The loader's failures as negative status codes, in the numbers the classic browser used.
constexpr int32_t kResourceNotFound = static_cast<int32_t>(0x800C0005);
constexpr int32_t kObjectNotFound = static_cast<int32_t>(0x800C0006);
constexpr int32_t kUnknownProtocol = static_cast<int32_t>(0x800C000D);
constexpr int32_t kInvalidCertificate = static_cast<int32_t>(0x800C0019);
constexpr uint32_t kNewWindowUserInited = 0x2;
constexpr int kCookieWaitMs = 10000;
// What the first view loads to start the web process before its first address comes.
constexpr char kWarmUpUri[] = "about:blank";
// How long a page may take to say whether it may be let go.
constexpr int kLeaveAnswerMs = 2000;
// How far left of its window a hidden view waits.
constexpr int kParkingGap = 64;

// Hides scroll bars in every document and frame document; the page cannot show a sunken
// border of its own, so nothing else is needed for "no 3-D border".
constexpr char kNoScrollBarsSheet[] =
    "html, body { overflow: hidden !important; }\n"
    "::-webkit-scrollbar { display: none !important; width: 0 !important; height: 0 !important; }";

struct Session {
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::string folder;
    // The controls' live views, oldest first. Every new view is related to the first, so all
    // pages share one web process instead of each window starting its own.
    std::vector<WebKitWebView*> views;
    bool background = false;
    // No context is open but `folder` is known: the next use opens it there (Prepare, or the
    // last page went with its context), with the cookies that lived only in the network
    // process's memory.
    bool closedUntilUse = false;
    std::vector<SoupCookie*> sessionCookies;
    int plainWindows = 0;  // framed windows of pages no owner took; they hold the context too
};
Session g_session;

// Cookie writes the network process has not confirmed yet, and the loads waiting for them: a
// page must not be requested before the cookies written ahead of it are in the store.
int g_cookieWrites = 0;
std::vector<std::function<void()>> g_afterCookieWrites;

void CookieWriteDone() {
    if (--g_cookieWrites > 0)
        return;
    std::vector<std::function<void()>> due;
    due.swap(g_afterCookieWrites);
    for (auto& task : due)
        task();
}

// Runs `task` now, or once every cookie write made before has been stored.
void AfterCookieWrites(std::function<void()> task) {
    if (g_cookieWrites == 0)
        task();
    else
        g_afterCookieWrites.push_back(std::move(task));
}

// Stores `cookie` in the background; loads and reads made afterwards wait for it.
void AddCookieInBackground(WebKitWebContext* context, SoupCookie* cookie) {
    ++g_cookieWrites;
    webkit_cookie_manager_add_cookie(
        webkit_web_context_get_cookie_manager(context), cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // A refused write reads as no cookie later, as a failed write always did.
            webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            CookieWriteDone();
        },
        nullptr);
}

using CookiesFinish = GList* (*)(WebKitCookieManager*, GAsyncResult*, GError**);

// Runs one cookie query (`start` with the callback and its data) and waits for its answer; the
// list belongs to the caller (soup_cookie_free each). A read sees every write made before it.
GList* WaitForCookies(const std::function<void(GAsyncReadyCallback callback, gpointer data)>& start,
                      CookiesFinish finish) {
    if (g_cookieWrites > 0)
        BlockingWait([] { return g_cookieWrites == 0; }, kCookieWaitMs);
    struct Wait {
        CookiesFinish finish;
        bool done = false;
        GList* cookies = nullptr;
    } wait{finish};
    start(
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            w->cookies = w->finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            w->done = true;
        },
        &wait);
    // The callback must run before `wait` goes out of scope: wait for it even past the bound,
    // but only as long as the network process is alive to answer.
    if (!BlockingWait([&] { return wait.done; }, kCookieWaitMs))
        BlockingWait([&] { return wait.done; }, 10 * kCookieWaitMs);
    return wait.cookies;
}

void FreeCookies(GList* cookies) {
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

// The view whose new-window request is being answered: views created meanwhile relate to it.
WebKitWebView* g_pendingOpener = nullptr;

std::string Utf8(std::u16string_view s) {
    return Utf16ToUtf8(s);
}
std::u16string Utf16(const char* s) {
    return s ? Utf8ToUtf16(s) : std::u16string();
}

// The web process releases caches above a third of this and everything it can above half of
// it (it is never killed): far above what the service's pages need, so only a page that keeps
// growing meets it. The process weighs its own footprint every 30 seconds whether its pages
// are shown or not, so hiding them does not bring the limit nearer; what a hidden client can
// give back is its own (GtkBackend::UpdateWebBackground).
constexpr unsigned kWebProcessMemoryLimitMiB = 300;
constexpr double kConservativeShare = 0.33;
constexpr double kStrictShare = 0.5;

WebKitMemoryPressureSettings* WebProcessMemoryPressure() {
    static WebKitMemoryPressureSettings* settings = [] {
        WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(s, kWebProcessMemoryLimitMiB);
        webkit_memory_pressure_settings_set_conservative_threshold(s, kConservativeShare);
        webkit_memory_pressure_settings_set_strict_threshold(s, kStrictShare);
        return s;
    }();
    return settings;
}

bool EnsureSession() {
    if (g_session.context)
        return true;
    if (g_session.closedUntilUse)
        return WebSession::Start(g_session.folder);
    char tmpl[] = "/tmp/zelvo-web-XXXXXX";
    const char* folder = mkdtemp(tmpl);
    return folder && WebSession::Start(folder);
}

WebKitWebView* NewView(WebKitWebView* related, WebKitUserContentManager* content) {
    if (!EnsureSession())
        return nullptr;
    if (!related && !g_session.views.empty())
        related = g_session.views.front();
    GObject* object;
    if (related)
        object =
            G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                  g_session.settings, "user-content-manager", content, nullptr));
    else
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_session.context,
                                       "settings", g_session.settings, "user-content-manager",
                                       content, nullptr));
    return WEBKIT_WEB_VIEW(g_object_ref_sink(object));
}

// With the last page gone, the context goes too, and with it the network process. Cookies
// with an expiry are in the cookie file already; those of the session live only in that
// process, so they are kept here until the context opens again.
void ReleaseContextIfUnused() {
    if (!g_session.context || !g_session.views.empty() || g_session.plainWindows > 0)
        return;
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(g_session.context);
    GList* cookies = WaitForCookies(
        [manager](GAsyncReadyCallback callback, gpointer data) {
            webkit_cookie_manager_get_all_cookies(manager, nullptr, callback, data);
        },
        webkit_cookie_manager_get_all_cookies_finish);
    for (GList* l = cookies; l; l = l->next) {
        auto* cookie = static_cast<SoupCookie*>(l->data);
        if (!soup_cookie_get_expires(cookie))
            g_session.sessionCookies.push_back(soup_cookie_copy(cookie));
    }
    FreeCookies(cookies);
    g_object_unref(g_session.context);
    g_session.context = nullptr;
    g_session.closedUntilUse = true;
}

int32_t LoaderStatus(GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)
            return kUnknownProtocol;
        if (error->code == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)
            return kObjectNotFound;
    }
    return kResourceNotFound;
}

bool IsCancellation(GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

// ---- The plain browser window of pages no owner takes ----

void PlainTitleChanged(WebKitWebView* view, GParamSpec*, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}
void PlainReadyToShow(WebKitWebView*, gpointer window) {
    gtk_widget_show_all(GTK_WIDGET(window));
}
void PlainClose(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}
void PlainDestroyed(GtkWidget*, gpointer) {
    --g_session.plainWindows;
}
GtkWidget* PlainCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer) {
    return GTK_WIDGET(OpenPlainBrowserWindow(view));
}

}  // namespace

// ---- WebSession ----

bool WebSession::Start(const std::string& dataFolder) {
    if (g_session.context)
        return false;
    g_mkdir_with_parents(dataFolder.c_str(), 0700);
    std::string data = dataFolder + "/web-data";
    std::string cache = dataFolder + "/web-cache";
    WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
    g_session.context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                     "memory-pressure-settings", WebProcessMemoryPressure(), nullptr));
    g_object_unref(manager);
    std::string cookies = dataFolder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(g_session.context), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_session.folder = dataFolder;
    g_session.closedUntilUse = false;
    if (g_session.background)
        webkit_web_context_set_cache_model(g_session.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    for (SoupCookie* cookie : g_session.sessionCookies) {
        AddCookieInBackground(g_session.context, cookie);
        soup_cookie_free(cookie);
    }
    g_session.sessionCookies.clear();
    if (g_session.settings)
        return true;  // opened again after every page was let go
    g_session.settings = webkit_settings_new();
    // The classic control opened script windows without a pop-up blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(g_session.settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(g_session.settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return true;
}

bool WebSession::Prepare(const std::string& dataFolder) {
    if (g_session.context || dataFolder.empty())
        return false;
    g_session.folder = dataFolder;
    g_session.closedUntilUse = true;
    return true;
}

bool WebSession::Started() {
    return g_session.context != nullptr || g_session.closedUntilUse;
}

bool WebSession::IsOpen() {
    return g_session.context != nullptr;
}
WebKitWebContext* WebSession::Context() {
    EnsureSession();
    return g_session.context;
}
const std::string& WebSession::DataFolder() {
    return g_session.folder;
}

void WebSession::SetBackground(bool background) {
    if (g_session.background == background)
        return;
    g_session.background = background;
    if (!g_session.context)
        return;  // a released context opens again with the model for this state
    // Hidden pages need no decoded resources or cached earlier pages: a cache model without
    // caches drops them now and keeps them dropped; the normal model returns when shown.
    webkit_web_context_set_cache_model(g_session.context, background
                                                              ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                              : WEBKIT_CACHE_MODEL_WEB_BROWSER);
    if (background)
        webkit_website_data_manager_clear(
            webkit_web_context_get_website_data_manager(g_session.context),
            WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
}

bool WebSession::Background() {
    return g_session.background;
}

void WebSession::Shutdown() {
    if (g_session.settings)
        g_object_unref(g_session.settings);
    if (g_session.context)
        g_object_unref(g_session.context);
    for (SoupCookie* cookie : g_session.sessionCookies)
        soup_cookie_free(cookie);
    g_session = Session{};
}

// ---- WebKitCookieStore ----

bool WebKitCookieStore::GetCookie(std::u16string_view url, std::u16string_view name,
                                  std::u16string& out) {
    out.clear();
    WebKitWebContext* context = WebSession::Context();
    if (!context)
        return false;
    std::string uri = Utf8(url);
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(context);
    GList* cookies = WaitForCookies(
        [manager, &uri](GAsyncReadyCallback callback, gpointer data) {
            webkit_cookie_manager_get_cookies(manager, uri.c_str(), nullptr, callback, data);
        },
        webkit_cookie_manager_get_cookies_finish);
    std::string wanted = Utf8(name);
    std::string joined;
    for (GList* l = cookies; l; l = l->next) {
        auto* cookie = static_cast<SoupCookie*>(l->data);
        if (wanted != soup_cookie_get_name(cookie))
            continue;
        if (!joined.empty())
            joined += "; ";
        joined += std::string(soup_cookie_get_name(cookie)) + "=" + soup_cookie_get_value(cookie);
    }
    FreeCookies(cookies);
    out = Utf8ToUtf16(joined);
    return !joined.empty();
}

bool WebKitCookieStore::SetCookie(std::u16string_view url, std::u16string_view name,
                                  std::u16string_view data) {
    WebKitWebContext* context = WebSession::Context();
    if (!context || name.empty())
        return false;
    GUri* origin = g_uri_parse(Utf8(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!origin)
        return false;
    std::string header = Utf8(name) + "=" + Utf8(data);
    SoupCookie* cookie = soup_cookie_parse(header.c_str(), origin);
    g_uri_unref(origin);
    if (!cookie)
        return false;
    // Stored asynchronously: nothing waits here, but every page load and cookie read made
    // afterwards is held until the network process has it.
    AddCookieInBackground(context, cookie);
    soup_cookie_free(cookie);
    return true;
}

// ---- WebKitView ----

struct WebKitView::Signals {
    static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, WebKitView* self) {
        // The page is in the web process now: the warm-up's blank page has done its work.
        if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
            self->EndWarmUp();
        std::u16string url = Utf16(webkit_web_view_get_uri(view));
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                self->m_loadedAny = true;
                self->m_loaderFailed = false;
                break;
            case WEBKIT_LOAD_COMMITTED: {
                // An error page sent by the server is still a failed navigation.
                guint status = 0;
                if (WebKitWebResource* main = webkit_web_view_get_main_resource(view))
                    if (WebKitURIResponse* response = webkit_web_resource_get_response(main))
                        status = webkit_uri_response_get_status_code(response);
                if (status >= 400) {
                    Deliver(self, [self, url, status] {
                        bool cancel = false;
                        self->m_events->NavigateError(self->GetDispatch(), url, u"",
                                                      static_cast<int32_t>(status), cancel);
                    });
                }
                Deliver(self, [self, url] {
                    self->m_events->NavigateComplete2(self->GetDispatch(), url);
                });
                break;
            }
            case WEBKIT_LOAD_FINISHED:
                // A navigation that failed before any document arrived shows no document.
                if (self->m_loaderFailed)
                    break;
                Deliver(self, [self, url] {
                    self->m_events->DocumentComplete(self->GetDispatch(), url);
                    self->m_events->DownloadComplete();
                });
                break;
            default:
                break;
        }
    }

    static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                               WebKitView* self) {
        if (IsCancellation(error))
            return FALSE;
        ReportLoaderError(self, uri, LoaderStatus(error));
        return TRUE;  // no built-in error page: the owner shows its own
    }

    static gboolean TlsFailed(WebKitWebView*, const char* uri, GTlsCertificate*,
                              GTlsCertificateFlags, WebKitView* self) {
        ReportLoaderError(self, uri, kInvalidCertificate);
        return TRUE;
    }

    static void ReportLoaderError(WebKitView* self, const char* uri, int32_t status) {
        self->m_loaderFailed = true;
        std::u16string url = Utf16(uri);
        Deliver(self, [self, url, status] {
            bool cancel = false;
            self->m_events->NavigateError(self->GetDispatch(), url, u"", status, cancel);
        });
    }

    static GtkWidget* Create(WebKitWebView* view, WebKitNavigationAction* action,
                             WebKitView* self) {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        std::u16string url = Utf16(webkit_uri_request_get_uri(request));
        std::u16string context = Utf16(webkit_web_view_get_uri(view));
        uint32_t flags =
            webkit_navigation_action_is_user_gesture(action) ? kNewWindowUserInited : 0;
        WebView* app = nullptr;
        bool cancel = false;
        WebKitWebView* saved = g_pendingOpener;
        g_pendingOpener = view;
        self->m_events->NewWindow3(app, cancel, flags, context, url);
        g_pendingOpener = saved;
        if (cancel)
            return nullptr;
        if (auto* target = dynamic_cast<WebKitView*>(app)) {
            // WebKit can only hand a page (and its opener) to a view made for this request.
            if (target->m_relatedTo == view && !target->m_loadedAny) {
                target->m_loadedAny = true;
                return GTK_WIDGET(target->m_view);
            }
            target->Navigate(url);
            return nullptr;
        }
        return GTK_WIDGET(OpenPlainBrowserWindow(view));
    }

    static void Close(WebKitWebView*, WebKitView* self) {
        if (self->m_leave == Leave::Asked) {
            self->m_leave = Leave::Allowed;  // our own question, not the page's request
            return;
        }
        Deliver(self, [self] {
            bool cancel = false;
            self->m_events->WindowClosing(false, cancel);
        });
    }

    // While the view asks whether its page may be let go, the page's "leave this page?"
    // question is answered with stay, and the page is kept.
    static gboolean ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, WebKitView* self) {
        if (self->m_leave != Leave::Asked || webkit_script_dialog_get_dialog_type(dialog) !=
                                                 WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            return FALSE;
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        self->m_leave = Leave::Refused;
        return TRUE;
    }

    static void TitleChanged(WebKitWebView* view, GParamSpec*, WebKitView* self) {
        const char* title = webkit_web_view_get_title(view);
        if (!title)
            return;
        std::u16string text = Utf16(title);
        Deliver(self, [self, text] { self->m_events->TitleChange(text); });
    }

    // Events wait out blocking calls; one whose view went meanwhile is dropped.
    template <typename F>
    static void Deliver(WebKitView* self, F&& event) {
        std::weak_ptr<bool> alive = self->m_alive;
        DeliverFromDesktop([alive, event = std::forward<F>(event)] {
            if (!alive.expired())
                event();
        });
    }
};

WebKitView::WebKitView(WebViewEvents* events) : m_events(events) {
    m_alive = std::make_shared<bool>(true);
    m_content = webkit_user_content_manager_new();
    m_relatedTo = g_pendingOpener;
    StartWarmUpIfFirst();
    MakeView(m_warmUp ? m_warmUp : g_pendingOpener);
}

void WebKitView::StartWarmUpIfFirst() {
    // The session's first page starts the web process, which takes as long as the owner's own
    // preparations (or the cookies' return after the light state): a blank page of a view of
    // its own starts it now, so it is ready when the address comes. (Loaded in this view, the
    // blank page would be a history entry, and a page could no longer close its window.)
    if (!m_events || g_pendingOpener || !g_session.views.empty() || m_warmUp)
        return;
    m_warmUp = NewView(nullptr, m_content);
    if (m_warmUp)
        webkit_web_view_load_uri(m_warmUp, kWarmUpUri);
}

void WebKitView::EndWarmUp() {
    if (!m_warmUp)
        return;
    g_object_unref(m_warmUp);
    m_warmUp = nullptr;
}

WebKitView::~WebKitView() {
    m_alive.reset();
    EndWarmUp();
    DropView();
    if (m_savedHistory)
        webkit_web_view_session_state_unref(m_savedHistory);
    if (m_content)
        g_object_unref(m_content);
}

void WebKitView::MakeView(WebKitWebView* related) {
    m_view = NewView(related, m_content);
    if (!m_view)
        return;
    g_session.views.push_back(m_view);
    if (!m_events)
        return;
    g_signal_connect(m_view, "load-changed", G_CALLBACK(Signals::LoadChanged), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(Signals::LoadFailed), this);
    g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(Signals::TlsFailed), this);
    g_signal_connect(m_view, "create", G_CALLBACK(Signals::Create), this);
    g_signal_connect(m_view, "close", G_CALLBACK(Signals::Close), this);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(Signals::ScriptDialog), this);
    g_signal_connect(m_view, "notify::title", G_CALLBACK(Signals::TitleChanged), this);
}

void WebKitView::DropView() {
    if (!m_view)
        return;
    auto& views = g_session.views;
    views.erase(std::remove(views.begin(), views.end(), m_view), views.end());
    g_signal_handlers_disconnect_by_data(m_view, this);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(m_view)))
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(m_view));
    g_object_unref(m_view);
    m_view = nullptr;
}

bool WebKitView::Release() {
    if (m_released)
        return true;
    if (!m_view || !m_events)
        return false;
    // The page's own "beforeunload" decides, as when the user leaves it; a page that does not
    // answer in time (its process is stuck) is let go.
    m_leave = Leave::Asked;
    webkit_web_view_try_close(m_view);
    BlockingWait([this] { return m_leave != Leave::Asked; }, kLeaveAnswerMs);
    const bool refused = m_leave == Leave::Refused;
    m_leave = Leave::None;
    if (refused)
        return false;
    m_savedUri = Utf8(GetLocationURL());
    m_savedTitle = Utf8(GetTitle());
    if (m_savedHistory)
        webkit_web_view_session_state_unref(m_savedHistory);
    m_savedHistory = webkit_web_view_get_session_state(m_view);
    m_deferredUri.reset();
    EndWarmUp();
    DropView();
    m_released = true;
    ReleaseContextIfUnused();
    return true;
}

bool WebKitView::Revive() {
    if (!m_released)
        return m_view != nullptr;
    m_released = false;
    StartWarmUpIfFirst();
    MakeView(m_warmUp);
    if (!m_view)
        return false;
    if (m_savedHistory)
        webkit_web_view_restore_session_state(m_view, m_savedHistory);
    if (m_fixed) {
        GtkWidget* fixed = m_fixed;
        m_fixed = nullptr;
        Attach(fixed);
    }
    ViewRemade();
    return true;
}

bool WebKitView::Restore() {
    if (!m_released)
        return false;
    const std::string uri = m_savedUri;
    if (!Revive())
        return false;
    WebKitBackForwardListItem* current =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(m_view));
    if (!current) {
        Navigate(Utf8ToUtf16(uri));
        return true;
    }
    // The current entry of the kept history loads its address again; the session's cookies
    // go back into the store first.
    m_loadedAny = true;
    std::weak_ptr<bool> alive = m_alive;
    WebKitBackForwardListItem* item = WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(current));
    AfterCookieWrites([this, alive, item] {
        if (!alive.expired() && m_view)
            webkit_web_view_go_to_back_forward_list_item(m_view, item);
        g_object_unref(item);
    });
    return true;
}

bool WebKitView::Valid() const {
    return m_view != nullptr;
}

void WebKitView::Navigate(std::u16string_view url) {
    if (!Revive())
        return;
    m_loadedAny = true;
    const bool queued = m_deferredUri.has_value();
    m_deferredUri = Utf8(url);
    if (queued)
        return;  // the latest address goes once the writes are in
    std::weak_ptr<bool> alive = m_alive;
    AfterCookieWrites([this, alive] {
        if (alive.expired() || !m_deferredUri)
            return;
        const std::string uri = std::move(*m_deferredUri);
        m_deferredUri.reset();
        webkit_web_view_load_uri(m_view, uri.c_str());
    });
}

std::u16string WebKitView::GetLocationURL() const {
    if (m_released)
        return Utf16(m_savedUri.c_str());
    return m_view ? Utf16(webkit_web_view_get_uri(m_view)) : std::u16string();
}

std::u16string WebKitView::GetTitle() const {
    if (m_released)
        return Utf16(m_savedTitle.c_str());
    return m_view ? Utf16(webkit_web_view_get_title(m_view)) : std::u16string();
}

void WebKitView::Refresh() {
    if (Restore())
        return;
    if (m_view)
        webkit_web_view_reload(m_view);
}

void WebKitView::Stop() {
    m_deferredUri.reset();
    if (m_view)
        webkit_web_view_stop_loading(m_view);
}

void WebKitView::SetHostFlags(bool threeDBorder, bool scrollBars) {
    webkit_user_content_manager_remove_all_style_sheets(m_content);
    if (scrollBars)
        return;
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(kNoScrollBarsSheet, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(m_content, sheet);
    webkit_user_style_sheet_unref(sheet);
}

void WebKitView::Attach(GtkWidget* fixed) {
    if (!m_view || m_fixed == fixed)
        return;
    GtkWidget* widget = GTK_WIDGET(m_view);
    if (GtkWidget* parent = gtk_widget_get_parent(widget))
        gtk_container_remove(GTK_CONTAINER(parent), widget);
    m_fixed = fixed;
    if (fixed) {
        gtk_fixed_put(GTK_FIXED(fixed), widget, m_rect.left, m_rect.top);
        Place(m_rect, m_visible);
    }
}

GtkWidget* WebKitView::Widget() const {
    return m_view ? GTK_WIDGET(m_view) : nullptr;
}

void WebKitView::Place(const CRect& rcInTopLevel, bool visible) {
    m_rect = rcInTopLevel;
    m_visible = visible && !rcInTopLevel.IsRectEmpty();
    if (!rcInTopLevel.IsRectEmpty())
        m_size = CSize(rcInTopLevel.Width(), rcInTopLevel.Height());
    if (!m_view)
        return;
    GtkWidget* widget = GTK_WIDGET(m_view);
    if (!m_visible && (m_size.cx <= 0 || m_size.cy <= 0)) {
        // Hidden, not destroyed: the page keeps loading and keeps its state.
        gtk_widget_hide(widget);
        return;
    }
    // A hidden view keeps the size it last had, out of sight left of its window: the page is
    // laid out and painted at the size it is revealed at, so showing it is only a move.
    const int x = m_visible ? rcInTopLevel.left : -m_size.cx - kParkingGap;
    const int y = m_visible ? rcInTopLevel.top : 0;
    gtk_widget_set_size_request(widget, m_size.cx, m_size.cy);
    if (m_fixed)
        gtk_fixed_move(GTK_FIXED(m_fixed), widget, x, y);
    gtk_widget_show(widget);
}

WebKitWebView* OpenPlainBrowserWindow(WebKitWebView* opener) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* view = NewView(opener, content);
    g_object_unref(content);
    if (!view)
        return nullptr;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_object_unref(view);  // the window holds it now
    g_signal_connect(view, "notify::title", G_CALLBACK(PlainTitleChanged), window);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(PlainReadyToShow), window);
    g_signal_connect(view, "close", G_CALLBACK(PlainClose), window);
    ++g_session.plainWindows;
    g_signal_connect(window, "destroy", G_CALLBACK(PlainDestroyed), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(PlainCreate), nullptr);
    return view;
}

}  // namespace ui::gtk
