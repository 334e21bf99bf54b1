// Input: the pointer (position, hover and leave tracking, capture, cursor shape), the keyboard
// focus and the foreground window, and the mouse and key events that backends feed in.
// User-interface thread only.
#include <vector>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

// Keeps one shared record of pointer, focus, capture and foreground window, and turns backend
// events into window messages. Mouse events enter through MouseAt, which picks a top-level window,
// or straight through MouseOn, which finds the child, updates hover and dispatches; keys go to the
// focused or foreground window. Hover and leave notices are requested per window and posted later,
// when the wait runs out or the pointer moves on. Handlers may destroy windows, so the state holds
// handles and looks them up again after a dispatch.
constexpr DWORD kDefaultHoverTime = 400;

struct InputState {
    HWND capture = 0;
    HWND focus = 0;
    HWND foreground = 0;
    HWND hover = 0;  // the window under the pointer
    CPoint cursorPos;
    HCURSOR cursor = IDC_ARROW;
    bool shiftDown = false;  // between the Shift key's press and its release
};

InputState& I() {
    static InputState* i = new InputState();
    return *i;
}

// The first child in list order that contains the point wins, and the search goes down into it
// with the point made relative to it: for a child at (10, 20), the point (15, 25) becomes (5, 5).
// Hidden and disabled children are passed over, so the point falls to a sibling behind them or to
// the parent.
WindowRecord* DeepestAt(WindowRecord* rec, CPoint pt) {
    for (HWND c : rec->children) {
        WindowRecord* child = Find(c);
        if (!child || !(child->style & WS_VISIBLE) || (child->style & WS_DISABLED))
            continue;
        if (!child->rect.PtInRect(pt))
            continue;
        return DeepestAt(child, CPoint(pt.x - child->rect.left, pt.y - child->rect.top));
    }
    return rec;
}

bool HitsTopLevel(WindowRecord* rec, CPoint screen) {
    if (!IsShown(rec) || !rec->rect.PtInRect(screen))
        return false;
    if ((rec->exStyle & WS_EX_LAYERED) && rec->layeredSet) {
        // A keyed-out (or unpainted) pixel lets the pointer through, as the input shape does.
        Image image;
        // When rendering fails or gives an empty image, the rectangle alone decides and the window
        // counts as hit.
        if (host::RenderTopLevel(rec->hwnd, image) && !image.Empty()) {
            // Goes from screen units to image pixels: with the window's left edge at 100 and a
            // scale of 2, screen x 130 is column 60.
            const int x = (screen.x - rec->rect.left) * image.scale,
                      y = (screen.y - rec->rect.top) * image.scale;
            // The top byte is the alpha. Only a value of 0 lets the pointer through; a faint pixel
            // still takes it.
            if (x < image.width && y < image.height && (image.At(x, y) >> 24) == 0)
                return false;
        }
    }
    return true;
}

// Moves within one window change nothing. On a change, the window left behind loses its pending
// hover and gets WM_MOUSELEAVE once if it asked for it; it must ask again for the next one. The
// message is posted, so no handler runs in the middle of the update.
void UpdateHover(HWND under) {
    InputState& s = I();
    const HWND prev = s.hover;
    s.hover = under;
    if (prev == under || !prev)
        return;
    if (WindowRecord* p = Find(prev)) {
        p->trackHover = false;
        p->hoverDue = -1;
        if (p->trackLeave) {
            p->trackLeave = false;
            PostMessage(prev, WM_MOUSELEAVE, 0, 0);
        }
    }
}

bool IsButtonDown(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK;
}

}  // namespace

HWND GetCaptureHwnd() {
    return I().capture;
}
void SetCaptureHwnd(HWND h) {
    I().capture = h;
}
HWND GetFocusHwnd() {
    return I().focus;
}
void SetFocusHwnd(HWND h) {
    I().focus = h;
}
HWND GetForegroundHwnd() {
    return I().foreground;
}
void SetForegroundHwnd(HWND h) {
    I().foreground = h;
}
CPoint CursorPos() {
    return I().cursorPos;
}

// Clears capture and focus without telling the window. Foreground and hover stay, unlike in
// ForgetInputOf.
void DropInputOf(HWND hwnd) {
    InputState& s = I();
    if (s.capture == hwnd)
        s.capture = 0;
    if (s.focus == hwnd)
        s.focus = 0;
}

void ForgetInputOf(HWND hwnd) {
    InputState& s = I();
    DropInputOf(hwnd);
    if (s.foreground == hwnd)
        s.foreground = 0;
    if (s.hover == hwnd)
        s.hover = 0;
}

// Runs when the backend is removed, after the windows are destroyed, so the handles are simply
// zeroed and no messages are sent.
void ClearInput() {
    InputState& s = I();
    s.capture = s.focus = s.foreground = s.hover = 0;
    s.cursor = IDC_ARROW;
}

