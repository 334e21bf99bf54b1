// The one interface between the window model and a presentation (GTK on X11, or the headless
// backend of the tests). The framework keeps the whole window model — handles, rectangles,
// visibility, z-order, timers, the message queue, painting into per-window surfaces — and asks
// the backend only to present top-level windows, run the platform's event wait, and provide the
// desktop services. The backend feeds input back through the functions in `ui::host` below.
//
// Threads: every call is made on the user-interface thread, except Backend::WakeUp, which any
// thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Types.h"
#include "ui/core/WebView.h"

namespace ui {

class CookieStore;
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ARGB pixels, not premultiplied, row by row from the top: 0xAARRGGBB. `scale` pixels stand for
// one logical pixel each way (2 for a picture of a window on a screen of double density).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    int scale = 1;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool Empty() const { return width <= 0 || height <= 0; }
};

// What a backend needs to present one top-level window; read it again after every change.
struct TopLevelState {
    HWND hwnd = 0;
    HWND owner = 0;          // the owner window (popups), or 0
    CRect rect;              // screen coordinates; the client area is the whole window
    bool visible = false;    // WS_VISIBLE
    bool minimized = false;  // iconic: not on screen even when visible
    bool topmost = false;    // WS_EX_TOPMOST
    bool appWindow = false;  // WS_EX_APPWINDOW: has a task bar entry
    bool enabled = true;     // no WS_DISABLED (a modal dialog disables its owner)
    std::u16string text;     // window title
    // What screen readers read as the window's description (changes are kChangeText).
    std::u16string description;
    DWORD style = 0;
    DWORD exStyle = 0;
    // Layering (WS_EX_LAYERED with SetLayeredWindowAttributes). Framework::Render already applies
    // both: keyed pixels come out with alpha 0, and alpha scales every pixel.
    bool layered = false;
    DWORD layeredFlags = 0;  // LWA_COLORKEY | LWA_ALPHA
    COLORREF colorKey = 0;
    BYTE alpha = 255;
};

// Which parts of a TopLevelState changed (a bit set).
enum TopLevelChange : uint32_t {
    kChangeRect = 1u << 0,
    kChangeVisible = 1u << 1,
    kChangeMinimized = 1u << 2,
    kChangeTopmost = 1u << 3,
    kChangeText = 1u << 4,
    kChangeStyle = 1u << 5,
    kChangeLayered = 1u << 6,
    kChangeEnabled = 1u << 7,
};

// One item of a popup menu, in order. A separator has id 0 and empty text.
struct MenuItem {
    UINT id = 0;
    std::u16string text;
    bool separator = false;
    bool checked = false;
    bool disabled = false;
    // A check item: one the owner has set a check state on (checked or not), so hosts that
    // draw the menu themselves keep a check box on it while it is unchecked.
    bool checkable = false;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The tray icon as the framework keeps it (one per owner window and identifier).
struct TrayIconState {
    HWND owner = 0;
    UINT id = 0;
    UINT callbackMessage = 0;  // posted to the owner: wParam = id, lParam = mouse message
    int iconResource = 0;      // the icon's resource number, for the backend to pick an image
    std::u16string tip;        // at most 127 characters
    // The owner's menu for this icon, for notification hosts that draw an icon's menu
    // themselves; a choice comes back through host::TrayCommand. Empty: the icon has none.
    std::vector<MenuItem> menu;
};

// One control of a top-level window as assistive technology sees it.
struct ControlInfo {
    HWND hwnd = 0;
    UINT id = 0;
    std::u16string className;
    std::u16string name;  // the accessible name when one was given, else the text
    // The accessible description, or empty.
    std::u16string description;
    DWORD style = 0;
    CRect rect;            // in the top-level window's client coordinates
    bool visible = false;  // it and every parent shown
    bool enabled = false;
    bool focused = false;
    bool isDefault = false;  // BS_DEFPUSHBUTTON
};

enum class CursorShape { Arrow, Hand };

class Backend {
public:
    virtual ~Backend() = default;

