// The host UI handler of an HTML window's browser: once attached to a browser, every document
// and frame document it shows gets the handler's host settings (no 3-D border, no scroll bars
// when the flags say so). Set the two flags first, then attach. A member of its owner window;
// user-interface thread only.
#pragma once

#include <cstdint>

#include "client/browser/BrowserEvents.h"
#include "client/browser/Explorer2.h"
#include "ui/core/Types.h"
#include "ui/core/WebView.h"

// The host information the browser asks its handler for.
inline constexpr uint32_t DOCHOSTUIFLAG_NO3DBORDER = 0x4;
inline constexpr uint32_t DOCHOSTUIFLAG_SCROLL_NO = 0x8;
struct DOCHOSTUIINFO {
    uint32_t cbSize = sizeof(DOCHOSTUIINFO);
    uint32_t dwFlags = 0;
    uint32_t dwDoubleClick = 0;
};

class CWebUIController {
public:
    CWebUIController() = default;
    CWebUIController(const CWebUIController&) = delete;
    CWebUIController& operator=(const CWebUIController&) = delete;

    // Drops the previous browser and attaches the control `pBrowser` (null, or a wrapper
    // without a control: stays detached). The handler is installed at once, for every document
    // and frame document the browser shows from now on. S_OK. The controller keeps only the
    // control's handle, so a control destroyed before its controller leaves nothing dangling.
    HRESULT AttachBrowser(const CExplorer2* pBrowser);
    // An event of the attached browser. NavigateComplete2 installs the handler on the document
    // of the browser object it names; other events are accepted and ignored. E_INVALIDARG for a
    // missing argument block, or a NavigateComplete2 without a browser object as its first
    // argument.
    HRESULT Invoke(DISPID dispIdMember, const EventParams* pDispParams);
    // Forwards the owner's NavigateComplete2 of the attached browser.
    void OnNavigateComplete2(ui::DispatchPtr pDisp, const std::u16string& url);
    // Installs the handler on the document shown by browser object `pDisp` of the attached
    // browser; nothing for a null object or without a browser.
    void InstallUIHandler(ui::DispatchPtr pDisp);
    // ORs NO3DBORDER and SCROLL_NO into the flags as the settings ask; flags already present
    // stay. S_OK, also for a null structure.
    HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) const;

    // The attached control's web view; null when detached or when the control is gone.
    ui::WebView* GetBrowser() const;
    bool IsAttached() const { return GetBrowser() != nullptr; }

    ui::BOOL m_bShow3DBorder = TRUE;
    ui::BOOL m_bShowScrollBars = TRUE;

private:
    ui::HWND m_hBrowser = 0;
};
