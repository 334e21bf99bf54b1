// The browser control on WebKitGTK: one WebKitWebView per control, all sharing one web context
// (`WebSession`) whose cookies persist in SQLite in the user data folder, and the cookie store
// the settings read and write. User-interface thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/core/CookieStore.h"
#include "ui/core/WebView.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebViewSessionState WebKitWebViewSessionState;

namespace ui::gtk {

// The process's one web context, user style sheet and settings. Start names the folder of the
// persistent cookies (cookies.sqlite) and the web cache; it may be called once, before the
// first view. Without Start the first view starts it in a private temporary folder.
class WebSession {
public:
    static bool Start(const std::string& dataFolder);
    // Names the folder without opening the context (which starts the network process): the
    // first view or cookie call opens it. A program that shows no page never pays for it.
    static bool Prepare(const std::string& dataFolder);
    static bool Started();
    static WebKitWebContext* Context();
    static const std::string& DataFolder();
    // Whether every window showing a page is hidden: the web process is then asked to hold as
    // little memory as it can (no memory cache, no cached earlier pages) until one shows again.
    static void SetBackground(bool background);
    static bool Background();
    // Whether the context is open: not before its first use (Prepare) nor after the last page
    // went with it (WebKitView::Release); it opens, in the same folder and with the session's
    // cookies, for the next view or cookie call.
    static bool IsOpen();
    // Drops the context (for tests that reopen the same cookie file); every view must be gone.
    static void Shutdown();
};

// Cookies of the shared web context. Writes return at once and complete in the background, in
// order; a read waits (bounded) for the earlier writes and the network process's answer, and a
// view's page load is held until the earlier writes are stored.
class WebKitCookieStore final : public CookieStore {
public:
    bool GetCookie(std::u16string_view url, std::u16string_view name, std::u16string& out) override;
    bool SetCookie(std::u16string_view url, std::u16string_view name,
                   std::u16string_view data) override;
};

// One control's web view. The widget is added to its top-level window's container by the
// owner (`Attach`); `Place` positions it there.
class WebKitView : public WebView {
public:
    // `events` may be null (a plain window's view). Every view is related to the oldest live
    // one, so all share its web process; while a page's new-window request is being answered,
    // every view created is related to the requesting one instead, so the owner's popup can
    // take the page with its opener and cookies.
    explicit WebKitView(WebViewEvents* events);
    ~WebKitView() override;
    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    void Navigate(std::u16string_view url) override;
    std::u16string GetLocationURL() const override;
    std::u16string GetTitle() const override;
    void Refresh() override;
    void Stop() override;
    void SetRegisterAsBrowser(bool on) override { m_registerAsBrowser = on; }
    bool GetRegisterAsBrowser() const override { return m_registerAsBrowser; }
    DispatchPtr GetDispatch() const override { return m_view; }
    void SetHostFlags(bool threeDBorder, bool scrollBars) override;
    void Place(const CRect& rcInTopLevel, bool visible) override;
    // Drops the WebKitWebView (the web process ends with the last one, the network process
    // with the context), keeping the address, the title and the history.
    bool Release() override;
    bool IsReleased() const override { return m_released; }
    bool Restore() override;

    // The container (a GtkFixed) the view lives in; Place moves the view inside it.
    void Attach(GtkWidget* fixed);
    GtkWidget* Widget() const;
    WebKitWebView* View() const { return m_view; }
    bool Valid() const;
    const CRect& PlacedRect() const { return m_rect; }
    bool PlacedVisible() const { return m_visible; }

protected:
    // A released view has its widget again (Restore, Navigate): what was tied to the old one
    // is tied anew.
    virtual void ViewRemade() {}

private:
    struct Signals;
    friend struct Signals;
    enum class Leave { None, Asked, Allowed, Refused };

    void MakeView(WebKitWebView* related);
    void StartWarmUpIfFirst();
    void EndWarmUp();
    void DropView();
    // Makes the widget of a released view again, with its history but no page; true when the
    // view has one.
    bool Revive();

    WebViewEvents* m_events = nullptr;
    std::shared_ptr<bool> m_alive;  // held events check it: the view may go before they run
    WebKitUserContentManager* m_content = nullptr;  // this view's style sheets
    WebKitWebView* m_view = nullptr;                // one reference held
    WebKitWebView* m_relatedTo = nullptr;           // the opener it was created for, only compared
    GtkWidget* m_fixed = nullptr;
    CRect m_rect;
    CSize m_size;  // the last non-empty size placed: a hidden view keeps it
    bool m_visible = false;
    std::optional<std::string> m_deferredUri;  // a load waiting for cookie writes
    bool m_registerAsBrowser = false;
    bool m_loadedAny = false;     // a page committed or was requested: no longer a fresh popup
    bool m_loaderFailed = false;  // the current navigation failed before any document came
    Leave m_leave = Leave::None;  // the page's answer to whether it may be let go
    WebKitWebView* m_warmUp = nullptr;  // the blank page's view that starts the web process
    bool m_released = false;
    std::string m_savedUri;  // what a released view showed
    std::string m_savedTitle;
    WebKitWebViewSessionState* m_savedHistory = nullptr;
};

// Opens a plain framed browser window (title bar, 800 x 600) showing `opener`'s new window
// request; the window owns its view and goes when the page or the user closes it. Returns the
// new view for WebKit's "create" signal.
WebKitWebView* OpenPlainBrowserWindow(WebKitWebView* opener);

}  // namespace ui::gtk
