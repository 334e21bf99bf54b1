// The standard controls' own behaviour: push buttons (capture, click, owner draw), static texts
// (coloured by the parent's WM_CTLCOLORSTATIC) and tool tips.
#include "ui/core/Controls.h"

#include <cairo.h>

#include <algorithm>

#include "ui/core/Backend.h"
#include "ui/core/Dc.h"
#include "ui/core/Model.h"
#include "ui/core/ProgramMark.h"

namespace ui {

using namespace detail;

namespace {

// The position within the parent is dropped: a control at (10, 50) sized 80 by 24 gives (0, 0, 80,
// 24), the space in which painting and hit tests work.
CRect ClientOf(const WindowRecord* rec) {
    return CRect(0, 0, rec->rect.Width(), rec->rect.Height());
}

// The CLEAR operator makes the pixels fully transparent instead of painting a colour, so when the
// window tree is composed the parent's pixels show through. Without a surface there is nothing to
// clear.
void ClearArea(WindowRecord* rec, const CRect& area) {
    if (!rec->surface)
        return;
    cairo_t* cr = cairo_create(rec->surface);
    cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_destroy(cr);
}

void PaintButton(WindowRecord* rec) {
    const HWND hwnd = rec->hwnd;
    Dc dc(rec->surface, rec->paintRect);
    const CRect client = ClientOf(rec);
    if ((rec->style & BS_TYPEMASK) == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis;
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = rec->id;
        dis.itemAction = ODA_DRAWENTIRE;
        if (rec->buttonPushed)
            dis.itemState |= ODS_SELECTED;
        if (rec->style & WS_DISABLED)
            dis.itemState |= ODS_DISABLED;
        if (GetFocusHwnd() == hwnd)
            dis.itemState |= ODS_FOCUS;
        dis.hwndItem = hwnd;
        // Both `dis` and `dc` live on this stack frame, so the receiver of WM_DRAWITEM may use the
        // pointers only until the send returns.
        dis.hDC = &dc;
        dis.rcItem = client;
        if (rec->parent)
            Send(rec->parent, WM_DRAWITEM, rec->id, reinterpret_cast<LPARAM>(&dis));
        // The record is not touched after the send, because the parent's handler may have
        // destroyed the button.
        return;
    }
    // A plain push button: the face, a one-pixel frame and the centred caption.
    dc.FillSolidRect(client, rec->buttonPushed ? RGB(204, 228, 247) : GetSysColor(COLOR_BTNFACE));
    const COLORREF frame = RGB(173, 173, 173);
    dc.FillSolidRect(client.left, client.top, client.Width(), 1, frame);
    // Right and bottom edges are exclusive, so in a button 24 pixels high the lower frame line is
    // row 23.
    dc.FillSolidRect(client.left, client.bottom - 1, client.Width(), 1, frame);
    dc.FillSolidRect(client.left, client.top, 1, client.Height(), frame);
    dc.FillSolidRect(client.right - 1, client.top, 1, client.Height(), frame);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor((rec->style & WS_DISABLED) ? RGB(160, 160, 160) : GetSysColor(COLOR_BTNTEXT));
    CRect text = client;
    dc.DrawText(rec->text, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void PaintStatic(WindowRecord* rec) {
    const HWND hwnd = rec->hwnd;
    // Copied by value, since the area is still needed after the send below, when the old record
    // may be gone.
    const CRect area = rec->paintRect;
    // What the static does not paint shows the parent beneath it.
    ClearArea(rec, area);
    Dc dc(rec->surface, area);
    HBRUSH brush;
    if (rec->parent)
        brush =
            DecodeBrush(Send(rec->parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(&dc), hwnd));
    // The parent's handler can destroy this control, so the record is looked up again by handle
    // before any further use.
    if (!(rec = Find(hwnd)))
        return;
    const CRect client = ClientOf(rec);
    // A solid brush fills the control and kNone falls back to the button face colour. Any other
    // kind fills nothing and leaves the cleared, see-through pixels under the text.
    if (brush.kind == HBRUSH::kSolid)
        dc.FillSolidRect(client, brush.color);
    else if (brush.kind == HBRUSH::kNone)
        dc.FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
    if ((rec->style & 0x1F) == SS_ICON) {
        // Every icon a static shows is the program's own.
        cairo_surface_flush(rec->surface);
        cairo_t* cr = cairo_create(rec->surface);
        // This context is separate from `dc` and starts unclipped, so drawing is limited to the
        // area being repainted here.
        cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
        cairo_clip(cr);
        cairo_translate(cr, client.left, client.top);
        // The shorter side is passed: a static of 48 by 32 gives 32, measured from its top left
        // corner.
        DrawProgramMark(cr, std::min(client.Width(), client.Height()));
        cairo_destroy(cr);
        cairo_surface_mark_dirty(rec->surface);
        return;
    }
    UINT format = DT_SINGLELINE;
    // SS_ICON has both of these bits set and has already returned above. Values other than centre
    // and right, such as 0x0C (low bits 0), are drawn left-aligned.
    switch (rec->style & 0x3) {
        case SS_CENTER:
            format |= DT_CENTER;
            break;
        case SS_RIGHT:
            format |= DT_RIGHT;
            break;
        default:
            format |= DT_LEFT;
            break;
    }
    if (rec->style & WS_DISABLED)
        dc.SetTextColor(RGB(160, 160, 160));
    CRect text = client;
    dc.DrawText(rec->text, &text, format);
}

}  // namespace

namespace detail {

// A press sets `buttonTracking` and `buttonPushed`. While tracking, moves change only
// `buttonPushed`, and a release or loss of capture clears both. `buttonPushed` is therefore true
// only during a tracked press with the pointer last seen inside.
LRESULT ButtonProc(WindowRecord* rec, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    const HWND hwnd = rec->hwnd;
    const CPoint pt = CPoint::FromLParam(lParam);
    *handled = true;
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the button paints all of itself
        case WM_PAINT:
            PaintButton(rec);
            return 0;
        case WM_LBUTTONDOWN:
        // The second press of a quick pair arrives as a double click, so it must count as a press
        // or rapid clicking would lose every other click.
        case WM_LBUTTONDBLCLK:
            if (rec->style & WS_DISABLED)
                return 0;
            // Capture keeps moves and the release coming here even when the pointer has left the
            // button.
            SetCaptureHwnd(hwnd);
            rec->buttonTracking = true;
            rec->buttonPushed = true;
            Invalidate(rec, nullptr, true);
            return 0;
        case WM_MOUSEMOVE:
            if (rec->buttonTracking && GetCaptureHwnd() == hwnd) {
                const bool inside = ClientOf(rec).PtInRect(pt);
                // Repaints only when the pointer crosses the edge, not on every move.
                if (inside != rec->buttonPushed) {
                    rec->buttonPushed = inside;
                    Invalidate(rec, nullptr, true);
                }
            }
            return 0;
        case WM_LBUTTONUP: {
            if (!rec->buttonTracking)
                return 0;
            // Decided before the flags are reset below. Dragging off and releasing outside gives
            // no click.
            const bool click = rec->buttonPushed && ClientOf(rec).PtInRect(pt);
            // Cleared before capture is released, so that a WM_CAPTURECHANGED arriving during the
            // release finds no press to cancel.
            rec->buttonTracking = false;
            rec->buttonPushed = false;
            Invalidate(rec, nullptr, true);
            if (GetCaptureHwnd() == hwnd)
                ReleaseCapture();
            if (!(rec = Find(hwnd)))
                return 0;
            if (click) {
                // Toggled before the parent is told, so its WM_COMMAND handler already reads the
                // new state through GetCheck. Any nonzero state becomes 0.
                if ((rec->style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
                    rec->check = rec->check ? 0 : 1;
                if (rec->parent)
                    Send(rec->parent, WM_COMMAND, MAKEWPARAM(static_cast<int>(rec->id), BN_CLICKED),
                         static_cast<LPARAM>(hwnd));
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Losing capture in mid-press cancels it: a later button release finds no tracking and
            // sends no click.
            if (rec->buttonTracking) {
                rec->buttonTracking = false;
                rec->buttonPushed = false;
                Invalidate(rec, nullptr, true);
            }
            return 0;
        case WM_ENABLE:
            // The caption colour depends on WS_DISABLED.
            Invalidate(rec, nullptr, true);
            return 0;
        default:
            *handled = false;
            return 0;
    }
    (void)wParam;
}

LRESULT StaticProc(WindowRecord* rec, UINT message, WPARAM, LPARAM, bool* handled) {
    *handled = true;
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // painted with the parent's brush in WM_PAINT
        case WM_PAINT:
            PaintStatic(rec);
            return 0;
        default:
            *handled = false;
            return 0;
    }
}

}  // namespace detail

// ---- CButton ----
BOOL CButton::Create(std::u16string_view caption, DWORD style, const CRect& rect, CWnd* pParent,
                     UINT nID) {
    return CWnd::Create(kButtonClassName, caption, style | WS_CHILD, rect, pParent, nID);
}

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

UINT CButton::GetButtonStyle() const {
    // Only the low byte is the button's own style: 0x5001000B gives 0x0B (BS_OWNERDRAW), without
    // the window style bits.
    return GetStyle() & 0xFF;
}

void CButton::SetButtonStyle(UINT style, BOOL bRedraw) {
    // Clears the old low byte and sets the new one; the window style bits above it stay as they
    // are.
    ModifyStyle(0xFF, style & 0xFF);
    if (bRedraw)
        Invalidate(TRUE);
}

int CButton::GetCheck() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec ? rec->check : 0;
}

void CButton::SetCheck(int check) {
    if (WindowRecord* rec = Find(m_hWnd)) {
        rec->check = check;
        detail::Invalidate(rec, nullptr, true);
    }
}

bool CButton::IsPushed() const {
    WindowRecord* rec = Find(m_hWnd);
    return rec && rec->buttonPushed;
}

// ---- CStatic ----
BOOL CStatic::Create(std::u16string_view text, DWORD style, const CRect& rect, CWnd* pParent,
                     UINT nID) {
    return CWnd::Create(kStaticClassName, text, style | WS_CHILD, rect, pParent, nID);
}

// ---- CToolTipCtrl ----
BOOL CToolTipCtrl::Create(CWnd* pParent, DWORD) {
    if (!pParent || !IsWindow(pParent->m_hWnd))
        return FALSE;
    m_parent = pParent->m_hWnd;
    m_bCreated = true;
    return TRUE;
}

void CToolTipCtrl::Activate(BOOL bActivate) {
    // Activating before a successful Create has no effect, and has to be repeated afterwards.
    m_bActive = m_bCreated && bActivate;
    if (!m_bActive && m_shown) {
        m_shown = 0;
        if (Backend* b = GetBackend())
            b->ShowToolTip(0, std::u16string(), CPoint());
    }
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, std::u16string_view text) {
    if (!m_bCreated || !pWnd || !IsWindow(pWnd->m_hWnd))
        return FALSE;
    // Tools are keyed by window handle, so adding the same window again replaces its text.
    m_tools[pWnd->m_hWnd] = std::u16string(text);
    return TRUE;
}

void CToolTipCtrl::UpdateTipText(std::u16string_view text, CWnd* pWnd) {
    // The check keeps the index operator from adding a tool for a window that was never
    // registered.
    if (pWnd && m_tools.count(pWnd->m_hWnd))
        m_tools[pWnd->m_hWnd] = std::u16string(text);
}

void CToolTipCtrl::DelTool(CWnd* pWnd) {
    if (pWnd)
        m_tools.erase(pWnd->m_hWnd);
}

void CToolTipCtrl::RelayEvent(const MSG* pMsg) {
    if (!pMsg || !m_bActive)
        return;
    Backend* backend = GetBackend();
    if (!backend)
        return;
    auto hide = [&] {
        if (!m_shown)
            return;
        m_shown = 0;
        backend->ShowToolTip(0, std::u16string(), CPoint());
    };
    switch (pMsg->message) {
        case WM_MOUSEMOVE: {
            auto it = m_tools.find(pMsg->hwnd);
            if (it == m_tools.end() || !IsWindow(pMsg->hwnd)) {
                hide();
                return;
            }
            // Further moves over the same tool leave the tip where it first appeared.
            if (m_shown == pMsg->hwnd)
                return;
            m_shown = pMsg->hwnd;
            // Below the pointer, as the platform places tips.
            backend->ShowToolTip(pMsg->hwnd, it->second, CPoint(pMsg->pt.x, pMsg->pt.y + 20));
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MOUSELEAVE:
            // When the pointer goes from one tool straight to another, the first one's leave
            // message may come after the second tip is shown; it must not hide that tip. Button
            // presses hide whichever tip is up.
            if (pMsg->message != WM_MOUSELEAVE || pMsg->hwnd == m_shown)
                hide();
            return;
        default:
            return;
    }
}

std::u16string CToolTipCtrl::GetToolText(const CWnd* pWnd) const {
    if (!pWnd)
        return {};
    auto it = m_tools.find(pWnd->m_hWnd);
    return it == m_tools.end() ? std::u16string() : it->second;
}

}  // namespace ui
