/*
 * Passes browser calls on to the web view of its window, looking the view up on every call instead
 * of keeping a pointer. Create records the window name, and PreTranslateMessage compares it later
 * to decide whether a press near the top moves the parent.
 */
#include "client/browser/Explorer2.h"

ui::BOOL CExplorer2::Create(std::u16string_view className, std::u16string_view windowName,
                            ui::DWORD style, const ui::CRect& rect, ui::CWnd* pParent, ui::UINT nID,
                            void* pContext) {
    // Stored before the control is made, so the name is in place for any message that arrives
    // during creation.
    m_strWindowName.assign(windowName);
    return CreateControl(ui::kBrowserClsid, windowName, style, rect, pParent, nID);
}

void CExplorer2::Navigate(std::u16string_view url) {
    if (ui::WebView* view = GetWebView()) {
        view->Navigate(url);
    }
}

std::u16string CExplorer2::GetLocationURL() const {
    if (ui::WebView* view = GetWebView()) {
        return view->GetLocationURL();
    }
    return {};
}

void CExplorer2::Refresh() {
    if (ui::WebView* view = GetWebView()) {
        view->Refresh();
    }
}

void CExplorer2::SetRegisterAsBrowser(ui::BOOL bRegister) {
    if (ui::WebView* view = GetWebView()) {
        view->SetRegisterAsBrowser(bRegister != FALSE);
    }
}

ui::WebView* CExplorer2::GetApplication() const {
    return GetWebView();
}

ui::DispatchPtr CExplorer2::GetDispatch() const {
    if (ui::WebView* view = GetWebView()) {
        return view->GetDispatch();
    }
    return nullptr;
}

bool CExplorer2::IsInDragStrip(int controlWidth, ui::CPoint ptClient) {
    // For a control 400 pixels wide the strip covers x from 0 to 374 and y from 0 to 29.
    const ui::CRect strip(0, 0, controlWidth - kDragStripRightGap, kDragStripHeight);
    return strip.PtInRect(ptClient);
}

ui::BOOL CExplorer2::PreTranslateMessage(ui::MSG* pMsg) {
    if (pMsg != nullptr && pMsg->message == ui::WM_LBUTTONDOWN &&
        m_strWindowName == kDragWindowName && m_hWnd != 0) {
        ui::CRect rcWindow;
        GetWindowRect(&rcWindow);
        // Works on a copy, so the message keeps its screen position for the base class.
        ui::CPoint pt = pMsg->pt;
        ScreenToClient(&pt);
        const ui::CWnd* parent = GetParent();
        if (parent != nullptr && IsInDragStrip(rcWindow.Width(), pt)) {
            // Both handles are taken before the send, because afterwards neither this object nor
            // the parent may exist to be asked.
            const ui::HWND self = m_hWnd;
            const ui::HWND hParent = parent->GetSafeHwnd();
            // Returns once the system's move loop ends; the parent then sees the press end.
            ui::SendMessage(hParent, ui::WM_SYSCOMMAND, ui::SC_DRAGMOVE, 0);
            ui::PostMessage(hParent, ui::WM_LBUTTONUP, 0, ui::MAKELPARAM(pt.x, pt.y));
            // The move loop runs other messages; the control may have gone with its window.
            if (ui::CWnd::FromHandle(self) != this) {
                return FALSE;
            }
        }
    }
    return ui::CWnd::PreTranslateMessage(pMsg);
}
