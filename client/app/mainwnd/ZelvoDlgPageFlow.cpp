// The main window's page flow: the index page's completion and errors, the retry, the veil while
// the service is unreachable, the ticket window, the disk-serial report and the popups that the
// page's new-window requests open.
#include <algorithm>

#include "base/text/Translate.h"
#include "client/app/mainwnd/MainWndIds.h"
#include "client/app/mainwnd/ZelvoDlg.h"
#include "client/services/identity/DiskSerialReport.h"
#include "client/skin/AutoRunDlg.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/PopupDlg.h"
#include "client/skin/WindowParts.h"
#include "client/state/ClientSettings.h"
#include "client/state/ClientState.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Dc.h"
#include "ui/core/Placement.h"
#include "ui/core/Shell.h"

using namespace ui;
using namespace mainwnd;

namespace {

// OnNewWindow3 leaves an address alone when it matches a page pattern and also contains this text:
// no popup, no veil, and g_strLastNewWindowUrl keeps its former value.
constexpr char16_t kRequestServiceMark[] = u"provider!requestService";
constexpr char16_t kTicketPrefix[] = u"getTicket";

}  // namespace

// Shows nothing itself: the zero-delay timer leaves that to OnPageReadyTimer, once the browser's
// event has returned.
void CZelvoDlg::OnDocumentComplete(UINT nID, DispatchPtr pDisp, const std::u16string& url) {
    if (nID != IDC_EXPLORER_MAIN)
        return;
    // Documents of frames carry their own identity; only the top-level one shows the page.
    const DispatchPtr top = m_wndBrowser.GetDispatch();
    // The null test comes first, because a null pDisp would otherwise equal a null top and pass
    // for the page.
    if (top && pDisp == top)
        SetTimer(kTimerPageReady, 0);
}

// A document can still complete after its navigation failed, so m_bPageError is tested first and
// the offline picture stays. The timer repeats until killed, so both ways out kill it.
void CZelvoDlg::OnPageReadyTimer() {
    if (m_bPageError) {
        KillTimer(kTimerPageReady);
        return;
    }
    KillTimer(kTimerLoading);
    m_wndBrowser.MoveWindow(m_rcBrowser, TRUE);
    m_bPageShown = 1;
    KillTimer(kTimerPageReady);
    // The ticket window and the blocking report wait until the page is on screen.
    PostMessageAfterNextFrame(WM_PAGE_ON_SCREEN);
}

void CZelvoDlg::OnPageOnScreen() {
    // The page covers the loading and offline pictures now: their decoded pixels go, and the
    // next loading or failure reads the files again.
    ui::ReleaseSkinPictures();
    ShowTicketWindow();
    SubmitDiskSerial();
}

void CZelvoDlg::OnNavigateError(UINT nID, DispatchPtr, const std::u16string&, const std::u16string&,
                                int32_t, bool&) {
    if (nID != IDC_EXPLORER_MAIN)
        return;
    // These steps are the reverse of OnRetry. The flag also stops a later OnPageReadyTimer from
    // showing the failed document.
    m_bPageError = 1;
    HideChild(m_wndBrowser);
    m_bPageShown = 0;
    KillTimer(kTimerLoading);
    m_btnOnline.ShowWindow(SW_SHOW);
    const CRect area = m_rcOfflinePic;
    InvalidateRect(&area, TRUE);
    // A veil raised earlier by OnProbeTimer would lie over the retry button. OnProbeTimer keeps
    // the same rule and raises none while m_bPageError is set.
    if (IsMaskVisible())
        ShowMask(false);
}

// Does nothing while the last probe result says unreachable. Otherwise the error flag must be
// cleared before the page completes, or OnPageReadyTimer would refuse to show it.
void CZelvoDlg::OnRetry() {
    if (!g_bNetReachable.load())
        return;
    m_bPageError = 0;
    HideChild(m_wndBrowser);
    m_bPageShown = 0;
    SetTimer(kTimerLoading, kLoadingPeriod);
    SetTimer(kTimerNavigate, 0);
    m_btnOnline.ShowWindow(SW_HIDE);
    const CRect area = m_rcOfflinePic;
    InvalidateRect(&area, TRUE);
}

// ---- The light state ----
//
// A page hidden in the tray costs the whole web engine (its page and network processes, their
// caches, the view's pixels) for nothing the user sees. Past the light delay the page is let
// go and only its address, history and cookies stay; shown again, it loads anew behind the
// loading animation. What the page loses is what lives only in its process: script state and
// form input it has not sent. A page with such input says so the web's own way, with a
// "beforeunload" handler that asks the user to stay, and is then kept.

bool CZelvoDlg::IsLight() const {
    const WebView* view = m_wndBrowser.GetBrowser();
    return view && view->IsReleased();
}

