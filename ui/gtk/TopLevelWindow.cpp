#include "ui/gtk/TopLevelWindow.h"

#include <gtk/gtk.h>

#include "base/text/Utf.h"
#include "ui/core/Dc.h"
#include "ui/gtk/Accessible.h"
#include "ui/gtk/ColorKeyShape.h"
#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/ManagerFrame.h"

namespace ui::gtk {
namespace {

// Position reports that may still describe an earlier place after the window was moved.
constexpr int kStaleReports = 4;
// How long the reports must have been quiet before the last one is believed: a manager that put
// the window elsewhere than asked (below a panel's strut) reports that place once or twice only.
constexpr guint kSettleMs = 150;

UINT KeyFlags(guint state) {
    UINT flags = 0;
    if (state & GDK_BUTTON1_MASK)
        flags |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK)
        flags |= MK_RBUTTON;
    if (state & GDK_SHIFT_MASK)
        flags |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK)
        flags |= MK_CONTROL;
    return flags;
}

UINT ButtonFlag(guint button) {
    return button == 1 ? MK_LBUTTON : button == 3 ? MK_RBUTTON : 0;
}

// The virtual key of a key press, or 0 for keys the framework does not know.
UINT VirtualKey(guint keyval) {
    switch (keyval) {
        case GDK_KEY_BackSpace:
            return VK_BACK;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
            return VK_TAB;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return VK_RETURN;
        case GDK_KEY_Escape:
            return VK_ESCAPE;
        case GDK_KEY_space:
            return VK_SPACE;
        case GDK_KEY_F4:
            return VK_F4;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R:
            return VK_SHIFT;
        default:
            break;
    }
    guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9'))
        return upper;
    return 0;
}

bool FocusInWebView(GtkWindow* window) {
    GtkWidget* focus = gtk_window_get_focus(window);
    return focus && !GTK_IS_DRAWING_AREA(focus);
}

}  // namespace

struct TopLevelWindow::Signals {
    static gboolean Draw(GtkWidget*, cairo_t* cr, TopLevelWindow* self) {
        if (self->m_dirty)
            self->RenderNow();
        if (self->m_pixels) {
            cairo_set_source_surface(cr, self->m_pixels, 0, 0);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
        }
        return TRUE;
    }

    static gboolean Button(GtkWidget*, GdkEventButton* event, TopLevelWindow* self) {
        if (self->m_inputSuspended || !self->m_state.enabled)
            return TRUE;
        UINT message = 0;
        UINT flags = KeyFlags(event->state);
        if (event->type == GDK_BUTTON_PRESS) {
            self->m_lastPressTime = event->time;
            flags |= ButtonFlag(event->button);
            message = event->button == 1   ? WM_LBUTTONDOWN
                      : event->button == 3 ? WM_RBUTTONDOWN
                      : event->button == 2 ? WM_MBUTTONDOWN
                                           : 0;
        } else if (event->type == GDK_2BUTTON_PRESS) {
            flags |= ButtonFlag(event->button);
            message = event->button == 1   ? WM_LBUTTONDBLCLK
                      : event->button == 3 ? WM_RBUTTONDBLCLK
                                           : 0;
        } else if (event->type == GDK_BUTTON_RELEASE) {
            flags &= ~ButtonFlag(event->button);
            message = event->button == 1   ? WM_LBUTTONUP
                      : event->button == 3 ? WM_RBUTTONUP
                      : event->button == 2 ? WM_MBUTTONUP
                                           : 0;
        }
        if (message) {
            CPoint pt(static_cast<int>(event->x), static_cast<int>(event->y));
            self->Deliver([message, pt, flags](TopLevelSink* s) { s->Mouse(message, pt, flags); });
        }
        return TRUE;
    }

