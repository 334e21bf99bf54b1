// The browser control wrapper: a child window hosting the framework's web view, with the
// operations the owners use (navigate, current URL, refresh, register as browser, application
// object, control identity) and the drag strip that lets a frameless HTML window be moved by its
// page. The control's events go to the owner (the parent) by control identifier. User-interface
// thread only.
#pragma once

#include <string>
#include <string_view>

#include "ui/core/Types.h"
#include "ui/core/WebView.h"
#include "ui/core/Wnd.h"

class CExplorer2 : public ui::CWnd {
public:
    // The window name that switches the drag strip on.
    static constexpr std::u16string_view kDragWindowName = u"WindowBase";
    // The strip: the top kDragStripHeight pixels minus the right-most kDragStripRightGap.
    static constexpr int kDragStripHeight = 30;
    static constexpr int kDragStripRightGap = 25;

    CExplorer2() = default;
    ~CExplorer2() override = default;

    // Remembers the window name and creates the browser control as child `nID` of `pParent`;
    // the class name and the context are not used. FALSE when the control cannot be made.
    ui::BOOL Create(std::u16string_view className, std::u16string_view windowName, ui::DWORD style,
                    const ui::CRect& rect, ui::CWnd* pParent, ui::UINT nID,
                    void* pContext = nullptr) override;

    // The operations do nothing (and read as empty) while there is no control.
    void Navigate(std::u16string_view url);
    std::u16string GetLocationURL() const;
    void Refresh();
    void SetRegisterAsBrowser(ui::BOOL bRegister);
    // The object that satisfies a pending new-window request (the NewWindow3 out-parameter), so
    // the requested page opens in this control; null without a control.
    ui::WebView* GetApplication() const;
    // The control's web view, for the host UI handler; null without a control.
    ui::WebView* GetBrowser() const { return GetWebView(); }
    // The top-level browser object: equal to the `pDisp` of this control's top-level events,
    // different from any frame's. Null without a control.
    ui::DispatchPtr GetDispatch() const;

    // A left press in the drag strip of a "WindowBase" browser moves the parent window; the
    // press still reaches the page.
    ui::BOOL PreTranslateMessage(ui::MSG* pMsg) override;

    // Whether `ptClient` lies in the drag strip of a control `controlWidth` pixels wide (right
    // and bottom edges excluded).
    static bool IsInDragStrip(int controlWidth, ui::CPoint ptClient);

    const std::u16string& GetWindowName() const { return m_strWindowName; }

private:
    // Empty for a browser bound from a dialog template (the main window's).
    std::u16string m_strWindowName;
};
