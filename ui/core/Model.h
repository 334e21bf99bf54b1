// The window model's records and the calls between the framework's own sources (not for client
// code); Framework.cpp lists which source owns which part. Everything here belongs to the
// user-interface thread, except the posted-message queue of MessageLoop.cpp, which guards
// itself with its mutex (the set of live handles and the queued messages).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/Dc.h"
#include "ui/core/Menu.h"
#include "ui/core/Types.h"
#include "ui/core/WebView.h"
#include "ui/core/Wnd.h"

namespace ui::detail {

enum class WindowKind { Plain, Dialog, Button, Static, Browser };

struct WindowRecord {
    HWND hwnd = 0;
    CWnd* object = nullptr;             // the window's object; never null while alive
    std::unique_ptr<CWnd> ownedObject;  // the framework's own object when none is bound
    WindowKind kind = WindowKind::Plain;
    std::u16string className;
    std::u16string text;
    // What assistive technology calls the control when its text is not for people (empty: the
    // text).
    std::u16string accessibleName;
    // What assistive technology reads as the window's description (what its picture says).
    std::u16string accessibleDescription;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT id = 0;
    HWND parent = 0;             // WS_CHILD windows
    HWND owner = 0;              // top-level windows
    std::vector<HWND> children;  // z-order, top first
    CRect rect;                  // parent client (children) or screen (top-level)
    bool iconic = false;
    // Hidden because its owner was minimised; shown again when the owner is restored.
    bool hiddenWithOwner = false;
    // Set when DestroyWindowRecord begins. The record stays in the tree until the very end of
    // that call, through WM_DESTROY, WM_NCDESTROY and the destruction of owned windows and
    // children, so every look-up after a send still finds it; this flag is what tells callers
    // (and a second destroy) that it is going.
    bool destroying = false;
    bool layeredSet = false;
    COLORREF colorKey = 0;
    BYTE alpha = 255;
    DWORD layeredFlags = 0;
    std::map<std::u16string, intptr_t> props;
    HICON bigIcon = 0;
    HICON smallIcon = 0;
    CFont* font = nullptr;
    std::unique_ptr<CMenu> systemMenu;
    HWND lastActivePopup = 0;

    // Painting: the client area's own pixels, and what waits to be painted.
    cairo_surface_t* surface = nullptr;
    CRect update;  // empty: nothing to paint
    bool eraseNeeded = false;
    CRect paintRect;  // the area of the WM_PAINT being handled

    // The message being handled, for Default().
    const MSG* current = nullptr;

    // Buttons: pressed with the mouse captured, and whether the pointer is over it.
    bool buttonTracking = false;
    bool buttonPushed = false;
    int check = 0;

    // Mouse tracking (TrackMouseEvent).
    bool trackLeave = false;
    bool trackHover = false;
    int64_t hoverDue = -1;

    // Hosted browser control.
    std::unique_ptr<WebViewEvents> site;  // BrowserSite.cpp
    std::unique_ptr<WebView> webView;
    CRect placedRect;
    bool placedVisible = false;
    bool placedOnce = false;