    static gboolean Motion(GtkWidget*, GdkEventMotion* event, TopLevelWindow* self) {
        if (self->m_inputSuspended || !self->m_state.enabled)
            return TRUE;
        CPoint pt(static_cast<int>(event->x), static_cast<int>(event->y));
        UINT flags = KeyFlags(event->state);
        self->Deliver([pt, flags](TopLevelSink* s) { s->Mouse(WM_MOUSEMOVE, pt, flags); });
        return TRUE;
    }

    static gboolean Leave(GtkWidget*, GdkEventCrossing* event, TopLevelWindow* self) {
        // Entering a hosted web view is not leaving the window.
        if (event->detail == GDK_NOTIFY_INFERIOR || self->m_inputSuspended)
            return FALSE;
        self->Deliver([](TopLevelSink* s) { s->MouseLeft(); });
        return FALSE;
    }

    static gboolean KeyEvent(GtkWidget*, GdkEventKey* event, TopLevelWindow* self) {
        if (FocusInWebView(GTK_WINDOW(self->m_window)))
            return FALSE;
        if (!self->m_state.enabled)
            return TRUE;
        bool down = event->type == GDK_KEY_PRESS;
        if (UINT vk = VirtualKey(event->keyval))
            self->Deliver(
                [down, vk](TopLevelSink* s) { s->Key(down ? WM_KEYDOWN : WM_KEYUP, vk); });
        gunichar ch = gdk_keyval_to_unicode(event->keyval);
        if (down && ch >= 0x20 && ch < 0xFFFF)
            self->Deliver([ch](TopLevelSink* s) { s->Key(WM_CHAR, ch); });
        return TRUE;
    }

    static gboolean Configure(GtkWidget*, GdkEventConfigure* event, TopLevelWindow* self) {
        if (self->m_inputSuspended)
            return FALSE;  // the move reports where it ended
        // Read before the parent is asked, so a frame that came in between is still seen.
        CPoint at = self->ScreenTopLeft();
        if (!event->send_event && InManagerFrame(self->m_window))
            return FALSE;  // the manager's own report of the place follows
        if (self->m_moveInFlight) {
            // Our own move on its way back; what the desktop reports before it is stale. A
            // desktop that put the window elsewhere is believed after a few reports.
            if (at == self->m_state.rect.TopLeft() || ++self->m_staleReports > kStaleReports) {
                self->m_moveInFlight = false;
            } else {
                self->ScheduleSettle();
                return FALSE;
            }
        }
        if (at != self->m_state.rect.TopLeft()) {
            self->m_state.rect.MoveToXY(at.x, at.y);
            self->Deliver([at](TopLevelSink* s) { s->Moved(at); });
        }
        return FALSE;
    }

    static gboolean Delete(GtkWidget*, GdkEvent*, TopLevelWindow* self) {
        self->Deliver([](TopLevelSink* s) { s->CloseRequested(); });
        return TRUE;  // the model decides whether the window goes
    }

    static gboolean WindowState(GtkWidget*, GdkEventWindowState* event, TopLevelWindow* self) {
        if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
            return FALSE;
        bool iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (iconic != self->m_state.minimized) {
            self->m_state.minimized = iconic;
            self->Deliver([iconic](TopLevelSink* s) { s->MinimizedByDesktop(iconic); });
        }
        return FALSE;
    }

    static gboolean FocusIn(GtkWidget*, GdkEventFocus*, TopLevelWindow* self) {
        self->Deliver([](TopLevelSink* s) { s->Activated(); });
        return FALSE;
    }

    // A hosted view came, went, moved, was resized, shown or hidden: the shape must follow.
    static void ChildAdded(GtkContainer*, GtkWidget*, TopLevelWindow* self) {
        self->m_shapeDirty = true;
        self->ScheduleRefresh();
    }
    static void Allocated(GtkWidget*, GdkRectangle*, TopLevelWindow* self) {
        self->m_shapeDirty = true;
        self->ScheduleRefresh();
    }

