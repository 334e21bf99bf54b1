// CWnd: the window operations over the model, the typed dispatch and the default behaviours.
#include "ui/core/Wnd.h"

#include <algorithm>
#include <vector>

#include "base/text/AsciiCase.h"
#include "ui/core/Controls.h"
#include "ui/core/Dc.h"
#include "ui/core/Menu.h"
#include "ui/core/Model.h"
#include "ui/core/Placement.h"
#include "ui/core/Shell.h"

namespace ui {

using namespace detail;

namespace {

// Answers for the browser and reports Flash apart in `flash`, so the caller can tell a refused
// Flash control from an unknown class. Both a CLSID and a name are accepted.
bool IsBrowserOrFlashClass(std::u16string_view clsid, bool& flash) {
    flash = EqualsIgnoringAsciiCase(clsid, kFlashClsid) ||
            EqualsIgnoringAsciiCase(clsid, u"ShockwaveFlash.ShockwaveFlash");
    return EqualsIgnoringAsciiCase(clsid, kBrowserClsid) ||
           EqualsIgnoringAsciiCase(clsid, kBrowserClassName);
}

}  // namespace

// Makes the surface if the window has none yet; null means the object has no window.
cairo_surface_t* detail::SurfaceOf(const CWnd* wnd) {
    WindowRecord* rec = wnd ? Find(wnd->m_hWnd) : nullptr;
    return rec ? EnsureSurface(rec) : nullptr;
}

// The area of the paint in progress as the record holds it, or an empty rectangle without a
// window.
CRect detail::PaintRectOf(const CWnd* wnd) {
    WindowRecord* rec = wnd ? Find(wnd->m_hWnd) : nullptr;
    return rec ? rec->paintRect : CRect();
}

void detail::SurfaceChangedFor(HWND hwnd, const CRect* area) {
    if (WindowRecord* rec = Find(hwnd))
        SurfaceChanged(rec, area);
}

CWnd::CWnd() = default;

// Destroys a window that is still attached. By now the derived parts are gone, so the messages
// sent meanwhile reach this class's handlers: a derived class that needs its own OnDestroy must
// destroy the window before this runs.
CWnd::~CWnd() {
    if (WindowRecord* rec = Find(m_hWnd); rec && rec->object == this)
        DestroyWindowRecord(m_hWnd);
    m_hWnd = 0;
}

// Gives the object attached to the window and makes no temporary one, so null means that the
// window does not exist.
CWnd* CWnd::FromHandle(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    return rec ? rec->object : nullptr;
}

// `pContext` arrives in the handler as `lpCreateParams`.
BOOL CWnd::Create(std::u16string_view className, std::u16string_view windowName, DWORD style,
                  const CRect& rect, CWnd* pParent, UINT nID, void* pContext) {
    return CreateEx(0, className, windowName, style, rect, pParent, nID, pContext);
}

// The object stays the caller's property and is attached before WM_CREATE, so its own OnCreate
// runs. Without WS_CHILD, `pParent` becomes the owner instead of the parent.
BOOL CWnd::CreateEx(DWORD exStyle, std::u16string_view className, std::u16string_view windowName,
                    DWORD style, const CRect& rect, CWnd* pParent, UINT nID, void* lpParam) {
    return CreateWindowRecord(exStyle, className, windowName, style, rect,
                              pParent ? pParent->m_hWnd : 0, nID, this, lpParam, false) != 0;
}

// Accepts only the browser's names and needs a parent; whatever style is passed, the result is a
// child window.
BOOL CWnd::CreateControl(std::u16string_view clsid, std::u16string_view windowName, DWORD style,
                         const CRect& rect, CWnd* pParent, UINT nID) {
    bool flash = false;
    // There is no Flash runtime here: the control never comes into being.
    if (!IsBrowserOrFlashClass(clsid, flash) || flash || !pParent)
        return FALSE;
    const DWORD childStyle = (style | WS_CHILD) & ~WS_POPUP;
    return CreateWindowRecord(0, kBrowserClassName, windowName, childStyle, rect, pParent->m_hWnd,
                              nID, this, nullptr, false) != 0;
}

// Null for a window that is not a browser, and for a browser whose WM_CREATE is still being
// handled.
WebView* CWnd::GetWebView() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? rec->webView.get() : nullptr;
}

BOOL CWnd::DestroyWindow() {
    return DestroyWindowRecord(m_hWnd) ? TRUE : FALSE;
}

// Puts this object in the place of the one attached to the window. Succeeds at once if it is
// attached there already, and fails if it stands for another window. No WM_CREATE is sent, so
// OnCreate does not run.
BOOL CWnd::SubclassWindow(HWND hwnd) {
    WindowRecord* rec = Find(hwnd);
    if (!rec || rec->destroying)
        return FALSE;
    if (rec->object == this)
        return TRUE;
    if (m_hWnd)
        return FALSE;
    CWnd* previous = rec->object;
    rec->object = this;
    m_hWnd = hwnd;
    // Must come before the reset below: a previous object that still held the handle would, in its
    // destructor, look up the window. If that object belongs to a caller, the reset frees nothing
    // and it lives on detached.
    previous->m_hWnd = 0;
    rec->ownedObject.reset();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    CWnd* item = pParent ? pParent->GetDlgItem(static_cast<int>(nID)) : nullptr;
    return item ? SubclassWindow(item->m_hWnd) : FALSE;
}

