// The window model's records, shared by the framework's own sources (not for client code).
// Everything here belongs to the user-interface thread, except what Framework.cpp guards with
// its queue mutex (the set of live handles and the posted-message queue).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/Dc.h"
#include "ui/core/Menu.h"
#include "ui/core/Types.h"
#include "ui/core/WebView.h"
#include "ui/core/Wnd.h"

namespace ui::detail {

class BrowserSite;

enum class WindowKind { Plain, Dialog, Button, Static, Browser };

struct WindowRecord {
    HWND hwnd = 0;
    CWnd* object = nullptr;             // the window's object; never null while alive
    std::unique_ptr<CWnd> ownedObject;  // the framework's own object when none is bound
    WindowKind kind = WindowKind::Plain;
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT id = 0;
    HWND parent = 0;             // WS_CHILD windows
    HWND owner = 0;              // top-level windows
    std::vector<HWND> children;  // z-order, top first
    CRect rect;                  // parent client (children) or screen (top-level)
    bool iconic = false;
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
    std::unique_ptr<BrowserSite> site;
    std::unique_ptr<WebView> webView;
    CRect placedRect;
    bool placedVisible = false;
    bool placedOnce = false;

    ~WindowRecord();
};

WindowRecord* Find(HWND hwnd);
WindowRecord* FindByObject(const CWnd* wnd);
bool IsTopLevel(const WindowRecord* rec);
WindowRecord* TopLevelOf(WindowRecord* rec);
// The client area's origin in screen coordinates.
CPoint ClientOriginOnScreen(const WindowRecord* rec);
// Visible itself and every ancestor (a minimised top-level is not on screen).
bool IsShown(const WindowRecord* rec);

// A transparent ARGB32 surface of that size; null for an empty size or when cairo cannot make one.
cairo_surface_t* MakeSurface(int width, int height);

// Creates a window; `object` may be null (the framework makes one for the class). 0 on failure.
HWND CreateWindowRecord(DWORD exStyle, std::u16string_view className,
                        std::u16string_view windowName, DWORD style, const CRect& rect,
                        HWND parentOrOwner, UINT id, CWnd* object, void* createParams,
                        bool appendAtBottom);
bool DestroyWindowRecord(HWND hwnd);
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the message through the pre-translate walk and dispatches it unless swallowed.
void DispatchQueued(MSG& msg);

void SetStyle(WindowRecord* rec, DWORD style);
void SetExStyle(WindowRecord* rec, DWORD exStyle);
void SetText(WindowRecord* rec, std::u16string_view text);
// Moves and/or sizes; sends WM_MOVE / WM_SIZE; repaints as the platform would.
void SetRect(WindowRecord* rec, const CRect& rect, bool repaint);
void ShowRecord(WindowRecord* rec, int nCmdShow);
void SetZOrder(WindowRecord* rec, HWND insertAfter);
void Activate(WindowRecord* rec);
void EnableRecord(WindowRecord* rec, bool enable);

void Invalidate(WindowRecord* rec, const CRect* rect, bool erase);
void PaintNow(WindowRecord* rec, bool children);
// Marks the top-level window of `rec` as changed on screen.
void SurfaceChanged(WindowRecord* rec);
void NotifyTopLevel(WindowRecord* rec, uint32_t changes);
void PlaceWebViews();

int64_t Now();
bool RunLoopUntil(const std::function<bool()>& done);
bool PumpUntil(const std::function<bool()>* done);

HWND GetCaptureHwnd();
void SetCaptureHwnd(HWND hwnd);
HWND GetFocusHwnd();
void SetFocusHwnd(HWND hwnd);
HWND GetForegroundHwnd();
UINT_PTR SetTimerFor(HWND hwnd, UINT_PTR id, UINT elapse);
bool KillTimerFor(HWND hwnd, UINT_PTR id);
const std::vector<HWND>& TopLevelOrder();
void ResetTrayIcons();
// The surface of a window (null when its client area is empty).
cairo_surface_t* SurfaceOf(const CWnd* wnd);
CRect PaintRectOf(const CWnd* wnd);
void SurfaceChangedFor(HWND hwnd);

// The default behaviours of the standard classes (Controls.cpp).
LRESULT ButtonProc(WindowRecord* rec, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
LRESULT StaticProc(WindowRecord* rec, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);

// Encodes a brush in a WM_CTLCOLOR* result.
LRESULT EncodeBrush(const HBRUSH& brush);
HBRUSH DecodeBrush(LRESULT result);

void AssertUiThread();

}  // namespace ui::detail