    static void CompositedChanged(GdkScreen*, TopLevelWindow* self) { self->CompositingChanged(); }
    static void Realized(GtkWidget*, TopLevelWindow* self) { self->WatchFrames(); }
    static void AfterPaint(GdkFrameClock*, TopLevelWindow* self) {
        if (self->m_framed)
            self->m_framed();
    }

    static gboolean SettleDue(gpointer data) {
        auto* self = static_cast<TopLevelWindow*>(data);
        self->m_settleSource = 0;
        if (!self->m_moveInFlight || self->m_inputSuspended)
            return G_SOURCE_REMOVE;
        // No report for a while: where the window is now is where the manager left it.
        self->m_moveInFlight = false;
        self->BelieveScreenPlace();
        return G_SOURCE_REMOVE;
    }

    static gboolean RefreshDue(gpointer data) {
        auto* self = static_cast<TopLevelWindow*>(data);
        self->m_refreshSource = 0;
        self->Refresh();
        return G_SOURCE_REMOVE;
    }
};

TopLevelWindow::TopLevelWindow(TopLevelSink* sink, const TopLevelState& state)
    : m_sink(sink), m_state(state) {
    // References of our own: a window destroyed behind our back must not free what we use.
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_window);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_NONE);
    m_fixed = gtk_fixed_new();
    g_object_ref(m_fixed);
    m_canvas = NewAccessibleCanvas(m_state.hwnd);
    g_object_ref(m_canvas);
    gtk_widget_set_can_focus(m_canvas, TRUE);
    gtk_widget_add_events(m_canvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                        GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_fixed_put(GTK_FIXED(m_fixed), m_canvas, 0, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
    gtk_widget_show(m_canvas);
    gtk_widget_show(m_fixed);

    g_signal_connect(m_canvas, "draw", G_CALLBACK(Signals::Draw), this);
    g_signal_connect(m_canvas, "button-press-event", G_CALLBACK(Signals::Button), this);
    g_signal_connect(m_canvas, "button-release-event", G_CALLBACK(Signals::Button), this);
    g_signal_connect(m_canvas, "motion-notify-event", G_CALLBACK(Signals::Motion), this);
    g_signal_connect(m_canvas, "leave-notify-event", G_CALLBACK(Signals::Leave), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(Signals::KeyEvent), this);
    g_signal_connect(m_window, "key-release-event", G_CALLBACK(Signals::KeyEvent), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(Signals::Configure), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(Signals::Delete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(Signals::WindowState), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(Signals::FocusIn), this);
    g_signal_connect(m_fixed, "add", G_CALLBACK(Signals::ChildAdded), this);
    g_signal_connect(m_fixed, "remove", G_CALLBACK(Signals::ChildAdded), this);
    g_signal_connect_after(m_fixed, "size-allocate", G_CALLBACK(Signals::Allocated), this);
    g_signal_connect_after(m_window, "realize", G_CALLBACK(Signals::Realized), this);
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    m_composited = gdk_screen_is_composited(screen);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(Signals::CompositedChanged), this);

    ApplyFlags();
    ApplyGeometry();
    gtk_window_set_title(GTK_WINDOW(m_window), Utf16ToUtf8(m_state.text).c_str());
    ApplyDescription();
    ApplyVisibility();
}

TopLevelWindow::~TopLevelWindow() {
    m_alive.reset();
    if (m_refreshSource)
        g_source_remove(m_refreshSource);
    if (m_settleSource)
        g_source_remove(m_settleSource);
    g_signal_handlers_disconnect_by_data(m_canvas, this);
    g_signal_handlers_disconnect_by_data(m_fixed, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(m_window), this);
    if (m_frameClock) {
        g_signal_handlers_disconnect_by_data(m_frameClock, this);
        g_object_unref(m_frameClock);
    }
    // Hosted views outlive the window in the model's order of destruction: hand them back
    // undestroyed (their owners hold references).
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_fixed));
    for (GList* l = children; l; l = l->next)
        if (l->data != m_canvas)
            gtk_container_remove(GTK_CONTAINER(m_fixed), GTK_WIDGET(l->data));
    g_list_free(children);
    gtk_widget_destroy(m_window);
    g_object_unref(m_canvas);
    g_object_unref(m_fixed);
    g_object_unref(m_window);
    if (m_pixels)
        cairo_surface_destroy(m_pixels);
    if (m_shape)
        cairo_region_destroy(m_shape);
    if (m_keyShape)
        cairo_region_destroy(m_keyShape);
}