// The reverse of SubclassWindow: the window lives on with a new object of its own kind, owned by
// the record, so it is never without one. This object can then be deleted without destroying the
// window.
HWND CWnd::UnsubclassWindow() {
    WindowRecord* rec = FindByObject(this);
    if (!rec)
        return 0;
    std::unique_ptr<CWnd> replacement;
    switch (rec->kind) {
        case WindowKind::Button:
            replacement = std::make_unique<CButton>();
            break;
        case WindowKind::Static:
            replacement = std::make_unique<CStatic>();
            break;
        default:
            replacement = std::make_unique<CWnd>();
            break;
    }
    const HWND hwnd = m_hWnd;
    replacement->m_hWnd = hwnd;
    rec->object = replacement.get();
    rec->ownedObject = std::move(replacement);
    m_hWnd = 0;
    return hwnd;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    // The qualifier is needed because the member of the same name hides the free function.
    return ui::PostMessage(m_hWnd, message, wParam, lParam);
}

// The wait is for a frame of the top-level window, while the message itself is addressed to this
// one. FALSE means there is no backend or no window, and nothing was queued.
BOOL CWnd::PostMessageAfterNextFrame(UINT message, WPARAM wParam, LPARAM lParam) const {
    Backend* backend = GetBackend();
    WindowRecord* top = TopLevelOf(Find(m_hWnd));
    if (!backend || !top)
        return FALSE;
    backend->PostAfterNextFrame(top->hwnd, m_hWnd, message, wParam, lParam);
    return TRUE;
}

// The typed handlers come first; DefWindowProc gets what OnWndMsg does not know and the commands
// OnCommand declines.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

// Unpacks the parameters for the typed handlers. TRUE means a handler was called, even if that
// handler only fell back on Default(), so the default behaviour does not run twice.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT r = 0;
    // Decoded once for the mouse and key cases; for other messages these two values have no
    // meaning and are not used.
    const CPoint pt = CPoint::FromLParam(lParam);
    const UINT flags = static_cast<UINT>(wParam);
    switch (message) {
        case WM_CREATE:
            r = OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
            break;
        case WM_DESTROY:
            OnDestroy();
            break;
        case WM_CLOSE:
            OnClose();
            break;
        case WM_TIMER:
            OnTimer(wParam);
            break;
        case WM_COMMAND:
            // A command nobody took is reported as unhandled, which sends it on to DefWindowProc.
            if (!OnCommand(wParam, lParam))
                return FALSE;
            r = 1;
            break;
        case WM_SYSCOMMAND:
            OnSysCommand(static_cast<UINT>(wParam), lParam);
            break;
        case WM_ERASEBKGND:
            r = OnEraseBkgnd(reinterpret_cast<Dc*>(wParam));
            break;
        case WM_PAINT:
            OnPaint();
            break;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            // The handler gets the control type as a distance from WM_CTLCOLORMSGBOX, which itself
            // gives 0. The brush is packed into the result and unpacked by DecodeBrush in
            // OnCtlColor.
            r = EncodeBrush(OnCtlColor(reinterpret_cast<Dc*>(wParam),
                                       FromHandle(static_cast<HWND>(lParam)),
                                       message - WM_CTLCOLORMSGBOX));
            break;
        case WM_SETCURSOR:
            // `wParam` names the window under the pointer; `lParam` has the hit code in its low
            // half and the mouse message in its high half.
            r = OnSetCursor(FromHandle(static_cast<HWND>(wParam)), LOWORD(lParam), HIWORD(lParam));
            break;
        case WM_DRAWITEM:
            OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
            r = TRUE;
            break;
        case WM_MOUSEMOVE:
            OnMouseMove(flags, pt);
            break;
        case WM_MOUSELEAVE:
            OnMouseLeave();
            break;
        case WM_MOUSEHOVER:
            OnMouseHover(flags, pt);
            break;
        case WM_LBUTTONDOWN:
            OnLButtonDown(flags, pt);
            break;
        case WM_LBUTTONUP:
            OnLButtonUp(flags, pt);
            break;
        case WM_LBUTTONDBLCLK:
            OnLButtonDblClk(flags, pt);
            break;
        case WM_RBUTTONDOWN:
            OnRButtonDown(flags, pt);
            break;
        case WM_RBUTTONUP:
            OnRButtonUp(flags, pt);
            break;
        case WM_KEYDOWN:
            OnKeyDown(flags, LOWORD(lParam), HIWORD(lParam));
            break;
        case WM_KEYUP:
            OnKeyUp(flags, LOWORD(lParam), HIWORD(lParam));
            break;
        case WM_CHAR:
            OnChar(flags, LOWORD(lParam), HIWORD(lParam));
            break;
        case WM_MOVE:
            // Read with a sign, because a window can lie left of or above its origin: 0xFFFB means
            // -5, not 65531.
            OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            break;
        case WM_SIZE:
            // Sizes are not negative, so they are read without a sign; SetRect sends them so
            // clamped.
            OnSize(flags, LOWORD(lParam), HIWORD(lParam));
            break;
        case WM_SHOWWINDOW:
            OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
            break;
        case WM_QUERYDRAGICON:
            r = OnQueryDragIcon();
            break;
        // WM_SETTEXT, WM_SETFONT, WM_SETICON and the focus messages, among others, have no typed
        // handler and end here.
        default:
            return FALSE;
    }
    if (pResult)
        *pResult = r;
    return TRUE;
}