    ~WindowRecord();
};

// ---- Window tree (WindowTree.cpp) ----
WindowRecord* Find(HWND hwnd);
WindowRecord* FindByObject(const CWnd* wnd);
// Every live record, by handle.
std::unordered_map<HWND, std::unique_ptr<WindowRecord>>& AllRecords();
CRect ClientRectOf(const WindowRecord* rec);
// Destroys every window: top-level ones in z-order first, then whatever is left.
void DestroyAllWindows();
bool IsTopLevel(const WindowRecord* rec);
WindowRecord* TopLevelOf(WindowRecord* rec);
// The client area's origin in screen coordinates.
CPoint ClientOriginOnScreen(const WindowRecord* rec);
// Visible itself and every ancestor (a minimised top-level is not on screen).
bool IsShown(const WindowRecord* rec);

// A transparent ARGB32 surface of that logical size at the screen's pixel scale (PixelScale():
// that many pixels per logical pixel, the surface's device scale); null for an empty size or
// when cairo cannot make one.
cairo_surface_t* MakeSurface(int width, int height);
cairo_surface_t* MakeSurface(int width, int height, int scale);
// The pixels per logical pixel of a surface (its device scale); 1 for null.
int ScaleOf(cairo_surface_t* surface);
// The window's own pixels, made when first drawn into: a window never painted (created hidden,
// never shown) holds none, and one that was resized holds none until it paints again. Null for
// an empty client area and for a browser control, whose web view covers it (it composes as a
// blank page).
cairo_surface_t* EnsureSurface(WindowRecord* rec);

// Creates a window; `object` may be null (the framework makes one for the class). 0 on failure.
HWND CreateWindowRecord(DWORD exStyle, std::u16string_view className,
                        std::u16string_view windowName, DWORD style, const CRect& rect,
                        HWND parentOrOwner, UINT id, CWnd* object, void* createParams,
                        bool appendAtBottom);
bool DestroyWindowRecord(HWND hwnd);

void SetStyle(WindowRecord* rec, DWORD style);
void SetExStyle(WindowRecord* rec, DWORD exStyle);
void SetText(WindowRecord* rec, std::u16string_view text);
// Moves and/or sizes; sends WM_MOVE / WM_SIZE; repaints as the platform would.
void SetRect(WindowRecord* rec, const CRect& rect, bool repaint);
void ShowRecord(WindowRecord* rec, int nCmdShow);
void EnableRecord(WindowRecord* rec, bool enable);
void NotifyTopLevel(WindowRecord* rec, uint32_t changes);
// Tells the backend that the controls of `rec`'s top-level window changed
// (Backend::ControlsChanged).
void NotifyControls(WindowRecord* rec);

// ---- Z-order and activation (ZOrder.cpp) ----
// Top-level windows, top first.
const std::vector<HWND>& TopLevelOrder();
// Places a new top-level window at the top of its band (below the topmost ones unless topmost).
void InsertTopLevel(WindowRecord* rec);
void RemoveTopLevel(HWND hwnd);
// Hands the z-order to the backend.
void PresentTopLevelOrder();
// Hides the visible windows `owner` owns (shown false), or shows again those its hiding took.
void ShowOwnedWithOwner(HWND owner, bool shown);
void SetZOrder(WindowRecord* rec, HWND insertAfter);
void Activate(WindowRecord* rec);

// ---- Dispatch (Dispatch.cpp) ----
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the message through the pre-translate walk and dispatches it unless swallowed.
void DispatchQueued(MSG& msg);
// Keeps a destroyed window's record until no dispatch runs any more.
void Bury(std::unique_ptr<WindowRecord> record);
void ClearGraveyard();

// ---- Message loop (MessageLoop.cpp) ----
void StartPostedQueue(Backend* backend);
void StopPostedQueue();
void AddLiveHandle(HWND hwnd);
// Posts to `hwnd` fail from now on, and messages waiting for it are dropped.
void ForgetPosted(HWND hwnd);
bool RunLoopUntil(const std::function<bool()>& done);
bool PumpUntil(const std::function<bool()>* done);

// ---- Timers (Timers.cpp) ----
UINT_PTR SetTimerFor(HWND hwnd, UINT_PTR id, UINT elapse);
bool KillTimerFor(HWND hwnd, UINT_PTR id);
void ForgetTimersOf(HWND hwnd);
void ClearTimers();
// Fires the timer due first, if any is due.
bool FireOneDueTimer();
// When the next timer is due; -1 when none is set.
int64_t NextTimerDueAt();

// ---- Painting (Painting.cpp) ----
void Invalidate(WindowRecord* rec, const CRect* rect, bool erase);
void PaintNow(WindowRecord* rec, bool children);
// Paints every window that waits for it; true when any was painted.
bool PaintPending();
// Marks `area` of `rec` (its client coordinates; null: all of it) as changed on screen, for its
// top-level window to present again.
void SurfaceChanged(WindowRecord* rec, const CRect* area = nullptr);
// Tells the backend about the top-level windows that changed.
void FlushDirty();
void ForgetDirtyOf(HWND hwnd);
void ClearDirty();

// ---- Input (Input.cpp) ----
HWND GetCaptureHwnd();
void SetCaptureHwnd(HWND hwnd);
HWND GetFocusHwnd();
void SetFocusHwnd(HWND hwnd);
HWND GetForegroundHwnd();
void SetForegroundHwnd(HWND hwnd);
CPoint CursorPos();
// A hidden or disabled window gives up the pointer capture and the keyboard focus.
void DropInputOf(HWND hwnd);
void ForgetInputOf(HWND hwnd);
void ClearInput();
// Posts WM_MOUSEHOVER to a window whose hover wait is over; true when one was posted.
bool FireDueHover();
// When the next hover wait ends; -1 when none runs.
int64_t NextHoverDueAt();

// ---- Browser site (BrowserSite.cpp) ----
// The events of the web view hosted by browser control `control`.
std::unique_ptr<WebViewEvents> MakeBrowserSite(HWND control);
void PlaceWebViews();

// ---- Session (Framework.cpp) ----
int64_t Now();
void AssertUiThread();

void ResetTrayIcons();
// The surface of a window (null when its client area is empty).
cairo_surface_t* SurfaceOf(const CWnd* wnd);
CRect PaintRectOf(const CWnd* wnd);
void SurfaceChangedFor(HWND hwnd, const CRect* area = nullptr);

// The default behaviours of the standard classes (Controls.cpp).
LRESULT ButtonProc(WindowRecord* rec, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
LRESULT StaticProc(WindowRecord* rec, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);

// Encodes a brush in a WM_CTLCOLOR* result.
LRESULT EncodeBrush(const HBRUSH& brush);
HBRUSH DecodeBrush(LRESULT result);

}  // namespace ui::detail