GtkWindow* TopLevelWindow::Window() const {
    return GTK_WINDOW(m_window);
}

GdkWindow* TopLevelWindow::CanvasWindow() const {
    if (!gtk_widget_get_realized(m_canvas))
        gtk_widget_realize(m_canvas);
    return gtk_widget_get_window(m_canvas);
}

CPoint TopLevelWindow::ScreenTopLeft() const {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    return {x, y};
}

void TopLevelWindow::Deliver(std::function<void(TopLevelSink*)> event) {
    std::weak_ptr<bool> alive = m_alive;
    TopLevelSink* sink = m_sink;
    DeliverFromDesktop([alive, sink, event = std::move(event)] {
        if (!alive.expired())
            event(sink);
    });
}

void TopLevelWindow::Update(const TopLevelState& state, uint32_t changes) {
    const bool wasVisible = m_state.visible && !m_state.minimized;
    m_state = state;
    if (changes & (kChangeStyle | kChangeTopmost | kChangeLayered))
        ApplyFlags();
    if (changes & kChangeRect)
        ApplyGeometry();
    if (changes & kChangeText) {
        gtk_window_set_title(GTK_WINDOW(m_window), Utf16ToUtf8(m_state.text).c_str());
        ApplyDescription();
    }
    if (changes & kChangeEnabled)
        gtk_widget_set_sensitive(m_fixed, m_state.enabled);
    if (changes & kChangeLayered)
        Invalidate();
    if ((changes & (kChangeVisible | kChangeMinimized)) ||
        wasVisible != (m_state.visible && !m_state.minimized))
        ApplyVisibility();
}

void TopLevelWindow::ApplyFlags() {
    GtkWindow* w = GTK_WINDOW(m_window);
    const bool caption = (m_state.style & WS_CAPTION) == WS_CAPTION;
    gtk_window_set_decorated(w, caption);
    // A framed window without a sizing frame (a dialog box) is offered no resize or maximise.
    gtk_window_set_resizable(w, !caption || (m_state.style & WS_THICKFRAME) != 0);
    const bool tool = (m_state.exStyle & WS_EX_TOOLWINDOW) != 0;
    const bool noTaskbarEntry = tool || (m_state.owner != 0 && !m_state.appWindow);
    gtk_window_set_skip_taskbar_hint(w, noTaskbarEntry);
    gtk_window_set_skip_pager_hint(w, noTaskbarEntry);
    if (!gtk_widget_get_realized(m_window))
        gtk_window_set_type_hint(w,
                                 tool ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_keep_above(w, m_state.topmost);
    double opacity = 1.0;
    if (m_state.layered && (m_state.layeredFlags & LWA_ALPHA))
        opacity = m_state.alpha / 255.0;
    // Without a compositor this changes nothing on screen: the window blends itself then.
    gtk_widget_set_opacity(m_window, opacity);
}

void TopLevelWindow::CompositingChanged() {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(m_window));
    if (composited == m_composited)
        return;
    const bool blended = BlendsItself();
    m_composited = composited;
    if (blended != BlendsItself())
        Invalidate();  // its own colour again, or blended with what lies beneath
}

void TopLevelWindow::WatchFrames() {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(m_window);
    if (!clock || clock == m_frameClock)
        return;
    if (m_frameClock) {
        g_signal_handlers_disconnect_by_data(m_frameClock, this);
        g_object_unref(m_frameClock);
    }
    m_frameClock = GDK_FRAME_CLOCK(g_object_ref(clock));
    g_signal_connect(m_frameClock, "after-paint", G_CALLBACK(Signals::AfterPaint), this);
}