// Offers the message to the control's own procedure first, then applies the common behaviour.
// Several branches can destroy the window, so `rec` must not be used after them.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return 0;
    bool handled = false;
    if (rec->kind == WindowKind::Button) {
        // `handled` is separate from the result because 0 is a valid answer.
        const LRESULT r = ButtonProc(rec, message, wParam, lParam, &handled);
        if (handled)
            return r;
    } else if (rec->kind == WindowKind::Static) {
        const LRESULT r = StaticProc(rec, message, wParam, lParam, &handled);
        if (handled)
            return r;
    }
    switch (message) {
        // The step that really ends a window: an OnClose that does not call the base keeps it
        // open.
        case WM_CLOSE:
            DestroyWindowRecord(m_hWnd);
            return 0;
        case WM_SYSKEYDOWN:
            // Alt+F4 closes the top-level window through its system command.
            if (wParam == VK_F4) {
                if (WindowRecord* top = TopLevelOf(rec))
                    Send(top->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are not part of its identity and are masked
            // off: 0xF012 & 0xFFF0 is 0xF010, the value of SC_MOVE on Windows.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    // Sent as WM_CLOSE instead of destroying here, so that OnClose has its say.
                    Send(m_hWnd, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowRecord(rec, SW_MINIMIZE);
                    return 0;
                case SC_RESTORE:
                    ShowRecord(rec, SW_RESTORE);
                    return 0;
                case SC_MOVE:
                    if (IsTopLevel(rec) && GetBackend()) {
                        // The desktop's move loop takes the pointer until the button is up.
                        if (HWND cap = GetCaptureHwnd()) {
                            // Cleared before the message, so the window that loses the capture
                            // already sees it gone.
                            SetCaptureHwnd(0);
                            Send(cap, WM_CAPTURECHANGED, 0, 0);
                        }
                        CPoint pt;
                        GetCursorPos(&pt);
                        GetBackend()->SystemMove(m_hWnd, pt);
                    }
                    return 0;
                default:
                    return 0;
            }
        case WM_ERASEBKGND:
        case WM_PAINT:
            // A browser control has no pixels of its own to paint (it composes as a blank page).
            return 0;
        case WM_SETCURSOR:
            // The parent is asked first and, through this same default, its ancestors too. A
            // nonzero answer means an ancestor chose the cursor, and the arrow must not replace
            // it.
            if (rec->parent && Send(rec->parent, WM_SETCURSOR, wParam, lParam))
                return TRUE;
            if (LOWORD(lParam) == HTCLIENT)
                ui::SetCursor(IDC_ARROW);
            return FALSE;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            // Only the colours need a context; the brush is returned with or without one.
            if (Dc* dc = reinterpret_cast<Dc*>(wParam)) {
                dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
                dc->SetBkColor(GetSysColor(COLOR_BTNFACE));
            }
            return EncodeBrush(GetSysColorBrush(COLOR_BTNFACE));
        case WM_SETTEXT:
            // The text is read up to its terminating zero; a null pointer clears it.
            SetText(rec, lParam ? std::u16string_view(reinterpret_cast<const char16_t*>(lParam))
                                : std::u16string_view());
            return TRUE;
        case WM_SETFONT:
            // Only the pointer is kept, so the font must live as long as the window uses it.
            rec->font = reinterpret_cast<CFont*>(wParam);
            if (lParam)
                detail::Invalidate(rec, nullptr, true);
            return 0;
        case WM_SETICON: {
            // A reference to the chosen slot, so one path serves both sizes and gives back the
            // icon it replaces.
            HICON& slot = wParam ? rec->bigIcon : rec->smallIcon;
            const HICON previous = slot;
            slot = static_cast<HICON>(lParam);
            return previous;
        }
        default:
            return 0;
    }
}

// Runs the default behaviour for the message now being handled, with its original parameters:
// arguments a handler has altered have no effect. Outside a message it returns 0.
LRESULT CWnd::Default() {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || !rec->current)
        return 0;
    // Copied, because the default handling may destroy the window and its record with it.
    const MSG m = *rec->current;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// Points to the message being handled, so it must not be kept beyond the handler.
const MSG* CWnd::GetCurrentMessage() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? rec->current : nullptr;
}

// ---- Geometry ----
void CWnd::GetClientRect(CRect* rect) const {
    WindowRecord* rec = Find(m_hWnd);
    if (rect)
        *rect = rec ? CRect(0, 0, rec->rect.Width(), rec->rect.Height()) : CRect();
}

