// The client's main window: a narrow, frameless, colour-keyed dialog at the right edge of the
// screen whose body is the service's index page, with the loading and offline pictures around
// it, the skinned popups the page asks for, the reachability probe and the tray icon and menu.
// Its sources follow its concerns: ZelvoDlg.cpp (core: creation, layout, painting, dispatch),
// ZelvoDlgPageFlow.cpp, the tray part MainWndTray (which it holds and forwards the tray message
// and commands to), and ReachabilityProbe for the probe thread.
// Everything here belongs to the user-interface thread, except the probe thread, which only
// writes g_bNetReachable and the probe word.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/mainwnd/MainWndTray.h"
#include "client/app/mainwnd/ReachabilityProbe.h"
#include "client/browser/Explorer2.h"
#include "client/services/config/ServerConfig.h"
#include "client/services/engine/UpdateBinding.h"
#include "client/skin/SkinWindowHost.h"
#include "client/state/ClientState.h"
#include "common/skin/WBButton.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/Menu.h"

class CPopupDlg;
class CAutoRunDlg;
class CMaskDlg;
class ClientSettings;

// A timer period for a delay in seconds from a settings file (the update step of timer 13,
// the light state's timer 14): milliseconds, never negative and never beyond what a timer
// period holds.
ui::UINT UpdateTimerPeriod(int seconds);

// What the main window asks the outside world, replaceable so that tests control it. Every
// empty member falls back to the real service.
struct ZelvoDlgServices {
    // Name resolution of the probe thread (called there): IsHostReachable.
    std::function<bool(const std::u16string& host)> isHostReachable;
    // The disk serial appended to the report address: GetDiskSerial.
    std::function<std::u16string()> diskSerial;
    // The once-per-computer report after a completed page: the HTTP report of the settings.
    std::function<bool(const ClientSettings& settings, std::u16string_view reportUrl)>
        submitDiskSerial;
    // The clock that seeds the log-out number, in seconds: std::time.
    std::function<std::time_t()> now;
};

class CZelvoDlg : public ui::CDialog, public ISkinWindowHost, private ITrayHost {
public:
    // `binding` drives the update engine; null gives one that does nothing.
    explicit CZelvoDlg(std::unique_ptr<IUpdateBinding> binding = nullptr,
                       ZelvoDlgServices services = {});
    ~CZelvoDlg() override;

    // The instance name the running window is marked with (a window property of value 1).
    static void SetInstanceName(std::u16string name);
    static const std::u16string& GetInstanceName();

    // ---- Layout (theme) ----
    int LoadPictureFiles();
    int LayoutFromTheme(std::u16string_view aspectClass);
    // The primary screen without its panels (the whole screen when the desktop cannot tell).
    static ui::CRect WorkArea();
    // Brings a window dropped over an edge of the work area back 5 pixels inside.
    void KeepOnScreen();
    // Lays the mask over everything below the title strip.
    void PlaceMask();

    // ---- Page flow ----
    void ShowTicketWindow();
    bool SubmitDiskSerial();
    // A popup's title reported "RegComplete": store it and refresh the page when the ticket
    // window closes.
    void MarkTicketRegistered() override;
    // Light: hidden in the tray past the light delay, the window has let go of its page (the
    // web engine's processes, caches and pixels); the page's address, history and cookies are
    // kept, and showing the window loads it again behind the loading animation.
    bool IsLight() const;

    // ---- Tray ----
    MainWndTray& GetTray() { return m_tray; }
    // The start-with-Windows setting: the user settings file and the tray menu's check mark.
    void SetAutoRun(bool on) override { m_tray.SetAutoRun(on); }
    // The end of the quit: the main window's modal run ends and the engine stops.
    void EndRun() override;
    // The tray's log-out: the main browser goes to the log-out address with a random number.
    void Logout() override;

    // ---- What the HTML windows and the update binding rely on ----
    CMaskDlg* GetMaskDlg() const override { return m_pMaskDlg.get(); }
    const ServerConfig& GetServerConfig() const override { return m_serverConfig; }
    // Null before the window's creation step has run.
    const ClientSettings* GetSettings() const { return m_pSettings.get(); }
    void SetPopupOpen(bool open) override { m_bPopupOpen = open ? 1 : 0; }
    bool IsPopupOpen() const override { return m_bPopupOpen != 0; }
    bool IsPageShown() const { return m_bPageShown != 0; }
    bool IsPageError() const { return m_bPageError != 0; }
    bool GetLoadingFrame() const { return m_bLoadingFrame != 0; }
    const ui::CRect& GetBrowserRect() const { return m_rcBrowser; }
    const ui::CRect& GetOfflinePicRect() const { return m_rcOfflinePic; }
    const ui::CRect& GetLoadingDrawRect() const { return m_rcLoadingDraw; }
    CPopupDlg* GetTicketWnd() const { return m_pTicketWnd.get(); }
    CPopupDlg* GetNewWindowWnd() const { return m_pNewWindowWnd.get(); }
    CAutoRunDlg* GetAutoRunDlg() const { return m_pAutoRunDlg.get(); }
    // The result code that ended the start (kResultOk when it did not fail; a start at logon
    // with starting at logon switched off is no failure).
    int GetStartupFailure() const { return m_nStartupFailure; }
    CExplorer2& GetBrowser() { return m_wndBrowser; }
    IUpdateBinding& GetUpdateBinding() { return *m_pBinding; }
    // Whether a reachability probe is running now.
    bool IsProbeBusy() const { return m_probe.IsBusy(); }
    // Waits for the probe thread started last, if any (tests and orderly shutdown).
    void WaitForProbe();

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    ui::BOOL PreTranslateMessage(ui::MSG* pMsg) override;
    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnOK() override;

