#include "ui/gtk/GtkBackend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <malloc.h>

#include <gtk/gtk.h>

#include "base/platform/ResidentPages.h"
#include "ui/core/Dc.h"
#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/ManagerFrame.h"
#include "ui/gtk/TopLevelWindow.h"
#include "ui/gtk/TrayIcon.h"

namespace ui::gtk {
namespace {
// Whether a wake-up is queued on the main loop (one backend per process; any thread).
std::atomic<bool> g_wakePending{false};
// A frame that never comes (a window the desktop does not draw) must not hold a post forever.
constexpr guint kFrameWaitMs = 500;
// After the last page hides, by when the windows and the web view have let go of their
// buffers (the view's go once the web process has heard that it is hidden).
constexpr guint kTrimDelayMs = 3000;

// A message to post once a window's frame clock has painted, or its wait ran out.
struct FramePost {
    HWND target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Held with its own reference, so disconnecting still works if the window is gone by then.
    GdkFrameClock* clock;
    gulong handler = 0;
    guint timeout = 0;

    static void Painted(GdkFrameClock*, FramePost* post) { post->Finish(); }
    static gboolean TimedOut(gpointer data) {
        auto* post = static_cast<FramePost*>(data);
        // Returning G_SOURCE_REMOVE ends this source; with the id cleared, Finish does not remove
        // it a second time.
        post->timeout = 0;
        post->Finish();
        return G_SOURCE_REMOVE;
    }
    // Runs once, from the paint or the timeout, whichever is first, and cancels the other before
    // it frees the object. Nothing may touch the post after this call.
    void Finish() {
        g_signal_handler_disconnect(clock, handler);
        if (timeout)
            g_source_remove(timeout);
        g_object_unref(clock);
        PostMessage(target, message, wParam, lParam);
        delete this;
    }
};
}  // namespace

// Feeds one window's desktop events into the model.
class GtkBackend::Sink final : public TopLevelSink {
public:
    explicit Sink(HWND hwnd) : m_hwnd(hwnd) {}
    bool Render(Image& out, const CRect& area) override {
        return host::RenderTopLevelArea(m_hwnd, area, out);
    }
    void Mouse(UINT message, CPoint clientPt, UINT keyFlags) override {
        host::MouseOn(m_hwnd, message, clientPt, keyFlags);
    }
    void MouseLeft() override { host::MouseLeftAll(); }
    void Key(UINT message, UINT vk) override { host::Key(message, vk); }
    void Moved(CPoint topLeft) override { host::WindowMoved(m_hwnd, topLeft); }
    void CloseRequested() override { host::CloseRequested(m_hwnd); }
    void MinimizedByDesktop(bool minimized) override {
        host::MinimizedByDesktop(m_hwnd, minimized);
    }
    void Activated() override { host::Activated(m_hwnd); }

private:
    HWND m_hwnd;
};

// A control's web view, which goes back to the backend's registry when the model drops it.
// Presses on the page also reach the model (after the page has seen them), so the control's
// pre-translation can start a window move from the page's top strip.
class GtkBackend::HostedView final : public WebKitView {
public:
    HostedView(GtkBackend* backend, HWND topLevel, WebViewEvents* events)
        : WebKitView(events), m_backend(backend), m_topLevel(topLevel) {
        if (Widget())
            g_signal_connect(Widget(), "button-press-event", G_CALLBACK(Pressed), this);
    }
    ~HostedView() override {
        // This destructor runs before that of WebKitView, so the signal must be cut here, while
        // the object is still whole.
        if (Widget())
            g_signal_handlers_disconnect_by_data(Widget(), this);
        // Leaving the registry first matters, since UpdateWebBackground walks it and would still
        // count this view. A view that was never registered erases nothing.
        m_backend->m_views.erase(this);
        m_backend->UpdateWebBackground();
    }

    bool Release() override {
        if (!WebKitView::Release())
            return false;
        // What the view and the context held in this process is freed now; handed back soon.
        m_backend->ScheduleTrim();
        return true;
    }

private:
    void ViewRemade() override {
        if (Widget())
            g_signal_connect(Widget(), "button-press-event", G_CALLBACK(Pressed), this);
    }