// Posts at most one WM_MOUSEHOVER per call and returns true if it did, so several due windows need
// several calls.
bool FireDueHover() {
    InputState& s = I();
    const int64_t now = Now();
    for (auto& [h, rec] : AllRecords()) {
        if (!rec->trackHover || rec->hoverDue < 0 || rec->hoverDue > now)
            continue;
        // A request is used up when it falls due, even if the pointer is no longer over the window
        // and nothing is posted.
        rec->trackHover = false;
        rec->hoverDue = -1;
        if (s.hover != h)
            continue;
        CPoint pt = s.cursorPos;
        // The message carries client coordinates, so the window's origin on screen is taken off
        // the pointer position.
        CPoint origin = ClientOriginOnScreen(rec.get());
        pt.x -= origin.x;
        pt.y -= origin.y;
        PostMessage(h, WM_MOUSEHOVER, 0, pt.ToLParam());
        return true;
    }
    return false;
}

// Gives the earliest due time among the armed windows, or -1 when none is waiting. Due times of
// 500 and 300 give 300.
int64_t NextHoverDueAt() {
    int64_t next = -1;
    for (auto& [h, rec] : AllRecords())
        if (rec->trackHover && rec->hoverDue >= 0 && (next < 0 || rec->hoverDue < next))
            next = rec->hoverDue;
    return next;
}

}  // namespace ui::detail

namespace ui {

using namespace detail;

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    AssertUiThread();
    if (!tme)
        return FALSE;
    WindowRecord* rec = Find(tme->hwndTrack);
    if (!rec)
        return FALSE;
    // Cancelling touches only the kinds named in the flags; a pending leave request survives a
    // cancel of hover alone.
    if (tme->dwFlags & TME_CANCEL) {
        if (tme->dwFlags & TME_LEAVE)
            rec->trackLeave = false;
        if (tme->dwFlags & TME_HOVER) {
            rec->trackHover = false;
            rec->hoverDue = -1;
        }
        return TRUE;
    }
    if (tme->dwFlags & TME_LEAVE) {
        // If the pointer is already elsewhere, no later move would trigger the notice, so it is
        // posted at once.
        if (I().hover != rec->hwnd)
            PostMessage(rec->hwnd, WM_MOUSELEAVE, 0, 0);
        else
            rec->trackLeave = true;
    }
    if (tme->dwFlags & TME_HOVER) {
        rec->trackHover = true;
        const DWORD t = tme->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverTime : tme->dwHoverTime;
        // The wait is stored as an absolute time: a default request made at 10000 falls due at
        // 10400.
        rec->hoverDue = Now() + t;
    }
    return TRUE;
}

// A cursor handle here is just its identifier, so there is nothing to load or release.
HCURSOR LoadCursor(void*, HCURSOR id) {
    return id;
}

// The backend is told of two shapes only: IDC_HAND gives the hand and everything else the arrow.
// The requested value is still stored and comes back from GetCursor.
HCURSOR SetCursor(HCURSOR cursor) {
    InputState& s = I();
    const HCURSOR previous = s.cursor;
    s.cursor = cursor;
    if (Backend* backend = GetBackend())
        backend->SetCursor(cursor == IDC_HAND ? CursorShape::Hand : CursorShape::Arrow);
    return previous;
}

HCURSOR GetCursor() {
    return I().cursor;
}

short GetKeyState(int vk) {
    // Only Shift is tracked: the dialogs' Shift+Tab asks for it.
    return vk == VK_SHIFT && I().shiftDown ? static_cast<short>(0x8000) : 0;
}

BOOL GetCursorPos(CPoint* pt) {
    if (!pt)
        return FALSE;
    // The backend knows the pointer outside our windows too (over a panel's tray icon).
    Backend* backend = GetBackend();
    // Without a backend, or when it cannot tell, the position of the last mouse event is used.
    if (!backend || !backend->PointerPosition(*pt))
        *pt = I().cursorPos;
    return TRUE;
}

