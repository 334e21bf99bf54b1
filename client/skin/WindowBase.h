// The frameless HTML window that every popup of the client shares: sized from the skin named by
// a picture-name prefix (prefix + "BG", "SWFLOADING", "HTML"), a loading state until its
// top-level page completes, the error skin for the service's error page, the error picture and
// button when navigation fails or the network is down, and WM_HTMLWND_CLOSED to the main window
// when it closes. Created, shown and deleted by the main window. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/browser/Explorer2.h"
#include "client/browser/ShockwaveFlash.h"
#include "client/browser/WebUIController.h"
#include "common/skin/WBButton.h"
#include "ui/core/Dialog.h"
#include "ui/core/Types.h"

// TRUE when the last HTML window managed to create its Flash control. User-interface thread.
inline ui::BOOL g_bFlashAvailable = FALSE;

class CWindowBase : public ui::CDialog {
public:
    // Posted to the application's main window when an HTML window closes; wParam says which.
    static constexpr ui::UINT WM_HTMLWND_CLOSED = 0x046B;
    static constexpr ui::WPARAM kClosedOther = 0;
    static constexpr ui::WPARAM kClosedTicket = 1;
    static constexpr ui::WPARAM kClosedClientVersion = 2;

    // The dialog template of every HTML window: OK 1, Cancel 2 (the error button), text 1019.
    static constexpr ui::UINT kTemplateId = 108;
    // The title every HTML window carries; the main window finds open prompts by it.
    // The title's message id; the window shows it translated (text::Translate).
    static constexpr char16_t kWindowTitle[] = u"Pinvo-弹出窗口";
    static constexpr ui::UINT kNetErrorTextId = 1019;
    static constexpr ui::UINT kBrowserId = 1324;
    // Any identifier the template's controls do not use.
    static constexpr ui::UINT kFlashId = 1325;
    // The offline check while the page loads.
    static constexpr ui::UINT_PTR kTimerOffline = 1;
    static constexpr ui::UINT kOfflinePeriod = 200;

    // Registers template 108 when it is not registered yet.
    static void RegisterTemplate();

    CWindowBase(ui::UINT nIDTemplate, std::u16string prefix, ui::CWnd* pParent);
    ~CWindowBase() override;

    // Takes the skin of `prefix`: the window's size from prefix + "BG" (position kept), the page
    // shown over it. 0, or -1018 when prefix + "BG" or prefix + "HTML" is missing.
    int SwitchSkin(std::u16string_view prefix);

    // The steps of the initialisation; each returns 0 or -1018.
    int LoadSkin();
    int StartLoadingAnimation();
    int CreateBrowser();
    int LoadStatusPictures(std::u16string_view themeName);
    int LayoutFromTheme(std::u16string_view aspectClass);
    // Places the "ERRORMSGOK" button below the centred error picture and shows it; nothing when
    // the theme has no such picture.
    void ShowErrorButton();

    const std::u16string& GetPicPrefix() const { return m_strPicPrefix; }
    bool IsNavError() const { return m_bNavError != 0; }

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;
    ui::BOOL PreTranslateMessage(ui::MSG* pMsg) override;
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

    void OnDocumentComplete(ui::UINT nID, ui::DispatchPtr pDisp,
                            const std::u16string& url) override;
    void OnNavigateError(ui::UINT nID, ui::DispatchPtr pDisp, const std::u16string& url,
                         const std::u16string& frame, int32_t statusCode, bool& cancel) override;
    void OnWindowClosing(ui::UINT nID, bool isChildWindow, bool& cancel) override;

    // The members the main window places and drives directly (the window framework's style).
    ui::CRect m_rcWindow;  // prefix + "BG": its size is the window's size
    CWebUIController m_uiController;
    CWBButton m_btnErrorOk;  // control 2, skinned "ERRORMSGOK", hidden until an error shows
    CShockwaveflash1 m_wndFlash;
    std::u16string m_strErrorPicFile;
    ui::CRect m_rcErrorPic;
    std::u16string m_strLoadingPicFile;
    ui::CRect m_rcLoadingPic;
    std::uint8_t m_bNavError = 0;
    std::u16string m_strPicPrefix;
    CExplorer2 m_wndBrowser;  // control 1324

protected:
    int OnCreate(ui::LPCREATESTRUCT lpCreateStruct) override;
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override;
    void OnLButtonDown(ui::UINT nFlags, ui::CPoint point) override;
    void OnTimer(ui::UINT_PTR nIDEvent) override;
    ui::BOOL OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    // Shows the page over the whole skin and ends the loading state.
    void RevealPage();
    // True while the system close is being handled, so the Cancel command it leads to does not
    // start the close again.
    bool m_bClosing = false;
};