void CZelvoDlg::ArmLightTimer() {
    const int delay = m_pSettings ? m_pSettings->ReadLightDelay() : 0;
    if (delay > 0)
        SetTimer(kTimerLight, UpdateTimerPeriod(delay));
}

std::vector<CPopupDlg*> CZelvoDlg::OpenPopups() const {
    std::vector<CPopupDlg*> popups;
    for (CPopupDlg* popup : {m_pTicketWnd.get(), m_pNewWindowWnd.get()})
        if (popup && popup->m_hWnd)
            popups.push_back(popup);
    return popups;
}

void CZelvoDlg::OnLightTimer() {
    KillTimer(kTimerLight);
    // Shown again meanwhile, or a popup still shows a page of the same engine.
    if (IsWindowVisible() || m_tray.IsAboutOpen())
        return;
    const std::vector<CPopupDlg*> popups = OpenPopups();
    for (CPopupDlg* popup : popups)
        if (popup->IsWindowVisible())
            return;
    WebView* view = m_wndBrowser.GetBrowser();
    if (!view || view->IsReleased())
        return;
    // A page still loading is let go once it has come (or failed).
    if (!m_bPageShown && !m_bPageError) {
        ArmLightTimer();
        return;
    }
    // The popups hidden with the window go light with it. A page that asks to stay is kept
    // until the window is hidden again; the engine then stays for it.
    for (CPopupDlg* popup : popups)
        if (WebView* popupView = popup->m_wndBrowser.GetBrowser())
            popupView->Release();
    view->Release();
}

void CZelvoDlg::ComeBackFromLight() {
    KillTimer(kTimerLight);
    // A popup's page comes back in place: the popup shows its page as it completes.
    for (CPopupDlg* popup : OpenPopups())
        if (WebView* popupView = popup->m_wndBrowser.GetBrowser())
            popupView->Restore();
    WebView* view = m_wndBrowser.GetBrowser();
    if (!view || !view->IsReleased())
        return;
    // A failed page stays failed: its retry loads the index page into a new view.
    if (m_bPageError)
        return;
    HideChild(m_wndBrowser);
    m_bPageShown = 0;
    m_bLoadingFrame = 1;
    SetTimer(kTimerLoading, kLoadingPeriod);
    Invalidate(TRUE);
    // Its top-level document completes as any other: the page-ready timer shows it.
    view->Restore();
}

void CZelvoDlg::OnProbeTimer() {
    if (!m_probe.IsBusy())
        m_probe.Start(ServiceHostName(m_serverConfig.website), m_services.isHostReachable);

    const bool reachable = g_bNetReachable.load() != 0;
    if (!m_pMaskDlg || !m_pMaskDlg->m_hWnd)
        return;
    const CRect area = m_rcOfflinePic;
    if (!reachable) {
        // The veil is not raised over a failed page.
        if (!IsMaskVisible() && !m_bPageError) {
            InvalidateRect(&area, TRUE);
            PlaceMask();
            ShowMask(true);
        }
        return;
    }
    if (IsMaskVisible()) {
        // The titles are in the user's language, as the windows set them.
        const bool promptOpen =
            FindWindow(kDialogClassName, text::Translate(CWindowBase::kWindowTitle)) != 0 ||
            FindWindow(kDialogClassName, text::Translate(CAutoRunDlg::kWindowTitle)) != 0;
        if (m_bPopupOpen && promptOpen)
            return;
        InvalidateRect(&area, TRUE);
        ShowMask(false);
    }
}

void CZelvoDlg::WaitForProbe() {
    m_probe.Wait();
}

// The caller owns the popup and must test for null before placing or navigating it; a popup whose
// window was not made is deleted on return.
std::unique_ptr<CPopupDlg> CZelvoDlg::OpenPopup(const std::u16string& prefix) {
    auto popup = std::make_unique<CPopupDlg>(prefix, this);
    if (!popup->Create(CPopupDlg::kTemplateId, this))
        return nullptr;
    popup->ShowWindow(SW_SHOW);
    return popup;
}

void CZelvoDlg::StartPopupLoading(CPopupDlg& popup) {
    HideChild(popup.m_wndBrowser);
    if (g_bFlashAvailable && popup.m_wndFlash.m_hWnd)
        popup.m_wndFlash.ShowWindow(SW_SHOW);
    popup.SetTimer(CWindowBase::kTimerOffline, CWindowBase::kOfflinePeriod);
}