void TopLevelWindow::SetNeighbours(BackdropPainter beneath, std::function<void()> framed) {
    m_beneath = std::move(beneath);
    m_framed = std::move(framed);
}

bool TopLevelWindow::BlendsItself() const {
    return ui::gtk::BlendsItself(m_state, m_composited);
}

void TopLevelWindow::DrawInto(cairo_t* cr) {
    if (!gtk_widget_get_mapped(m_window) || m_state.minimized)
        return;
    cairo_save(cr);
    if (m_shape) {
        gdk_cairo_region(cr, m_shape);
        cairo_clip(cr);
    }
    gtk_widget_draw(m_window, cr);
    cairo_restore(cr);
}

void TopLevelWindow::BlendBackdrop(Image& image, const CRect& area) {
    CRect onScreen = area;
    onScreen.OffsetRect(m_state.rect.left, m_state.rect.top);
    cairo_surface_t* beneath = RenderBackdrop(onScreen, m_beneath, image.scale);
    BlendOver(image, beneath);
    if (beneath)
        cairo_surface_destroy(beneath);
}

void TopLevelWindow::ApplyGeometry() {
    const CRect& r = m_state.rect;
    int width = std::max(1, r.Width()), height = std::max(1, r.Height());
    gtk_widget_set_size_request(m_canvas, width, height);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    if (ScreenTopLeft() != r.TopLeft() || !gtk_widget_get_mapped(m_window)) {
        // Shown but not mapped yet counts too: the manager may still report the earlier place.
        m_moveInFlight = gtk_widget_get_visible(m_window);
        m_staleReports = 0;
        gtk_window_move(GTK_WINDOW(m_window), r.left, r.top);
    }
    Invalidate();
}

void TopLevelWindow::ApplyVisibility() {
    if (m_state.visible) {
        if (!gtk_widget_get_visible(m_window)) {
            // Shaped before it is mapped, so the keyed pixels never flash on screen.
            gtk_widget_realize(m_window);
            RenderNow();
            gtk_window_move(GTK_WINDOW(m_window), m_state.rect.left, m_state.rect.top);
            m_moveInFlight = true;  // the manager may report other places before it maps us
            m_staleReports = 0;
            gtk_widget_show(m_window);
        }
        if (m_state.minimized)
            gtk_window_iconify(GTK_WINDOW(m_window));
        else
            gtk_window_deiconify(GTK_WINDOW(m_window));
    } else {
        gtk_widget_hide(m_window);
        ReleaseRendering();
    }
}

void TopLevelWindow::ReleaseRendering() {
    if (m_pixels)
        cairo_surface_destroy(m_pixels);
    m_pixels = nullptr;
    m_dirty = true;
}

void TopLevelWindow::Invalidate() {
    Invalidate(CRect(0, 0, std::max(1, m_state.rect.Width()), std::max(1, m_state.rect.Height())));
}

void TopLevelWindow::Invalidate(const CRect& area) {
    if (area.IsRectEmpty())
        return;
    m_dirty = true;
    m_changed.UnionRect(m_changed, area);
    gtk_widget_queue_draw_area(m_canvas, area.left, area.top, area.Width(), area.Height());
    // Not left to the draw alone: a window whose shape leaves nothing on screen is never
    // exposed, so it would never be drawn, rendered or shaped again.
    ScheduleRefresh();
}

void TopLevelWindow::ScheduleSettle() {
    if (m_settleSource)
        g_source_remove(m_settleSource);
    m_settleSource = g_timeout_add(kSettleMs, Signals::SettleDue, this);
}

void TopLevelWindow::BelieveScreenPlace() {
    const CPoint at = ScreenTopLeft();
    if (at != m_state.rect.TopLeft()) {
        m_state.rect.MoveToXY(at.x, at.y);
        Deliver([at](TopLevelSink* s) { s->Moved(at); });
    }
}

