// One top-level window of the model presented as an X11 GtkWindow: undecorated unless it has a
// caption, at its exact screen rectangle, drawing the model's rendered pixels, shaped (output
// and input) by what the colour key cut away, translucent through the compositor when one runs
// and, when none does, by blending what lies beneath into its own pixels (Backdrop.h). Hosted
// web views sit in its GtkFixed above the drawing. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/core/Backend.h"
#include "ui/gtk/Backdrop.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkWindow GdkWindow;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_region cairo_region_t;

namespace ui::gtk {

// What the desktop reports about one window. Calls arrive through DeliverFromDesktop.
class TopLevelSink {
public:
    virtual ~TopLevelSink() = default;
    // The window's pixels (colour key already applied as alpha 0) within `area` (client
    // coordinates, inside the window): an image of the area's size. False when there are none.
    virtual bool Render(Image& out, const CRect& area) = 0;
    virtual void Mouse(UINT message, CPoint clientPt, UINT keyFlags) = 0;
    virtual void MouseLeft() = 0;
    virtual void Key(UINT message, UINT vk) = 0;
    virtual void Moved(CPoint topLeft) = 0;
    virtual void CloseRequested() = 0;
    virtual void MinimizedByDesktop(bool minimized) = 0;
    virtual void Activated() = 0;
};

class TopLevelWindow {
public:
    TopLevelWindow(TopLevelSink* sink, const TopLevelState& state);
    ~TopLevelWindow();
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;

    void Update(const TopLevelState& state, uint32_t changes);
    // The pixels changed (all of them, or within `area`): render again, and shape again, soon
    // (before the next draw, and also when nothing of the window is on screen to be drawn).
    void Invalidate();
    void Invalidate(const CRect& area);
    // Renders now and applies the shape (also done before the window is first shown).
    void RenderNow();
    void SetOwner(TopLevelWindow* owner);
    // The model's controls changed: screen readers are told soon (AnnounceControlChanges).
    void ControlsChanged();
    // Where the window finds what lies beneath it when it blends itself, and whom it tells
    // after each of its frames, so that windows blending it in follow what it shows.
    void SetNeighbours(BackdropPainter beneath, std::function<void()> framed);
    // Translucent on a screen without a compositor: it blends what lies beneath itself.
    bool BlendsItself() const;
    // Draws the window as it shows (its pixels and hosted views, within its shape) into `cr`
    // at the context's origin. Nothing when it is not on screen.
    void DrawInto(cairo_t* cr);
    void Present();
    // The desktop's interactive move, started with the left button held at `screenPt`:
    // returns when the button is released (or after `safetyMs`), having reported the new
    // place to the sink. Returns at once when the button is no longer held.
    void InteractiveMove(CPoint screenPt, int safetyMs = 60000);

    GtkWindow* Window() const;
    GtkWidget* Fixed() const { return m_fixed; }
    const TopLevelState& State() const { return m_state; }
    uint32_t LastPressTime() const { return m_lastPressTime; }
    // A press elsewhere in the window (a hosted page): the time a move it starts needs.
    void NotePress(uint32_t time) { m_lastPressTime = time; }
    // The X window that draws the model's pixels (where the cursor shape is set).
    GdkWindow* CanvasWindow() const;
    // The on-screen top-left of the window (of its frame when it has one).
    CPoint ScreenTopLeft() const;
    // Whether the last rendering is kept (only while the window is shown: a hidden window
    // gives it back and is rendered whole before it shows again).
    bool HoldsRendering() const { return m_pixels != nullptr; }

private:
    struct Signals;
    friend struct Signals;

    void ApplyGeometry();
    void ApplyVisibility();
    void ReleaseRendering();
    void ApplyFlags();
    // The model's accessible description on the window's accessible object.
    void ApplyDescription();
    // A compositor started or stopped: translucency changes hands.
    void CompositingChanged();
    // The window has a frame clock now: its frames are reported.
    void WatchFrames();
    // `image` of `area` blended over what lies beneath the area.
    void BlendBackdrop(Image& image, const CRect& area);
    void ScheduleRefresh();
    // (Re)arms the wait after which a report that differs from the asked place is believed.
    void ScheduleSettle();
    // Takes the window's place on the screen as the model's, telling the sink when it moved.
    void BelieveScreenPlace();
    void Refresh();
    // Renders what changed since the last rendering; the area rendered (empty: nothing).
    CRect RenderChanged();
    // The shape from the last rendering with the hosted views added; applied when it changed.
    void UpdateShape();
    void Deliver(std::function<void(TopLevelSink*)> event);

    TopLevelSink* m_sink;
    TopLevelState m_state;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    GtkWidget* m_canvas = nullptr;
    cairo_surface_t* m_pixels = nullptr;  // the last rendering, opaque RGB
    CRect m_changed;                      // what changed since (client coordinates)
    cairo_region_t* m_shape = nullptr;    // as applied; null: not shaped
    // What the colour key left of the last rendering; null: not keyed, or nothing painted yet.
    cairo_region_t* m_keyShape = nullptr;
    bool m_painted = false;  // a keyed rendering has shown a pixel
    bool m_dirty = true;
    bool m_described = false;  // a description was given to the window's accessible
    bool m_shapeDirty = false;
    unsigned m_refreshSource = 0;   // the idle source of Refresh, or 0
    unsigned m_settleSource = 0;    // the timeout source of ScheduleSettle, or 0
    int m_staleReports = 0;         // reports seen while m_moveInFlight
    bool m_moveInFlight = false;    // our own move has not come back from the server yet
    bool m_inputSuspended = false;  // the desktop's move loop owns the pointer
    uint32_t m_lastPressTime = 0;
    bool m_composited = false;  // a compositor blends the screen's windows
    BackdropPainter m_beneath;
    std::function<void()> m_framed;         // told after each frame
    GdkFrameClock* m_frameClock = nullptr;  // referenced while its frames are watched
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ui::gtk