void CZelvoDlg::ShowTicketWindow() {
    if (m_bTicketChecked || !m_pSettings || m_pSettings->ReadTicketFlag())
        return;
    m_bTicketChecked = 1;

    const std::u16string cookie = ClientSettings::GetCookieValue(m_serverConfig.website, u"coupon");
    const size_t eq = cookie.find(u'=');
    if (eq == std::u16string::npos)
        return;
    if (cookie.substr(eq + 1) == u"0")
        return;

    m_pTicketWnd = OpenPopup(kTicketPrefix);
    if (!m_pTicketWnd)
        return;
    CRect rc;
    m_pTicketWnd->GetWindowRect(&rc);
    const CRect area = WorkArea();
    const int x = area.left + (area.Width() - rc.Width()) / 2;
    const int y = area.top + (area.Height() - rc.Height()) / 2;
    // Off the always-on-top windows already there (the updater's prompt, a popup), so neither
    // hides the other's message.
    const CRect placed =
        ui::PlaceClearOf(ui::KeepInside(CRect(x, y, x + rc.Width(), y + rc.Height()), area), area,
                         ui::WindowsAbove(m_pTicketWnd->m_hWnd));
    m_pTicketWnd->SetWindowPos(HWND_TOPMOST, placed.left, placed.top, 0, 0, SWP_NOSIZE);
    StartPopupLoading(*m_pTicketWnd);
    m_pTicketWnd->m_wndBrowser.Navigate(m_serverConfig.getTicket);
}

// A replacement in m_services takes over the whole report. Otherwise the leading :: selects the
// free function, not this method again.
bool CZelvoDlg::SubmitDiskSerial() {
    if (!m_pSettings)
        return false;
    if (m_services.submitDiskSerial)
        return m_services.submitDiskSerial(*m_pSettings, m_serverConfig.pcSerial);
    return ::SubmitDiskSerial(*m_pSettings, m_serverConfig.pcSerial, m_services.diskSerial);
}

void CZelvoDlg::OnNewWindow3(UINT nID, WebView*& ppDisp, bool& cancel, uint32_t flags,
                             const std::u16string& urlContext, const std::u16string& url) {
    if (nID != IDC_EXPLORER_MAIN)
        return;
    const PagePattern* match = nullptr;
    const int count = std::min<int>(m_serverConfig.count, kMaxPagePatterns);
    for (int i = 0; i < count; ++i) {
        if (url.find(m_serverConfig.pagePatterns[i].pattern) != std::u16string::npos) {
            match = &m_serverConfig.pagePatterns[i];
            break;
        }
    }
    if (match) {
        // The service's own request windows open in the browser's window, untouched.
        if (url.find(kRequestServiceMark) != std::u16string::npos)
            return;

        // Placed before it shows, so it is mapped where it belongs and follows from there.
        PlaceMask();
        ShowMask(true);
        m_bPopupOpen = 1;
        // One new-window popup at a time: a further request replaces the open one, which
        // would otherwise be lost and its close message would delete the newer popup.
        m_pNewWindowWnd.reset();
        m_pNewWindowWnd = OpenPopup(match->name);
        if (m_pNewWindowWnd) {
            CRect main;
            GetWindowRect(&main);
            CRect popupRect;
            m_pNewWindowWnd->GetWindowRect(&popupRect);
            const int x = std::max(main.left - 150, 0);
            const int y = main.top + 243;
            // A wide popup beside a window at the right edge would run off the work area.
            const CRect placed = ui::KeepInside(
                CRect(x, y, x + popupRect.Width(), y + popupRect.Height()), WorkArea());
            m_pNewWindowWnd->SetWindowPos(HWND_TOPMOST, placed.left, placed.top, 0, 0, SWP_NOSIZE);
            m_pNewWindowWnd->m_wndBrowser.SetRegisterAsBrowser(TRUE);
            ppDisp = m_pNewWindowWnd->m_wndBrowser.GetApplication();
            StartPopupLoading(*m_pNewWindowWnd);
        } else {
            // No window to close later would lift the veil.
            ShowMask(false);
            m_bPopupOpen = 0;
        }
    }
    g_strLastNewWindowUrl = url;
}

LRESULT CZelvoDlg::OnHtmlWndClosed(WPARAM wParam) {
    if (wParam == CWindowBase::kClosedClientVersion)
        return 0;
    if (wParam == CWindowBase::kClosedTicket) {
        m_pTicketWnd.reset();
        if (m_bRefreshOnTicketClose)
            m_wndBrowser.Refresh();
    } else {
        m_pNewWindowWnd.reset();
    }
    // The popup kept the page's engine while the window was in the tray; now it may go light.
    if (!IsWindowVisible())
        ArmLightTimer();
    return 0;
}

// The ticket window is still open at this point, so the refresh is left to OnHtmlWndClosed.
void CZelvoDlg::MarkTicketRegistered() {
    if (m_pSettings)
        m_pSettings->WriteTicketFlag();
    m_bRefreshOnTicketClose = 1;
}
