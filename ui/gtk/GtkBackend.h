// The GTK 3 / X11 / WebKitGTK presentation of the window framework: top-level windows as
// GtkWindows, the event wait on the GLib main loop, the tray (StatusNotifierItem or XEmbed),
// menus, message boxes, tool tips, cursors, program starts and the web views with their
// persistent cookies. Install it with ui::InstallBackend on the thread that made it; every
// method belongs to that thread except WakeUp.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/gtk/DesktopServices.h"
#include "ui/gtk/WebKitView.h"

typedef struct _cairo cairo_t;

namespace ui::gtk {

class TopLevelWindow;
class TrayIcon;

class GtkBackend final : public Backend {
public:
    // When the web context (and with it the network process) starts: at once, so that it
    // comes up beside the program's own start, or at the first page or cookie (a program that
    // may show no page).
    enum class WebStart { kAtOnce, kOnFirstUse };
    // Opens the display (null when there is none) and keeps the web views' cookies and cache
    // in `userDataFolder`.
    static std::unique_ptr<GtkBackend> Create(const std::string& userDataFolder,
                                              WebStart webStart = WebStart::kAtOnce);
    // A program's start: runs through X11 (XWayland on Wayland sessions, since windows are
    // placed and shaped through X11), makes the backend and installs it. Without a display it
    // says so on stderr, naming `program`, and returns null.
    static std::unique_ptr<GtkBackend> StartForProgram(const char* program,
                                                       const std::string& userDataFolder,
                                                       WebStart webStart = WebStart::kAtOnce);
    ~GtkBackend() override;

    int64_t NowMs() override;
    bool WaitAndDispatch(int64_t deadlineMs) override;
    void WakeUp() override;

    bool CreateTopLevel(const TopLevelState& state) override;
    void UpdateTopLevel(const TopLevelState& state, uint32_t changes) override;
    void DestroyTopLevel(HWND hwnd) override;
    void RestackTopLevels(const std::vector<HWND>& bottomToTop) override;
    void InvalidateTopLevel(HWND hwnd, const CRect& area) override;
    void ActivateTopLevel(HWND hwnd) override;
    void ControlsChanged(HWND topLevel) override;
    void SystemMove(HWND hwnd, CPoint screenPt) override;
    void SetCursor(CursorShape shape) override;

    UINT TrackPopupMenu(HWND owner, const std::vector<MenuItem>& items, CPoint screenPt) override;
    bool TrayAdd(const TrayIconState& icon) override;
    bool TrayModify(const TrayIconState& icon) override;
    bool TrayDelete(HWND owner, UINT id) override;
    int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   UINT type) override;
    void ShowToolTip(HWND tool, const std::u16string& text, CPoint screenPt) override;
    CSize GetScreenSize() override;
    CRect GetWorkArea() override;
    std::vector<CRect> OtherProgramsWindowsAbove() override;
    bool PointerPosition(CPoint& out) override;
    bool StartProgram(const std::string& path, const std::vector<std::string>& args) override;
    bool OpenDocument(const std::string& path) override;

    std::unique_ptr<WebView> CreateWebView(HWND control, HWND topLevel,
                                           WebViewEvents* events) override;
    CookieStore* GetCookieStore() override { return &m_cookies; }
    void PostAfterNextFrame(HWND topLevel, HWND target, UINT message, WPARAM wParam,
                            LPARAM lParam) override;

    // The presentation of a top-level window, or null.
    TopLevelWindow* FindTopLevel(HWND hwnd) const;
    TrayIcon* FindTray(HWND owner, UINT id) const;

private:
    class Sink;
    class HostedView;
    friend class HostedView;

    GtkBackend() = default;
    ModalPump Pump();
    void NoteTrayClick(CPoint at);
    void ApplyCursor(TopLevelWindow* window);
    // What lies beneath `hwnd` within the screen rectangle `area`: the windows below it in the
    // model's order, drawn into `cr` (origin at the area's top-left).
    void PaintBeneath(HWND hwnd, cairo_t* cr, const CRect& area);
    // `hwnd` showed something new (a frame, a move, a change of order or visibility): the
    // windows above it that blend it in render again.
    void BeneathChanged(HWND hwnd);
    // Tells the web session whether any window with a web view is on screen; once none is,
    // the heap the hidden windows freed goes back to the system soon after.
    void UpdateWebBackground();
    // Releases the skin pictures and returns the freed heap a little later, while no page
    // shows (the web processes let go of their side meanwhile).
    void ScheduleTrim();
    static int TrimDue(void* data);

    struct Top {
        std::unique_ptr<Sink> sink;
        std::unique_ptr<TopLevelWindow> window;
    };
    std::map<HWND, Top> m_tops;
    std::vector<HWND> m_order;  // the model's z-order of the top-level windows, bottom first
    std::map<HostedView*, HWND> m_views;  // each live view and its top-level window
    std::map<std::pair<HWND, UINT>, std::unique_ptr<TrayIcon>> m_trays;
    WebKitCookieStore m_cookies;
    ToolTip m_toolTip;
    CursorShape m_cursor = CursorShape::Arrow;
    // The last tray click's point as the host gave it, and where the pointer was then: while
    // the pointer rests there, the click's point is the pointer position.
    CPoint m_trayClick;
    CPoint m_pointerAtTrayClick;
    bool m_trayClicked = false;
    bool m_viewShownOnce = false;  // before the first window shows, nothing is "in the background"
    unsigned m_trimSource = 0;     // the pending return of freed heap, or 0
};

}  // namespace ui::gtk