    void OnDocumentComplete(ui::UINT nID, ui::DispatchPtr pDisp,
                            const std::u16string& url) override;
    void OnNavigateError(ui::UINT nID, ui::DispatchPtr pDisp, const std::u16string& url,
                         const std::u16string& frame, int32_t statusCode, bool& cancel) override;
    void OnNewWindow3(ui::UINT nID, ui::WebView*& ppDisp, bool& cancel, uint32_t flags,
                      const std::u16string& urlContext, const std::u16string& url) override;

protected:
    int OnCreate(ui::LPCREATESTRUCT lpCreateStruct) override;
    void OnDestroy() override;
    void OnTimer(ui::UINT_PTR nIDEvent) override;
    ui::BOOL OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnSysCommand(ui::UINT nID, ui::LPARAM lParam) override;
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override;
    void OnPaint() override;
    ui::HBRUSH OnCtlColor(ui::Dc* pDC, ui::CWnd* pWnd, ui::UINT nCtlColor) override;
    ui::BOOL OnSetCursor(ui::CWnd* pWnd, ui::UINT nHitTest, ui::UINT message) override;
    void OnLButtonDown(ui::UINT nFlags, ui::CPoint point) override;
    void OnLButtonUp(ui::UINT nFlags, ui::CPoint point) override;
    void OnMove(int x, int y) override;
    ui::HICON OnQueryDragIcon() override;

private:
    int LoadServerConfig();
    // Says why the start failed on standard error and, unless started at logon, in the message
    // box; the code stays for GetStartupFailure.
    void ReportStartupFailure(int code, const std::string& why);
    void OnPageReadyTimer();
    void OnPageOnScreen();
    void OnProbeTimer();
    void OnRetry();
    // The light state: armed when the window goes to the tray, entered when its timer fires,
    // left when the window is shown again.
    void ArmLightTimer();
    void OnLightTimer();
    void ComeBackFromLight();
    // The ticket window and the new-window popup, where they exist.
    std::vector<CPopupDlg*> OpenPopups() const;
    ui::LRESULT OnHtmlWndClosed(ui::WPARAM wParam);
    void RunAboutBox() override;
    // ITrayHost
    ui::CWnd& TrayWindow() override { return *this; }
    void RunUnderMask(CAutoRunDlg& prompt) override;
    ClientSettings* TraySettings() override { return m_pSettings.get(); }
    void HiddenToTray() override { ArmLightTimer(); }
    void ShowingFromTray() override { ComeBackFromLight(); }
    void ShowOfflineText(bool show);
    bool IsMaskVisible() const;
    void ShowMask(bool show);
    // Creates, shows and places a popup with picture-name prefix `prefix`; null when its
    // window cannot be made.
    std::unique_ptr<CPopupDlg> OpenPopup(const std::u16string& prefix);
    void StartPopupLoading(CPopupDlg& popup);

    // The windows this one owns; each is made and deleted only here.
    std::unique_ptr<CPopupDlg> m_pNewWindowWnd;
    std::unique_ptr<CAutoRunDlg> m_pAutoRunDlg;
    std::unique_ptr<CPopupDlg> m_pTicketWnd;
    std::unique_ptr<IUpdateBinding> m_pBinding;
    ui::HICON m_hIcon = 0;
    std::uint8_t m_bRefreshOnTicketClose = 0;
    std::u16string m_strTitlePicFile;
    std::u16string m_strOfflinePicFile;
    ui::CRect m_rcOfflinePic;
    ServerConfig m_serverConfig;
    ui::CToolTipCtrl m_toolTip;
    ui::CRect m_rcBrowser;
    std::uint8_t m_bPageError = 0;
    std::uint8_t m_bPopupOpen = 0;
    std::u16string m_strLoadingPicFile;
    std::u16string m_strLoadingPic2File;
    ui::CRect m_rcLoadingPic;
    ui::CRect m_rcLoadingDraw;
    std::uint8_t m_bLoadingFrame = 1;
    std::uint8_t m_bPageShown = 0;
    ReachabilityProbe m_probe;
    std::uint8_t m_bTicketChecked = 0;
    std::unique_ptr<CMaskDlg> m_pMaskDlg;
    CExplorer2 m_wndBrowser;
    CWBButton m_btnMin;
    CWBButton m_btnClose;
    CWBButton m_btnOnline;
    std::unique_ptr<ClientSettings> m_pSettings;
    ZelvoDlgServices m_services;
    int m_nStartupFailure = 0;
    // Last, so that it is built after the members it may ask for and goes first.
    MainWndTray m_tray{*this};
};