void CWnd::GetWindowRect(CRect* rect) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rect)
        return;
    if (!rec) {
        *rect = CRect();
        return;
    }
    // The corner is summed over the parents; the size comes from the record itself.
    const CPoint o = ClientOriginOnScreen(rec);
    *rect = CRect(o.x, o.y, o.x + rec->rect.Width(), o.y + rec->rect.Height());
}

// Subtracts the window's screen origin: with the origin at (105, 207), the screen point (110, 210)
// becomes (5, 3). Without a window the point is left as it was.
void CWnd::ScreenToClient(CPoint* pt) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || !pt)
        return;
    const CPoint o = ClientOriginOnScreen(rec);
    pt->x -= o.x;
    pt->y -= o.y;
}

void CWnd::ScreenToClient(CRect* rect) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || !rect)
        return;
    const CPoint o = ClientOriginOnScreen(rec);
    // The whole rectangle is shifted, so its size does not change.
    rect->OffsetRect(-o.x, -o.y);
}

void CWnd::ClientToScreen(CPoint* pt) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || !pt)
        return;
    const CPoint o = ClientOriginOnScreen(rec);
    pt->x += o.x;
    pt->y += o.y;
}

void CWnd::ClientToScreen(CRect* rect) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || !rect)
        return;
    const CPoint o = ClientOriginOnScreen(rec);
    rect->OffsetRect(o.x, o.y);
}

// Coordinates are the parent's for a child and the screen's for a top-level window. A negative
// width or height ends up as 0 in SetRect.
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL bRepaint) {
    AssertUiThread();
    if (WindowRecord* rec = Find(m_hWnd))
        SetRect(rec, CRect(x, y, x + width, y + height), bRepaint);
}

void CWnd::MoveWindow(const CRect& rect, BOOL bRepaint) {
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), bRepaint);
}

// Applies the rectangle first, then showing or hiding, then activation and last the order.
// Handlers run in between, so the record is found again, and FALSE is returned if the window did
// not survive.
BOOL CWnd::SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT flags) {
    AssertUiThread();
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    const HWND self = m_hWnd;
    // Starts from the present rectangle, so SWP_NOMOVE and SWP_NOSIZE keep their part of it.
    CRect r = rec->rect;
    if (!(flags & SWP_NOMOVE))
        r.MoveToXY(x, y);
    if (!(flags & SWP_NOSIZE)) {
        // Counts from the corner already moved: x = 10 and cx = 30 give left 10 and right 40.
        r.right = r.left + cx;
        r.bottom = r.top + cy;
    }
    SetRect(rec, r, !(flags & SWP_NOREDRAW));
    if (!(rec = Find(self)))
        return FALSE;
    // Shown without activation here; whether to activate is decided below by SWP_NOACTIVATE.
    if (flags & SWP_SHOWWINDOW)
        ShowRecord(rec, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW)
        ShowRecord(rec, SW_HIDE);
    if (!(rec = Find(self)))
        return FALSE;
    // Not tied to showing: a plain move of a visible window activates it too unless SWP_NOACTIVATE
    // is given.
    if (IsTopLevel(rec) && !(flags & SWP_NOACTIVATE) && (rec->style & WS_VISIBLE) && !rec->iconic)
        Activate(rec);
    if (!(flags & SWP_NOZORDER))
        SetZOrder(rec, hWndInsertAfter);
    return TRUE;
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT flags) {
    // No window to insert after means the top of the order.
    return SetWindowPos(pWndInsertAfter ? pWndInsertAfter->m_hWnd : HWND_TOP, x, y, cx, cy, flags);
}