void TopLevelWindow::ScheduleRefresh() {
    if (m_refreshSource)
        return;
    // Before the frame's layout and drawing, so the draw already finds the new shape.
    m_refreshSource = g_idle_add_full(GDK_PRIORITY_REDRAW - 10, Signals::RefreshDue, this, nullptr);
}

void TopLevelWindow::Refresh() {
    if (!m_state.visible || m_state.minimized)
        return;  // rendered again before it is shown
    if (m_dirty) {
        const CRect rendered = RenderChanged();
        if (!rendered.IsRectEmpty())
            gtk_widget_queue_draw_area(m_canvas, rendered.left, rendered.top, rendered.Width(),
                                       rendered.Height());
    } else if (m_shapeDirty) {
        UpdateShape();
    }
}

void TopLevelWindow::RenderNow() {
    RenderChanged();
}

CRect TopLevelWindow::RenderChanged() {
    m_dirty = false;
    const bool keyed = m_state.layered && (m_state.layeredFlags & LWA_COLORKEY);
    const CRect full(0, 0, m_state.rect.Width(), m_state.rect.Height());
    // The pixels are the screen's: `scale` of them per logical pixel each way.
    const int scale = PixelScale();
    // What the last rendering left stands, unless there is none to build on: no pixels of this
    // size yet, or a key shape still to be found from the whole window.
    const bool whole =
        !m_pixels || cairo_image_surface_get_width(m_pixels) != full.Width() * scale ||
        cairo_image_surface_get_height(m_pixels) != full.Height() * scale || (keyed && !m_keyShape);
    CRect area = whole ? full : m_changed;
    m_changed = CRect();
    if (!area.IntersectRect(area, full))
        return CRect();
    Image image;
    if (!m_sink->Render(image, area) || image.scale != scale ||
        image.width != area.Width() * scale || image.height != area.Height() * scale) {
        m_changed = area;  // still to be rendered when it next can be
        return CRect();
    }
    if (BlendsItself())
        BlendBackdrop(image, area);
    if (whole) {
        if (m_pixels)
            cairo_surface_destroy(m_pixels);
        m_pixels = cairo_image_surface_create(CAIRO_FORMAT_RGB24, full.Width() * scale,
                                              full.Height() * scale);
        cairo_surface_set_device_scale(m_pixels, scale, scale);
    }
    cairo_surface_flush(m_pixels);
    unsigned char* data = cairo_image_surface_get_data(m_pixels);
    const int stride = cairo_image_surface_get_stride(m_pixels);
    // Opaque colour: keyed pixels are cut by the shape, translucency is the compositor's (or
    // was blended in above).
    for (int y = 0; y < image.height; ++y) {
        auto* row =
            reinterpret_cast<uint32_t*>(data + static_cast<size_t>(area.top * scale + y) * stride) +
            area.left * scale;
        const uint32_t* src = image.pixels.data() + static_cast<size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x)
            row[x] = src[x] & 0xFFFFFF;
    }
    cairo_surface_mark_dirty_rectangle(m_pixels, area.left * scale, area.top * scale, image.width,
                                       image.height);

    cairo_region_t* shown = keyed ? RegionOfShownPixels(image) : nullptr;
    if (shown)
        cairo_region_translate(shown, area.left, area.top);
    if (!keyed) {
        if (m_keyShape)
            cairo_region_destroy(m_keyShape);
        m_keyShape = nullptr;
    } else if (!whole) {
        // The shape outside the area stands; inside it, it is what the area shows now.
        cairo_rectangle_int_t part{area.left, area.top, area.Width(), area.Height()};
        cairo_region_subtract_rectangle(m_keyShape, &part);
        cairo_region_union(m_keyShape, shown);
        cairo_region_destroy(shown);
    } else {
        if (m_keyShape)
            cairo_region_destroy(m_keyShape);
        m_keyShape = nullptr;
        // Nothing shown at all before anything was ever shown: the model has not painted yet
        // (an unpainted window is transparent, as keyed pixels are). It keeps its whole
        // rectangle until then; an empty shape now would keep it off the screen for good.
        if (!m_painted && cairo_region_is_empty(shown)) {
            cairo_region_destroy(shown);
        } else {
            m_painted = true;
            m_keyShape = shown;
        }
    }
    // Applied only when it differs from the shape on screen.
    UpdateShape();
    return area;
}

