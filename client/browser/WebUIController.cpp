#include "client/browser/WebUIController.h"

HRESULT CWebUIController::AttachBrowser(const CExplorer2* pBrowser) {
    // The previous browser's documents keep their handler until they are replaced.
    m_hBrowser = pBrowser != nullptr ? pBrowser->GetSafeHwnd() : 0;
    ui::WebView* view = GetBrowser();
    if (view == nullptr) {
        m_hBrowser = 0;
        return S_OK;
    }
    // The view applies the settings to each document and frame document as it loads, so
    // installing now covers the navigations the owner starts after attaching.
    InstallUIHandler(view->GetDispatch());
    return S_OK;
}

ui::WebView* CWebUIController::GetBrowser() const {
    const ui::CWnd* control = ui::CWnd::FromHandle(m_hBrowser);
    return control != nullptr ? control->GetWebView() : nullptr;
}

HRESULT CWebUIController::Invoke(DISPID dispIdMember, const EventParams* pDispParams) {
    if (pDispParams == nullptr) {
        return E_INVALIDARG;
    }
    if (dispIdMember != DISPID_NAVIGATECOMPLETE2) {
        return S_OK;
    }
    if (pDispParams->cArgs() < 2) {
        return E_INVALIDARG;
    }
    // Stored last-first: the second stored argument is the event's first, the browser object.
    const EventArg& browserObject = pDispParams->rgvarg[1];
    if (browserObject.vt != VT_DISPATCH) {
        return E_INVALIDARG;
    }
    InstallUIHandler(browserObject.pdispVal);
    return S_OK;
}

void CWebUIController::OnNavigateComplete2(ui::DispatchPtr pDisp, const std::u16string& url) {
    const EventParams params = MakeNavigateComplete2Params(pDisp, url);
    Invoke(DISPID_NAVIGATECOMPLETE2, &params);
}

void CWebUIController::InstallUIHandler(ui::DispatchPtr pDisp) {
    ui::WebView* view = GetBrowser();
    if (pDisp == nullptr || view == nullptr) {
        return;
    }
    DOCHOSTUIINFO info;
    GetHostInfo(&info);
    view->SetHostFlags((info.dwFlags & DOCHOSTUIFLAG_NO3DBORDER) == 0,
                       (info.dwFlags & DOCHOSTUIFLAG_SCROLL_NO) == 0);
}

HRESULT CWebUIController::GetHostInfo(DOCHOSTUIINFO* pInfo) const {
    if (pInfo != nullptr) {
        if (!m_bShow3DBorder) {
            pInfo->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER;
        }
        if (!m_bShowScrollBars) {
            pInfo->dwFlags |= DOCHOSTUIFLAG_SCROLL_NO;
        }
    }
    return S_OK;
}