BOOL ReleaseCapture() {
    InputState& s = I();
    const HWND previous = s.capture;
    // Cleared before the message goes out, so the handler already sees no capture and may take it
    // again.
    s.capture = 0;
    if (previous)
        Send(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

namespace host {

// Takes a point in the top-level window's client area and carries the event through to the handler
// before returning.
void MouseOn(HWND topLevel, UINT message, CPoint clientPt, UINT keyFlags) {
    AssertUiThread();
    InputState& s = I();
    WindowRecord* top = Find(topLevel);
    if (!top)
        return;
    const CPoint origin = ClientOriginOnScreen(top);
    const CPoint screen(origin.x + clientPt.x, origin.y + clientPt.y);
    s.cursorPos = screen;
    WindowRecord* under = DeepestAt(top, clientPt);
    // Hover is updated before the disabled check, so a window behind a modal dialog still gets its
    // leave notice when the pointer moves on.
    UpdateHover(under->hwnd);
    // A disabled window (the owner of a modal dialog) takes no input.
    if (top->style & WS_DISABLED)
        return;
    // A press brings its window to the front before the click is delivered. Activation can run
    // handlers, so the top-level window is looked up again.
    if (IsButtonDown(message) && s.foreground != topLevel) {
        Activate(top);
        if (!(top = Find(topLevel)))
            return;
    }
    const HWND underHwnd = under->hwnd;
    // While a window holds the capture, the windows under the pointer are not asked for a cursor.
    if (!s.capture) {
        Send(underHwnd, WM_SETCURSOR, underHwnd, MAKELPARAM(HTCLIENT, message));
        if (!Find(underHwnd))
            return;
    }
    // The capture wins over the window under the pointer, but only while its handle still has a
    // record.
    const HWND target = Find(s.capture) ? s.capture : underHwnd;
    WindowRecord* t = Find(target);
    if (!t)
        return;
    const CPoint to = ClientOriginOnScreen(t);
    MSG m;
    m.hwnd = target;
    m.message = message;
    m.wParam = keyFlags;
    // A capturing window can get negative values: a pointer at 105 with the origin at 120 gives
    // -15. Each value is packed into 16 bits, so the receiver must read it as signed.
    m.lParam = MAKELPARAM(screen.x - to.x, screen.y - to.y);
    m.time = static_cast<DWORD>(Now());
    m.pt = screen;
    DispatchQueued(m);
    if (message == WM_MOUSEMOVE) {
        if (WindowRecord* h = Find(s.hover); h && h->trackHover) {
            // Hover means resting: every move restarts the wait.
            h->hoverDue = Now() + kDefaultHoverTime;
        }
    }
    FlushDirty();
}

void MouseAt(UINT message, CPoint screenPt, UINT keyFlags) {
    AssertUiThread();
    InputState& s = I();
    // With a capture the event goes to the capturing window's top-level window wherever the
    // pointer is, so a drag keeps working outside it.
    if (HWND cap = s.capture; Find(cap)) {
        WindowRecord* top = TopLevelOf(Find(cap));
        const CPoint o = ClientOriginOnScreen(top);
        MouseOn(top->hwnd, message, CPoint(screenPt.x - o.x, screenPt.y - o.y), keyFlags);
        return;
    }
    // Windows are tried in z-order and the first hit takes the event; a see-through pixel of a
    // layered window passes it to the next one.
    std::vector<HWND> tops = TopLevelOrder();
    for (HWND h : tops) {
        WindowRecord* r = Find(h);
        if (!r || !HitsTopLevel(r, screenPt))
            continue;
        MouseOn(h, message, CPoint(screenPt.x - r->rect.left, screenPt.y - r->rect.top), keyFlags);
        return;
    }
    // No window was hit: the position is still recorded, and the last hovered window gets its
    // leave notice.
    s.cursorPos = screenPt;
    UpdateHover(0);
}

void MouseLeftAll() {
    AssertUiThread();
    UpdateHover(0);
}

void Key(UINT message, UINT vk) {
    AssertUiThread();
    InputState& s = I();
    // Noted before a target is sought, so a Shift release is not missed when no window can take
    // the key.
    if (vk == VK_SHIFT && (message == WM_KEYDOWN || message == WM_KEYUP))
        s.shiftDown = message == WM_KEYDOWN;
    HWND target = 0;
    // The focus counts only inside the foreground window; otherwise the foreground window itself
    // gets the key.
    if (WindowRecord* f = Find(s.focus); f && TopLevelOf(f) && TopLevelOf(f)->hwnd == s.foreground)
        target = s.focus;
    else if (Find(s.foreground))
        target = s.foreground;
    if (!target)
        return;
    WindowRecord* top = TopLevelOf(Find(target));
    if (top && (top->style & WS_DISABLED))
        return;
    MSG m;
    m.hwnd = target;
    m.message = message;
    m.wParam = vk;
    // The low word of lParam is the repeat count, so each call stands for one press.
    m.lParam = 1;
    m.time = static_cast<DWORD>(Now());
    m.pt = s.cursorPos;
    // DispatchQueued gives parent windows their PreTranslateMessage first, which is how a dialog
    // gets Tab, Enter and Escape ahead of its controls.
    DispatchQueued(m);
    FlushDirty();
}

// Only records that the window is now in the foreground; no message is sent. Repeating it for the
// same window does nothing.
void Activated(HWND hwnd) {
    AssertUiThread();
    InputState& s = I();
    WindowRecord* rec = Find(hwnd);
    if (!rec || s.foreground == hwnd)
        return;
    s.foreground = hwnd;
    rec->lastActivePopup = 0;
    // Each owner up the chain remembers this window as its last active popup: if A owns B and B
    // owns C, activating C records C in both B and A.
    for (WindowRecord* o = Find(rec->owner); o; o = Find(o->owner))
        o->lastActivePopup = hwnd;
}

}  // namespace host

}  // namespace ui