    // ---- The event wait ----
    // Monotonic milliseconds (the headless backend's virtual clock).
    virtual int64_t NowMs() = 0;
    // Waits for platform events and dispatches them (input goes to ui::host), returning when
    // at least one was handled, when WakeUp was called, or when `deadlineMs` (NowMs scale; -1
    // for none) has come. False when nothing can ever happen again (the headless backend with
    // an empty script and no deadline): the framework then ends the running loop.
    virtual bool WaitAndDispatch(int64_t deadlineMs) = 0;
    // Any thread: makes the current or next WaitAndDispatch return soon.
    virtual void WakeUp() = 0;

    // ---- Top-level windows ----
    virtual bool CreateTopLevel(const TopLevelState& state) = 0;
    virtual void UpdateTopLevel(const TopLevelState& state, uint32_t changes) = 0;
    virtual void DestroyTopLevel(HWND hwnd) = 0;
    // The z-order of all top-level windows changed: bottom first.
    virtual void RestackTopLevels(const std::vector<HWND>& bottomToTop) = 0;
    // Pixels of the window changed within `area` (client coordinates, never empty); fetch them
    // with host::RenderTopLevelArea (or host::RenderTopLevel) when drawing.
    virtual void InvalidateTopLevel(HWND hwnd, const CRect& area) = 0;
    virtual void ActivateTopLevel(HWND hwnd) = 0;
    // What host::Controls says of `topLevel` may have changed: a control was shown, hidden,
    // renamed, enabled or disabled, changed its style, or the focus moved to or from it. Called
    // in the middle of the model's work: read host::Controls later, not from inside the call.
    virtual void ControlsChanged(HWND topLevel) { (void)topLevel; }

    // The desktop's interactive move of `hwnd`, started with the left button held at `screenPt`.
    // Returns when the button is released; report the new place through host::WindowMoved.
    virtual void SystemMove(HWND hwnd, CPoint screenPt) = 0;
    virtual void SetCursor(CursorShape shape) = 0;

    // ---- Desktop services ----
    // Shows `items` at `screenPt` and returns the chosen command, or 0 when dismissed.
    virtual UINT TrackPopupMenu(HWND owner, const std::vector<MenuItem>& items,
                                CPoint screenPt) = 0;
    virtual bool TrayAdd(const TrayIconState& icon) = 0;
    virtual bool TrayModify(const TrayIconState& icon) = 0;
    virtual bool TrayDelete(HWND owner, UINT id) = 0;
    // Modal message box; returns IDOK, IDCANCEL, IDYES, IDNO, ... for the buttons of `type`.
    virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                           UINT type) = 0;
    // Shows (non-empty text) or hides (empty) the tool tip near `screenPt`.
    virtual void ShowToolTip(HWND tool, const std::u16string& text, CPoint screenPt) = 0;
    virtual CSize GetScreenSize() = 0;
    // The part of the primary screen left to windows: without the panels' struts on any side.
    // A backend that cannot tell answers the whole screen.
    virtual CRect GetWorkArea() {
        const CSize screen = GetScreenSize();
        return CRect(0, 0, screen.cx, screen.cy);
    }
    // The screen rectangles of other programs' always-on-top windows that are shown now (a
    // window that opens is placed off them, Placement.h); none when the backend cannot tell.
    virtual std::vector<CRect> OtherProgramsWindowsAbove() { return {}; }
    // Where the pointer is on screen, wherever it is (not only over our windows); false when
    // the backend cannot tell, and the framework then answers with the last input position.
    virtual bool PointerPosition(CPoint& out) {
        (void)out;
        return false;
    }
    // Starts the program at the absolute path `path` with `args` (argv[1..]); no shell.
    virtual bool StartProgram(const std::string& path, const std::vector<std::string>& args) = 0;
    // Opens a document with the desktop's opener.
    virtual bool OpenDocument(const std::string& path) = 0;

    // ---- Hosted controls ----
    // A web view for the control window `control` (a child of top-level `topLevel`); null when
    // none can be made. Events go to `events` until the view is destroyed.
    virtual std::unique_ptr<WebView> CreateWebView(HWND control, HWND topLevel,
                                                   WebViewEvents* events) = 0;
    // The cookie store of this backend's web views (installed with ui::SetCookieStore).
    virtual CookieStore* GetCookieStore() = 0;