// A child is centred in its parent. A top-level window is centred over the given window or its
// owner, or in the work area if that one is not on show, then kept inside the work area and moved
// off always-on-top windows.
void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return;
    CRect area;
    // The work area, not the whole screen: a window centred or kept inside it is never laid
    // under a panel.
    const CRect screenRect = ui::GetWorkArea();
    if (rec->parent) {
        // A child centres in its parent's client area.
        WindowRecord* p = Find(rec->parent);
        area = CRect(0, 0, p->rect.Width(), p->rect.Height());
        const int w = rec->rect.Width(), h = rec->rect.Height();
        // A child 50 wide in a parent 200 wide goes to x = 75. A child larger than its parent gets
        // a negative position and sticks out on both sides.
        MoveWindow((area.Width() - w) / 2, (area.Height() - h) / 2, w, h, TRUE);
        return;
    }
    CWnd* center = pAlternateOwner ? pAlternateOwner : FromHandle(rec->owner);
    WindowRecord* c = center ? Find(center->m_hWnd) : nullptr;
    // A hidden or minimised window is no useful place to centre on, so the work area is used
    // instead.
    if (c && IsShown(c)) {
        center->GetWindowRect(&area);
    } else {
        area = screenRect;
    }
    const int w = rec->rect.Width(), h = rec->rect.Height();
    // The middle of the area less half the width: for an area from 100 to 500 and a width of 200
    // this is 300 - 100 = 200.
    int x = (area.left + area.right) / 2 - w / 2;
    int y = (area.top + area.bottom) / 2 - h / 2;
    // Kept on the screen, as the classic framework does.
    if (x + w > screenRect.right)
        x = screenRect.right - w;
    // Tested after the right edge, so the left edge wins when the window is too wide: in an area
    // from 0 to 1000 a width of 1200 first gives x = -200, then 0.
    if (x < screenRect.left)
        x = screenRect.left;
    if (y + h > screenRect.bottom)
        y = screenRect.bottom - h;
    if (y < screenRect.top)
        y = screenRect.top;
    // Off the always-on-top windows already there, so they hide nothing of it; but over its
    // owner, whose word it is.
    std::vector<CRect> taken = ui::WindowsAbove(m_hWnd);
    // Matched by rectangle, not by handle; if the owner is not in the list, nothing is removed.
    if (c)
        std::erase(taken, c->rect);
    const CRect placed = ui::PlaceClearOf(CRect(x, y, x + w, y + h), screenRect, taken);
    // The -1 sizes and HWND_TOP are placeholders that SWP_NOSIZE and SWP_NOZORDER switch off.
    SetWindowPos(HWND_TOP, placed.left, placed.top, -1, -1,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Changes the order only; SetForegroundWindow is the call that activates.
BOOL CWnd::BringWindowToTop() {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    SetZOrder(rec, HWND_TOP);
    return TRUE;
}

// ---- State ----
BOOL CWnd::ShowWindow(int nCmdShow) {
    AssertUiThread();
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    // Read before the change, since the result is the former visibility and the record may be gone
    // afterwards.
    const BOOL was = (rec->style & WS_VISIBLE) ? TRUE : FALSE;
    ShowRecord(rec, nCmdShow);
    return was;
}

// Checks the style bit up through the parents but not the minimised state, so a minimised window
// still counts as visible.
BOOL CWnd::IsWindowVisible() const {
    for (WindowRecord* rec = Find(m_hWnd); rec; rec = Find(rec->parent)) {
        if (!(rec->style & WS_VISIBLE))
            return FALSE;
        if (!rec->parent)
            return TRUE;
    }
    return FALSE;
}

BOOL CWnd::IsIconic() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec && rec->iconic ? TRUE : FALSE;
}

// Looks at this window's own bit alone; a control in a disabled dialog still reports itself
// enabled.
BOOL CWnd::IsWindowEnabled() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec && !(rec->style & WS_DISABLED) ? TRUE : FALSE;
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL CWnd::EnableWindow(BOOL bEnable) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    const BOOL wasDisabled = (rec->style & WS_DISABLED) ? TRUE : FALSE;
    EnableRecord(rec, bEnable != FALSE);
    return wasDisabled;
}

DWORD CWnd::GetStyle() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? rec->style : 0;
}

DWORD CWnd::GetExStyle() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? rec->exStyle : 0;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    // Removal comes before addition, so a bit named in both ends up set: style 0x6 with remove 0x3
    // and add 0x1 becomes 0x5. FALSE also means that nothing had to change.
    const DWORD style = (rec->style & ~remove) | add;
    if (style == rec->style)
        return FALSE;
    SetStyle(rec, style);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    // Same rule as in ModifyStyle: a bit both removed and added stays set.
    const DWORD ex = (rec->exStyle & ~remove) | add;
    if (ex == rec->exStyle)
        return FALSE;
    SetExStyle(rec, ex);
    return TRUE;
}

void CWnd::SetWindowText(std::u16string_view text) {
    // A string view need not end in a zero, which WM_SETTEXT relies on, so a terminated copy is
    // sent. It goes as a message so that the window can handle it itself.
    const std::u16string copy(text);
    Send(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()));
}

// Changes what the control list reports as the name; the text and the drawing stay the same.
void CWnd::SetAccessibleName(std::u16string_view name) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || rec->accessibleName == name)
        return;
    rec->accessibleName = std::u16string(name);
    NotifyControls(rec);
}

void CWnd::SetAccessibleDescription(std::u16string_view description) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || rec->accessibleDescription == description)
        return;
    rec->accessibleDescription = std::u16string(description);
    // The description is part of the top-level state as well as of the control list, so both are
    // told. For a child the first call does nothing.
    NotifyTopLevel(rec, kChangeText);
    NotifyControls(rec);
}

void CWnd::GetWindowText(std::u16string& out) const {
    WindowRecord* rec = Find(m_hWnd);
    out = rec ? rec->text : std::u16string();
}

std::u16string CWnd::GetWindowText() const {
    std::u16string s;
    GetWindowText(s);
    return s;
}

int CWnd::GetWindowTextLength() const {
    WindowRecord* rec = Find(m_hWnd);
    // Counts UTF-16 units: a character outside the basic plane counts as two.
    return rec ? static_cast<int>(rec->text.size()) : 0;
}

std::u16string CWnd::GetClassName() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? rec->className : std::u16string();
}

void CWnd::SetIcon(HICON icon, BOOL bBigIcon) {
    Send(m_hWnd, WM_SETICON, bBigIcon ? 1 : 0, icon);
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? (bBigIcon ? rec->bigIcon : rec->smallIcon) : 0;
}