    static gboolean Pressed(GtkWidget* widget, GdkEventButton* event, HostedView* self) {
        if (event->type != GDK_BUTTON_PRESS || (event->button != 1 && event->button != 3))
            return FALSE;
        TopLevelWindow* top = self->m_backend->FindTopLevel(self->m_topLevel);
        if (!top)
            return FALSE;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget, top->Fixed(), static_cast<int>(event->x),
                                         static_cast<int>(event->y), &x, &y);
        top->NotePress(event->time);
        const UINT message = event->button == 1 ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
        const UINT flags = event->button == 1 ? MK_LBUTTON : MK_RBUTTON;
        const HWND hwnd = self->m_topLevel;
        // The posted call may run after this view has died. It carries plain values and a weak
        // token that expires with the view, so a late press is dropped.
        std::weak_ptr<bool> alive = self->m_alive;
        PostToUiThread([alive, hwnd, message, x, y, flags] {
            if (!alive.expired())
                DeliverFromDesktop([hwnd, message, x, y, flags] {
                    host::MouseOn(hwnd, message, CPoint(x, y), flags);
                });
        });
        return FALSE;  // the page still receives the press
    }

    GtkBackend* m_backend;
    HWND m_topLevel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

std::unique_ptr<GtkBackend> GtkBackend::Create(const std::string& userDataFolder,
                                               WebStart webStart) {
    if (!StartGtk())
        return nullptr;
    if (!WebSession::Started() &&
        !(webStart == WebStart::kAtOnce ? WebSession::Start(userDataFolder)
                                        : WebSession::Prepare(userDataFolder)))
        return nullptr;
    UseProgramMarkForWindows();
    // Windows are drawn with the screen's pixels, so skins and text stay sharp when it is dense.
    SetPixelScale(PrimaryScreenScale());
    return std::unique_ptr<GtkBackend>(new GtkBackend());
}

std::unique_ptr<GtkBackend> GtkBackend::StartForProgram(const char* program,
                                                        const std::string& userDataFolder,
                                                        WebStart webStart) {
    setenv("GDK_BACKEND", "x11", 0);
    std::unique_ptr<GtkBackend> backend = Create(userDataFolder, webStart);
    if (!backend || !InstallBackend(backend.get())) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "%s: cannot open the X display%s%s; start it from a desktop session (or "
                     "under Xvfb)\n",
                     program, display ? " " : " (DISPLAY is not set)", display ? display : "");
        return nullptr;
    }
    return backend;
}

GtkBackend::~GtkBackend() {
    // The timer holds `this`, so it goes first. Views can outlive the backend's windows, so they
    // are detached before m_tops destroys the widgets they sit in.
    if (m_trimSource)
        g_source_remove(m_trimSource);
    m_trays.clear();
    for (auto& [view, top] : m_views)
        view->Attach(nullptr);
    m_tops.clear();
}

int64_t GtkBackend::NowMs() {
    return g_get_monotonic_time() / 1000;
}

// Runs one turn of the main loop. A negative deadline waits for any event; one already past only
// polls; otherwise a timer bounds the wait, so at 1000 a deadline of 1250 sleeps about 250 ms at
// most.
bool GtkBackend::WaitAndDispatch(int64_t deadlineMs) {
    const int64_t now = NowMs();
    if (deadlineMs >= 0 && deadlineMs <= now) {
        g_main_context_iteration(nullptr, FALSE);
        return true;
    }
    guint timer = 0;
    bool fired = false;
    if (deadlineMs >= 0)
        timer = g_timeout_add(
            static_cast<guint>(deadlineMs - now),
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &fired);
    g_main_context_iteration(nullptr, TRUE);
    // When another event ended the wait, the timer is still queued and points at the local
    // `fired`, so it must go. A timer that fired has already removed itself.
    if (timer && !fired)
        g_source_remove(timer);
    return true;
}