void TopLevelWindow::UpdateShape() {
    m_shapeDirty = false;
    cairo_region_t* shape = m_keyShape ? cairo_region_copy(m_keyShape) : nullptr;
    if (shape) {
        // A hosted web view shows its page wherever it is, whatever was painted below it.
        GList* children = gtk_container_get_children(GTK_CONTAINER(m_fixed));
        for (GList* l = children; l; l = l->next) {
            GtkWidget* child = GTK_WIDGET(l->data);
            if (child == m_canvas || !gtk_widget_get_visible(child))
                continue;
            int x = 0, y = 0, w = 0, h = 0;
            gtk_container_child_get(GTK_CONTAINER(m_fixed), child, "x", &x, "y", &y, nullptr);
            gtk_widget_get_size_request(child, &w, &h);
            cairo_rectangle_int_t rect{x, y, w, h};
            if (w > 0 && h > 0)
                cairo_region_union_rectangle(shape, &rect);
        }
        g_list_free(children);
    }
    const bool same =
        (!shape && !m_shape) || (shape && m_shape && cairo_region_equal(shape, m_shape));
    if (same) {
        if (shape)
            cairo_region_destroy(shape);
        return;
    }
    if (m_shape)
        cairo_region_destroy(m_shape);
    m_shape = shape;
    gtk_widget_shape_combine_region(m_window, m_shape);
    gtk_widget_input_shape_combine_region(m_window, m_shape);
}

void TopLevelWindow::InteractiveMove(CPoint screenPt, int safetyMs) {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(m_window));
    // The server knows the button state even while the window manager holds the pointer.
    auto held = [&] {
        GdkModifierType mask = GdkModifierType(0);
        gdk_device_get_state(pointer, root, nullptr, &mask);
        return (mask & GDK_BUTTON1_MASK) != 0;
    };
    if (gtk_widget_get_mapped(m_window) && held()) {
        m_moveInFlight = false;
        m_inputSuspended = true;
        gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, screenPt.x, screenPt.y,
                                   m_lastPressTime ? m_lastPressTime : GDK_CURRENT_TIME);
        BlockingWait([&] { return !held(); }, safetyMs);
        m_inputSuspended = false;
    }
    CPoint at = ScreenTopLeft();
    if (at != m_state.rect.TopLeft()) {
        m_state.rect.MoveToXY(at.x, at.y);
        m_sink->Moved(at);
    }
}

void TopLevelWindow::SetOwner(TopLevelWindow* owner) {
    gtk_window_set_transient_for(GTK_WINDOW(m_window), owner ? owner->Window() : nullptr);
}

void TopLevelWindow::ApplyDescription() {
    // Made only for a window that has one to give: the accessible is otherwise made on demand.
    if (m_state.description.empty() && !m_described)
        return;
    m_described = true;
    atk_object_set_description(gtk_widget_get_accessible(m_window),
                               Utf16ToUtf8(m_state.description).c_str());
}

void TopLevelWindow::ControlsChanged() {
    AnnounceControlChanges(m_canvas);
}

void TopLevelWindow::Present() {
    if (gtk_widget_get_visible(m_window))
        gtk_window_present_with_time(GTK_WINDOW(m_window),
                                     m_lastPressTime ? m_lastPressTime : GDK_CURRENT_TIME);
}

}  // namespace ui::gtk