void CWnd::SetFont(CFont* font, BOOL bRedraw) {
    Send(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), bRedraw);
}

CFont* CWnd::GetFont() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? rec->font : nullptr;
}

// Stores a bare number. If it is really a pointer, the caller remains responsible for what it
// points to.
BOOL CWnd::SetProp(std::u16string_view name, intptr_t value) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    rec->props[std::u16string(name)] = value;
    return TRUE;
}

// A missing property and one stored as 0 look the same to the caller.
intptr_t CWnd::GetProp(std::u16string_view name) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return 0;
    auto it = rec->props.find(std::u16string(name));
    return it == rec->props.end() ? 0 : it->second;
}

// Hands the old value back, so a caller that keeps a pointer there can free it.
intptr_t CWnd::RemoveProp(std::u16string_view name) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return 0;
    auto it = rec->props.find(std::u16string(name));
    if (it == rec->props.end())
        return 0;
    const intptr_t v = it->second;
    rec->props.erase(it);
    return v;
}

// Works only on a top-level window that already has WS_EX_LAYERED. The first successful call is
// also what makes the window count as layered for the backend.
BOOL CWnd::SetLayeredWindowAttributes(COLORREF key, BYTE alpha, DWORD flags) {
    WindowRecord* rec = Find(m_hWnd);
    if (!IsTopLevel(rec) || !(rec->exStyle & WS_EX_LAYERED))
        return FALSE;
    rec->layeredSet = true;
    // Key and alpha are both stored whatever the flags say; the flags travel with them to the
    // backend.
    rec->colorKey = key;
    rec->alpha = alpha;
    rec->layeredFlags = flags;
    NotifyTopLevel(rec, kChangeLayered);
    SurfaceChanged(rec);
    return TRUE;
}

// Fails until the attributes have been set once; each output pointer may be null.
BOOL CWnd::GetLayeredWindowAttributes(COLORREF* key, BYTE* alpha, DWORD* flags) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec || !(rec->exStyle & WS_EX_LAYERED) || !rec->layeredSet)
        return FALSE;
    if (key)
        *key = rec->colorKey;
    if (alpha)
        *alpha = rec->alpha;
    if (flags)
        *flags = rec->layeredFlags;
    return TRUE;
}

// ---- Relations ----
CWnd* CWnd::GetDlgItem(int nID) const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return nullptr;
    // Direct children only, from the front of the list; a control nested inside another is not
    // found.
    for (HWND c : rec->children)
        if (WindowRecord* child = Find(c); child && child->id == static_cast<UINT>(nID))
            return child->object;
    return nullptr;
}

int CWnd::GetDlgCtrlID() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? static_cast<int>(rec->id) : 0;
}

int CWnd::SetDlgCtrlID(int nID) {
    WindowRecord* rec = Find(m_hWnd);
    // An identifier belongs to a child, so a top-level window is left alone. The 0 returned then
    // looks the same as a former identifier of 0.
    if (!rec || !rec->parent)
        return 0;
    const int previous = static_cast<int>(rec->id);
    rec->id = static_cast<UINT>(nID);
    return previous;
}

void CWnd::SetDlgItemText(int nID, std::u16string_view text) {
    if (CWnd* item = GetDlgItem(nID))
        item->SetWindowText(text);
}

CWnd* CWnd::GetParent() const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return nullptr;
    // For a top-level window the owner stands in for the parent. With neither, the handle is 0 and
    // the result null.
    return FromHandle(rec->parent ? rec->parent : rec->owner);
}

CWnd* CWnd::GetOwner() const {
    return GetParent();
}

// Gives the window itself when it is top-level. Owners are not followed, unlike in GetParent.
CWnd* CWnd::GetTopLevelParent() const {
    WindowRecord* top = TopLevelOf(Find(m_hWnd));
    return top ? top->object : nullptr;
}

CWnd* CWnd::GetLastActivePopup() const {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return nullptr;
    // The remembered popup counts only while its chain of owners still leads to this window: for A
    // owning B owning C, C is accepted for A. Otherwise the window answers with itself.
    if (WindowRecord* popup = Find(rec->lastActivePopup)) {
        for (WindowRecord* o = Find(popup->owner); o; o = Find(o->owner))
            if (o == rec)
                return popup->object;
    }
    return rec->object;
}

BOOL CWnd::SetForegroundWindow() {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    Activate(rec);
    return TRUE;
}

CWnd* CWnd::GetForegroundWindow() {
    return FromHandle(GetForegroundHwnd());
}

CWnd* CWnd::SetActiveWindow() {
    // Taken before the activation, which changes the answer.
    CWnd* previous = GetForegroundWindow();
    if (WindowRecord* rec = Find(m_hWnd))
        Activate(rec);
    return previous;
}