void GtkBackend::WakeUp() {
    // One queued wake-up is enough however many threads post meanwhile; it clears the flag
    // when it runs, so a post after that queues the next one.
    if (g_wakePending.exchange(true))
        return;
    // Queuing a source wakes the loop blocked in WaitAndDispatch, from any thread. Default
    // priority, higher than an ordinary idle, keeps redraws from holding it back.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
            g_wakePending = false;
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

bool GtkBackend::CreateTopLevel(const TopLevelState& state) {
    if (m_tops.count(state.hwnd))
        return false;
    Top top;
    top.sink = std::make_unique<Sink>(state.hwnd);
    top.window = std::make_unique<TopLevelWindow>(top.sink.get(), state);
    if (TopLevelWindow* owner = FindTopLevel(state.owner))
        top.window->SetOwner(owner);
    const HWND hwnd = state.hwnd;
    top.window->SetNeighbours(
        [this, hwnd](cairo_t* cr, const CRect& area) { PaintBeneath(hwnd, cr, area); },
        [this, hwnd] { BeneathChanged(hwnd); });
    ApplyCursor(top.window.get());
    m_tops.emplace(state.hwnd, std::move(top));
    return true;
}

void GtkBackend::UpdateTopLevel(const TopLevelState& state, uint32_t changes) {
    auto it = m_tops.find(state.hwnd);
    if (it == m_tops.end())
        return;
    TopLevelWindow* window = it->second.window.get();
    if (state.owner != window->State().owner)
        window->SetOwner(FindTopLevel(state.owner));
    window->Update(state, changes);
    ApplyCursor(window);
    UpdateWebBackground();
    if (changes & (kChangeRect | kChangeVisible | kChangeMinimized))
        BeneathChanged(state.hwnd);
}

void GtkBackend::PaintBeneath(HWND hwnd, cairo_t* cr, const CRect& area) {
    for (HWND below : m_order) {
        if (below == hwnd)
            return;
        TopLevelWindow* window = FindTopLevel(below);
        CRect overlap;
        if (!window || !window->State().visible ||
            !overlap.IntersectRect(window->State().rect, area))
            continue;
        cairo_save(cr);
        cairo_translate(cr, window->State().rect.left - area.left,
                        window->State().rect.top - area.top);
        window->DrawInto(cr);
        cairo_restore(cr);
    }
}

void GtkBackend::BeneathChanged(HWND hwnd) {
    TopLevelWindow* changed = FindTopLevel(hwnd);
    if (!changed)
        return;
    bool above = false;
    for (HWND h : m_order) {
        above = above || h == hwnd;
        TopLevelWindow* window = h == hwnd ? nullptr : FindTopLevel(h);
        CRect overlap;
        if (above && window && window->BlendsItself() && window->State().visible &&
            overlap.IntersectRect(window->State().rect, changed->State().rect))
            window->Invalidate();
    }
}

void GtkBackend::UpdateWebBackground() {
    bool shown = false;
    for (const auto& [view, hwnd] : m_views)
        if (TopLevelWindow* window = FindTopLevel(hwnd))
            shown = shown || (window->State().visible && !window->State().minimized);
    m_viewShownOnce = m_viewShownOnce || shown;
    if (!m_viewShownOnce)
        return;
    const bool wasBackground = WebSession::Background();
    WebSession::SetBackground(!shown);
    if (!wasBackground && !shown)
        ScheduleTrim();
}

void GtkBackend::ScheduleTrim() {
    if (!m_trimSource)
        m_trimSource = g_timeout_add(kTrimDelayMs, &GtkBackend::TrimDue, this);
}

int GtkBackend::TrimDue(void* data) {
    auto* self = static_cast<GtkBackend*>(data);
    self->m_trimSource = 0;
    if (!WebSession::Background())
        return G_SOURCE_REMOVE;
    // Nothing paints the skins until a window shows again, and then each picture is read
    // once more. What the hidden windows gave back (their renderings, the view's buffers)
    // sits freed in the heap: handed back to the system, it is the client's again only
    // when it is needed.
    ReleaseSkinPictures();
    malloc_trim(0);
    // Light (every page went with its context): the code and constants of the web engine's
    // and the toolkit's drawing side are not used until a window shows again, and come back
    // from the page cache then.
    if (self->m_viewShownOnce && !WebSession::IsOpen())
        platform::ReleaseCleanFilePages();
    return G_SOURCE_REMOVE;
}

void GtkBackend::PostAfterNextFrame(HWND topLevel, HWND target, UINT message, WPARAM wParam,
                                    LPARAM lParam) {
    TopLevelWindow* window = FindTopLevel(topLevel);
    GtkWidget* widget = window ? GTK_WIDGET(window->Window()) : nullptr;
    GdkFrameClock* clock =
        widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (!clock) {
        // Not on screen: there is no frame to wait for.
        PostMessage(target, message, wParam, lParam);
        return;
    }
    auto* post =
        new FramePost{target, message, wParam, lParam, GDK_FRAME_CLOCK(g_object_ref(clock))};
    post->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(FramePost::Painted), post);
    post->timeout = g_timeout_add(kFrameWaitMs, &FramePost::TimedOut, post);
    // Asks for a paint even if nothing has changed, so that "after-paint" comes and the timeout
    // stays a fallback.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

void GtkBackend::DestroyTopLevel(HWND hwnd) {
    auto it = m_tops.find(hwnd);
    if (it == m_tops.end())
        return;
    // Views the model has not dropped yet leave the window before it goes.
    for (auto& [view, top] : m_views)
        if (top == hwnd)
            view->Attach(nullptr);
    for (auto& [other, entry] : m_tops)
        if (entry.window->State().owner == hwnd)
            entry.window->SetOwner(nullptr);
    // Erased last, since both loops above may touch the window; the recount after it then no
    // longer finds the handle.
    m_tops.erase(it);
    UpdateWebBackground();
}

void GtkBackend::RestackTopLevels(const std::vector<HWND>& bottomToTop) {
    m_order = bottomToTop;
    for (auto& [hwnd, top] : m_tops)
        if (top.window->BlendsItself())
            top.window->Invalidate();  // what lies beneath may be another window now
    GdkWindow* below = nullptr;
    for (HWND h : bottomToTop) {
        TopLevelWindow* window = FindTopLevel(h);
        if (!window)
            continue;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->Window()));
        if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window->Window())))
            continue;
        if (below)
            gdk_window_restack(gdk, below, TRUE);
        below = gdk;
    }
}