    // ---- Presentation timing ----
    // Posts `message` to `target` once `topLevel` has put its next frame on screen. Without
    // frames of its own a backend posts at once.
    virtual void PostAfterNextFrame(HWND topLevel, HWND target, UINT message, WPARAM wParam,
                                    LPARAM lParam) {
        (void)topLevel;
        PostMessage(target, message, wParam, lParam);
    }
};

// Installs `backend` as the presentation and starts the framework on the calling thread, which
// becomes the user-interface thread. Also installs the backend's cookie store. False when a
// backend is already installed.
bool InstallBackend(Backend* backend);
// Destroys every remaining window, drops queued messages and timers, and detaches the backend.
void UninstallBackend();
// The installed backend, or null.
Backend* GetBackend();
// True on the thread that installed the backend.
bool IsUiThread();

// What a backend calls to feed the model. User-interface thread only.
namespace host {

// A mouse message (WM_MOUSEMOVE, WM_LBUTTONDOWN, ..., WM_RBUTTONUP, WM_LBUTTONDBLCLK) at a
// screen point: hit-tested over all top-level windows by z-order (keyed-out pixels let it
// through), then to the deepest visible, enabled child; the capture window takes it when set.
void MouseAt(UINT message, CPoint screenPt, UINT keyFlags);
// The same, for a backend that already knows the top-level window under the pointer;
// `clientPt` is in that window's client coordinates. Presses on a web view belong here too: the
// control and its parents see them in PreTranslateMessage (the drag strip of the HTML windows),
// while the page still receives them from the backend.
void MouseOn(HWND topLevel, UINT message, CPoint clientPt, UINT keyFlags);
// The pointer left every window of the process.
void MouseLeftAll();
// WM_KEYDOWN / WM_KEYUP / WM_CHAR of virtual key `vk` to the focus window (or the active
// top-level window).
void Key(UINT message, UINT vk);
// The desktop moved `hwnd` (a top-level window) to `topLeft` in screen coordinates.
void WindowMoved(HWND hwnd, CPoint topLeft);
// The desktop's close button or keys: sends WM_SYSCOMMAND SC_CLOSE.
void CloseRequested(HWND hwnd);
// The desktop minimised or restored `hwnd`; ignored while the window is hidden.
void MinimizedByDesktop(HWND hwnd, bool minimized);
// The desktop activated `hwnd` (it becomes the foreground window).
void Activated(HWND hwnd);
// A mouse message on a tray icon: posts the icon's callback message to its owner.
void TrayEvent(HWND owner, UINT id, UINT mouseMessage);
// A command chosen in a menu that the notification host drew from TrayIconState::menu: posted
// to the owner as WM_COMMAND, as a chosen item of CMenu::TrackPopupMenu would be, when it names
// an enabled item and no modal dialog has disabled the owner.
void TrayCommand(HWND owner, UINT id, UINT command);
// The controls of top-level `topLevel`, depth-first in the order Tab visits siblings.
std::vector<ControlInfo> Controls(HWND topLevel);
// Presses button `control` as a click would (posted, so the caller returns first). False when
// it is not a shown, enabled button.
bool ClickControl(HWND control);
// The pixels of a top-level window with all its children, colour key and alpha applied.
bool RenderTopLevel(HWND hwnd, Image& out);
// The same for `area` (client coordinates) alone: `out` is the part of the window's pixels
// within it (empty when none is), for a presentation that keeps its last rendering and is told
// what changed (InvalidateTopLevel).
bool RenderTopLevelArea(HWND hwnd, const CRect& area, Image& out);
// The pixels of any window with its children (a top-level one with colour key and alpha).
bool RenderWindow(HWND hwnd, Image& out);
// Dispatches what is due now: posted messages, paints, due timers. True when anything ran.
// The framework's own loop calls this; the headless backend's test clock does too.
bool PumpPending();
// When the earliest timer is due (NowMs scale), or -1 without timers.
int64_t NextTimerDue();

}  // namespace host

}  // namespace ui