// Moves the focus, tells the old holder and then the new one, and returns the old holder. Without
// a window, or with the focus already here, nothing is sent.
CWnd* CWnd::SetFocus() {
    const HWND previous = GetFocusHwnd();
    if (!Find(m_hWnd) || previous == m_hWnd)
        return FromHandle(previous);
    // Recorded before the messages, so GetFocus gives the new holder even inside the old one's
    // WM_KILLFOCUS handler.
    SetFocusHwnd(m_hWnd);
    if (Find(previous))
        Send(previous, WM_KILLFOCUS, m_hWnd, 0);
    Send(m_hWnd, WM_SETFOCUS, previous, 0);
    // A control draws whether it has the focus: both are drawn again, and told to screen readers.
    for (HWND changed : {previous, m_hWnd})
        if (WindowRecord* rec = Find(changed); rec && rec->parent) {
            ui::Invalidate(rec, nullptr, true);
            NotifyControls(rec);
        }
    return FromHandle(previous);
}

CWnd* CWnd::GetFocus() {
    return FromHandle(GetFocusHwnd());
}

CWnd* CWnd::SetCapture() {
    const HWND previous = GetCaptureHwnd();
    // Without a window the capture stays where it is; the present holder is returned in both
    // cases.
    if (Find(m_hWnd))
        SetCaptureHwnd(m_hWnd);
    return FromHandle(previous);
}

CWnd* CWnd::GetCapture() {
    return FromHandle(GetCaptureHwnd());
}

// The menu is made empty on first use and belongs to the record, so callers must not delete it.
// Reverting discards it, and pointers handed out before are then dead.
CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return nullptr;
    if (bRevert) {
        rec->systemMenu.reset();
        return nullptr;
    }
    if (!rec->systemMenu) {
        rec->systemMenu = std::make_unique<CMenu>();
        rec->systemMenu->CreatePopupMenu();
    }
    return rec->systemMenu.get();
}

void CWnd::EnableToolTips(BOOL) {}

// ---- Timers ----
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    AssertUiThread();
    return SetTimerFor(m_hWnd, nIDEvent, nElapse);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    AssertUiThread();
    return KillTimerFor(m_hWnd, nIDEvent) ? TRUE : FALSE;
}

// ---- Painting ----
void CWnd::InvalidateRect(const CRect* rect, BOOL bErase) {
    if (WindowRecord* rec = Find(m_hWnd))
        detail::Invalidate(rec, rect, bErase != FALSE);
}

void CWnd::Invalidate(BOOL bErase) {
    InvalidateRect(nullptr, bErase);
}

// The pending area is a single rectangle, so it is cleared only when `rect` covers all of it. With
// (0, 0, 100, 100) pending, validating (0, 0, 100, 50) changes nothing.
void CWnd::ValidateRect(const CRect* rect) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return;
    CRect inter;
    if (!rect || (inter.IntersectRect(*rect, rec->update) && inter == rec->update)) {
        rec->update = CRect();
        rec->eraseNeeded = false;
    }
}

void CWnd::UpdateWindow() {
    if (WindowRecord* rec = Find(m_hWnd))
        PaintNow(rec, false);
}

// Marks areas for repainting, paints at once, or does both, depending on the flags. Unlike
// Invalidate, it can take in the descendants at every depth.
BOOL CWnd::RedrawWindow(const CRect* rect, void*, UINT flags) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return FALSE;
    const HWND self = m_hWnd;
    if (flags & RDW_INVALIDATE) {
        detail::Invalidate(rec, rect, (flags & RDW_ERASE) != 0);
        if (flags & RDW_ALLCHILDREN) {
            // Walks the descendants with a stack of handles instead of recursion. The copy leaves
            // the record's own list untouched.
            std::vector<HWND> stack(rec->children);
            while (!stack.empty()) {
                WindowRecord* c = Find(stack.back());
                stack.pop_back();
                if (!c)
                    continue;
                // `rect` is in this window's coordinates and means nothing to a child, so each
                // descendant is marked whole.
                detail::Invalidate(c, nullptr, (flags & RDW_ERASE) != 0);
                stack.insert(stack.end(), c->children.begin(), c->children.end());
            }
        }
    }
    // Either flag leads to the same painting, which includes the children only with
    // RDW_ALLCHILDREN.
    if ((flags & (RDW_UPDATENOW | RDW_ERASENOW)) && (rec = Find(self)))
        PaintNow(rec, (flags & RDW_ALLCHILDREN) != 0);
    return TRUE;
}

// The context is allocated here and belongs to the caller, who must give it back through
// ReleaseDC.
Dc* CWnd::GetDC() {
    return Find(m_hWnd) ? new CClientDC(this) : nullptr;
}

int CWnd::ReleaseDC(Dc* dc) {
    delete dc;
    return 1;
}

// ---- Browser events: no entry of this class handles them ----
void CWnd::OnDocumentComplete(UINT, DispatchPtr, const std::u16string&) {}
void CWnd::OnNavigateComplete2(UINT, DispatchPtr, const std::u16string&) {}
void CWnd::OnNavigateError(UINT, DispatchPtr, const std::u16string&, const std::u16string&, int32_t,
                           bool&) {}
void CWnd::OnNewWindow2(UINT, WebView*&, bool&) {}
// Leaves `app` and `cancel` as they came, so by default the backend opens the page in a browser
// window of its own.
void CWnd::OnNewWindow3(UINT, WebView*&, bool&, uint32_t, const std::u16string&,
                        const std::u16string&) {}