void GtkBackend::InvalidateTopLevel(HWND hwnd, const CRect& area) {
    if (TopLevelWindow* window = FindTopLevel(hwnd))
        window->Invalidate(area);
}

void GtkBackend::ActivateTopLevel(HWND hwnd) {
    if (TopLevelWindow* window = FindTopLevel(hwnd))
        window->Present();
}

void GtkBackend::ControlsChanged(HWND topLevel) {
    if (TopLevelWindow* window = FindTopLevel(topLevel))
        window->ControlsChanged();
}

void GtkBackend::SystemMove(HWND hwnd, CPoint screenPt) {
    if (TopLevelWindow* window = FindTopLevel(hwnd))
        window->InteractiveMove(screenPt);
}

void GtkBackend::SetCursor(CursorShape shape) {
    if (shape == m_cursor)
        return;
    // Set before the loop, as ApplyCursor reads it; windows made later pick it up in
    // CreateTopLevel.
    m_cursor = shape;
    for (auto& [hwnd, top] : m_tops)
        ApplyCursor(top.window.get());
}

void GtkBackend::ApplyCursor(TopLevelWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window->Window());
    if (!gtk_widget_get_realized(widget))
        gtk_widget_realize(widget);
    GdkWindow* gdk = window->CanvasWindow();
    if (!gdk)
        return;
    GdkCursor* cursor = gdk_cursor_new_from_name(
        gtk_widget_get_display(widget), m_cursor == CursorShape::Hand ? "pointer" : "default");
    // The GDK window takes its own reference, so ours is dropped below. A null cursor, from a
    // theme without that name, falls back to the parent window's.
    gdk_window_set_cursor(gdk, cursor);
    if (cursor)
        g_object_unref(cursor);
}

ModalPump GtkBackend::Pump() {
    // The model's loop goes on under a menu or a message box, as the classic modal loops did.
    return [this] {
        host::PumpPending();
        WaitAndDispatch(host::NextTimerDue());
    };
}

UINT GtkBackend::TrackPopupMenu(HWND, const std::vector<MenuItem>& items, CPoint screenPt) {
    return RunPopupMenu(items, screenPt, Pump());
}