void CWnd::OnTitleChange(UINT, const std::u16string&) {}
// `cancel` is left as it came; an owner that wants to keep the page's window must override this.
void CWnd::OnWindowClosing(UINT, bool, bool&) {}
void CWnd::OnDownloadComplete(UINT) {}

// ---- Typed handlers' defaults ----
int CWnd::OnCreate(LPCREATESTRUCT) {
    // An override that returns -1 makes CreateWindowRecord give the window up.
    return static_cast<int>(Default());
}
void CWnd::OnDestroy() {
    Default();
}
// The default destroys the window; an override that wants to keep it open leaves out this call.
void CWnd::OnClose() {
    Default();
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
// FALSE means not handled and passes the command on to DefWindowProc.
BOOL CWnd::OnCommand(WPARAM, LPARAM) {
    return FALSE;
}
// The default carries out close, minimise, restore and move, so an override must pass on the
// commands it does not handle itself.
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
BOOL CWnd::OnEraseBkgnd(Dc*) {
    return static_cast<BOOL>(Default());
}
// For a button or a static, Default() leads to the control's own procedure, so an override that
// skips it takes over the drawing.
void CWnd::OnPaint() {
    Default();
}
// Turns the packed result of the default back into a brush; OnWndMsg packs it again for the
// sender.
HBRUSH CWnd::OnCtlColor(Dc*, CWnd*, UINT) {
    return DecodeBrush(Default());
}
// A nonzero result tells a child asking through WM_SETCURSOR that the cursor is settled.
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT lpDrawItemStruct) {
    // Reflected to the control, which draws itself.
    if (!lpDrawItemStruct)
        return;
    // Only an object derived from CButton draws itself here; for other windows, or a handle that
    // is gone, nothing happens.
    if (auto* button = dynamic_cast<CButton*>(FromHandle(lpDrawItemStruct->hwndItem)))
        button->DrawItem(lpDrawItemStruct);
}
// The arguments are unnamed because Default() takes the original message from the record; the same
// holds for the input handlers below.
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseLeave() {
    Default();
}
void CWnd::OnMouseHover(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnMove(int, int) {
    Default();
}
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnShowWindow(BOOL, UINT) {
    Default();
}
HICON CWnd::OnQueryDragIcon() {
    return static_cast<HICON>(Default());
}
// Called last of all when a window goes, and only on an object the framework does not own. This is
// the place where such an object may delete itself.
void CWnd::PostNcDestroy() {}

// ---- Free functions ----
intptr_t GetWindowLong(HWND hwnd, int index) {
    WindowRecord* rec = Find(hwnd);
    if (!rec)
        return 0;
    switch (index) {
        case GWL_STYLE:
            return rec->style;
        case GWL_EXSTYLE:
            return rec->exStyle;
        case GWL_ID:
            return rec->id;
        default:
            return 0;
    }
}

// Styles go through SetStyle and SetExStyle, so the backend hears of them and the views follow.
// The identifier changes only for a child, though the old value is returned either way.
intptr_t SetWindowLong(HWND hwnd, int index, intptr_t value) {
    WindowRecord* rec = Find(hwnd);
    if (!rec)
        return 0;
    // Read before the change. A result of 0 may be a real old value as well as a failure.
    const intptr_t previous = GetWindowLong(hwnd, index);
    switch (index) {
        case GWL_STYLE:
            SetStyle(rec, static_cast<DWORD>(value));
            break;
        case GWL_EXSTYLE:
            SetExStyle(rec, static_cast<DWORD>(value));
            break;
        case GWL_ID:
            if (rec->parent)
                rec->id = static_cast<UINT>(value);
            break;
        default:
            return 0;
    }
    return previous;
}

// Knows the width and height of the screen; other indexes give 0.
int GetSystemMetrics(int index) {
    const CSize s = ui::GetScreenSize();
    switch (index) {
        case SM_CXSCREEN:
            return s.cx;
        case SM_CYSCREEN:
            return s.cy;
        default:
            return 0;
    }
}

// Takes the larger of the left and top edges and the smaller of the right and bottom ones: (0, 0,
// 10, 10) and (5, 5, 20, 20) give (5, 5, 10, 10). Rectangles that merely touch have nothing in
// common, and the result is then reset to zero.
bool CRect::IntersectRect(const CRect& a, const CRect& b) {
    CRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom));
    if (r.IsRectEmpty())
        r = CRect();
    *this = r;
    return !r.IsRectEmpty();
}

// An empty rectangle adds nothing. Otherwise joining an empty one at the origin with (50, 50, 60,
// 60) would stretch the result to (0, 0, 60, 60). False means that both were empty.
bool CRect::UnionRect(const CRect& a, const CRect& b) {
    if (a.IsRectEmpty()) {
        *this = b.IsRectEmpty() ? CRect() : b;
    } else if (b.IsRectEmpty()) {
        *this = a;
    } else {
        *this = CRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom));
    }
    return !IsRectEmpty();
}

}  // namespace ui