bool GtkBackend::TrayAdd(const TrayIconState& icon) {
    auto key = std::make_pair(icon.owner, icon.id);
    if (m_trays.count(key))
        return false;
    // Copied, because the callbacks run long after `icon`, a reference, has gone.
    const HWND owner = icon.owner;
    const UINT id = icon.id;
    auto tray = std::make_unique<TrayIcon>(
        [this, owner, id](UINT message, CPoint at) {
            // Noted before the event is passed on, so that a handler asking PointerPosition at
            // once gets the click's place.
            NoteTrayClick(at);
            host::TrayEvent(owner, id, message);
        },
        [owner, id](UINT command) { host::TrayCommand(owner, id, command); });
    tray->SetMenu(icon.menu);
    // An icon that cannot be shown is dropped here and not listed, so a later TrayAdd may try
    // again.
    if (!tray->Show(TrayImage(icon.iconResource), icon.tip))
        return false;
    m_trays.emplace(key, std::move(tray));
    return true;
}

bool GtkBackend::TrayModify(const TrayIconState& icon) {
    TrayIcon* tray = FindTray(icon.owner, icon.id);
    if (!tray)
        return false;
    tray->SetMenu(icon.menu);
    tray->Update(TrayImage(icon.iconResource), icon.tip);
    return true;
}

bool GtkBackend::TrayDelete(HWND owner, UINT id) {
    return m_trays.erase({owner, id}) > 0;
}

int GtkBackend::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                           UINT type) {
    TopLevelWindow* parent = FindTopLevel(owner);
    return RunMessageBox(parent ? parent->Window() : nullptr, text, caption, type, Pump());
}

void GtkBackend::ShowToolTip(HWND, const std::u16string& text, CPoint screenPt) {
    m_toolTip.Show(text, screenPt);
}

CSize GtkBackend::GetScreenSize() {
    return PrimaryScreenSize();
}

CRect GtkBackend::GetWorkArea() {
    const CRect area = PrimaryWorkArea();
    const CSize screen = PrimaryScreenSize();
    return area.IsRectEmpty() ? CRect(0, 0, screen.cx, screen.cy) : area;
}

std::vector<CRect> GtkBackend::OtherProgramsWindowsAbove() {
    return OtherProcessesWindowsAbove();
}

namespace {
bool RealPointer(CPoint& out) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    gdk_device_get_position(pointer, nullptr, &out.x, &out.y);
    return true;
}
}  // namespace

void GtkBackend::NoteTrayClick(CPoint at) {
    // Hosts that give no point send (0, 0); the pointer then tells where the click was.
    m_trayClicked = (at.x != 0 || at.y != 0) && RealPointer(m_pointerAtTrayClick);
    // Pairs the place the tray gave with where the pointer was read at that moment;
    // PointerPosition compares against the second and answers with the first.
    m_trayClick = at;
}

bool GtkBackend::PointerPosition(CPoint& out) {
    if (!RealPointer(out))
        return false;
    // With a click given as (1900, 5) while the pointer read (1890, 8), the answer is (1900, 5) as
    // long as the pointer rests there; anywhere else its real position is given.
    if (m_trayClicked && out == m_pointerAtTrayClick)
        out = m_trayClick;
    return true;
}

bool GtkBackend::StartProgram(const std::string& path, const std::vector<std::string>& args) {
    return StartProgramAt(path, args);
}

bool GtkBackend::OpenDocument(const std::string& path) {
    return OpenWithDesktop(path);
}

std::unique_ptr<WebView> GtkBackend::CreateWebView(HWND, HWND topLevel, WebViewEvents* events) {
    auto view = std::make_unique<HostedView>(this, topLevel, events);
    if (!view->Valid())
        return nullptr;
    // Just a listing by raw pointer: the caller owns the view, and its destructor takes the entry
    // out again.
    m_views[view.get()] = topLevel;
    if (TopLevelWindow* top = FindTopLevel(topLevel))
        view->Attach(top->Fixed());
    UpdateWebBackground();
    return view;
}

// Null for a handle without an entry. The pointer is borrowed from m_tops and good only until the
// entry is erased.
TopLevelWindow* GtkBackend::FindTopLevel(HWND hwnd) const {
    auto it = m_tops.find(hwnd);
    return it == m_tops.end() ? nullptr : it->second.window.get();
}

TrayIcon* GtkBackend::FindTray(HWND owner, UINT id) const {
    auto it = m_trays.find({owner, id});
    return it == m_trays.end() ? nullptr : it->second.get();
}

}  // namespace ui::gtk
