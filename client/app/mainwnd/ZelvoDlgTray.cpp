// The main window's tray side: the notification-area icon and its menu, showing the window
// again, the start-with-Windows setting, the log-out and the quit.
#include <cstdlib>
#include <string>

#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "client/app/mainwnd/MainWndIds.h"
#include "client/app/mainwnd/ZelvoDlg.h"
#include "client/skin/AutoRunDlg.h"
#include "client/skin/MaskDlg.h"
#include "client/state/ClientSettings.h"
#include "client/state/ClientState.h"
#include "ui/core/Shell.h"

using namespace ui;
using namespace mainwnd;

// Has to run before AddTrayIcon and SetAutoRun, which pass these items on to the tray host.
void CZelvoDlg::BuildTrayMenu() {
    m_menuTray.CreatePopupMenu();
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_ABOUT, text::Translate(u"关于"));
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_AUTORUN, text::Translate(u"开机自启动"));
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_LOGOUT, text::Translate(u"注销"));
    m_menuTray.AppendMenu(MF_SEPARATOR);
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_OPEN, text::Translate(u"打开"));
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_EXIT, text::Translate(u"退出"));
}

void CZelvoDlg::AddTrayIcon() {
    NOTIFYICONDATA nid;
    nid.hWnd = m_hWnd;
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAY_NOTIFY;
    // The icon's identifier serves as its picture resource number too.
    nid.hIcon = static_cast<int>(kTrayIconId);
    const std::u16string_view tip = kApplicationName;
    // copy writes no terminator, so the last place of the buffer is kept free for it.
    tip.copy(nid.szTip, std::size(nid.szTip) - 1);
    // Hosts that draw the menu themselves get it with the icon.
    SetTrayIconMenu(m_hWnd, kTrayIconId, m_menuTray.Items());
    // An icon that is already there stays; the window goes to the tray either way.
    Shell_NotifyIcon(NIM_ADD, &nid);
    ShowWindow(SW_HIDE);
}

void CZelvoDlg::RemoveTrayIcon() {
    NOTIFYICONDATA nid;
    nid.hWnd = m_hWnd;
    nid.uID = kTrayIconId;
    Shell_NotifyIcon(NIM_DELETE, &nid);
}

// Leaves the window both minimised and, through AddTrayIcon, hidden. ShowFromTray therefore has to
// undo both: show it first, then restore it if it is iconic.
void CZelvoDlg::MinimiseToTray() {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    AddTrayIcon();
}

void CZelvoDlg::ShowFromTray() {
    ShowWindow(SW_SHOW);
    SetForegroundWindow();
    if (IsIconic())
        ShowWindow(SW_RESTORE);
}

LRESULT CZelvoDlg::OnTrayNotify(WPARAM, LPARAM lParam) {
    switch (static_cast<UINT>(lParam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            ShowFromTray();
            break;
        case WM_RBUTTONUP: {
            // With a popup or the about box open the menu is withheld and the window comes
            // forward, so no quit or log-out starts underneath it.
            if (m_bPopupOpen || m_bAboutOpen) {
                ShowFromTray();
                break;
            }
            CPoint pt;
            GetCursorPos(&pt);
            // The platform closes a tray menu on a click elsewhere only if its owner is in the
            // foreground. The empty message posted afterwards completes the switch, so that the
            // next menu does not vanish at once.
            SetForegroundWindow();
            m_menuTray.TrackPopupMenu(TPM_RIGHTBUTTON, pt.x, pt.y, this);
            PostMessage(WM_NULL, 0, 0);
            break;
        }
        default:
            break;
    }
    return 0;
}

// The setting, the check mark and the menu held by the tray host must agree, so the items are sent
// again after each change.
void CZelvoDlg::SetAutoRun(bool on) {
    if (m_pSettings)
        m_pSettings->WriteAutoRun(on);
    m_menuTray.CheckMenuItem(ID_TRAY_AUTORUN, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
    SetTrayIconMenu(m_hWnd, kTrayIconId, m_menuTray.Items());
}

void CZelvoDlg::ToggleAutoRunFromMenu() {
    if (!m_pSettings)
        return;
    SetAutoRun(!m_pSettings->ReadAutoRun());
    // The user has just answered: the quit does not ask again.
    m_bAutoRunAnswered = 1;
}

// A draw of 12345 navigates to the log-out address followed by "?12345". The same clock second
// gives the same number.
void CZelvoDlg::Logout() {
    const std::time_t now = m_services.now ? m_services.now() : std::time(nullptr);
    std::srand(static_cast<unsigned>(now));
    // The platform's generator draws 0 to 32767.
    const int r = std::rand() & 0x7FFF;
    std::u16string url = m_serverConfig.logout;
    url += u'?';
    url += Utf8ToUtf16(std::to_string(r));
    m_wndBrowser.Navigate(url);
}

// The icon goes first, so its menu cannot be used during the prompt. The question is asked only
// without a stored answer or one given in this run, and m_bPopupOpen keeps OnProbeTimer from
// lifting the veil meanwhile.
void CZelvoDlg::OnExit() {
    RemoveTrayIcon();
    if (g_bAutoRunUnset && !m_bAutoRunAnswered) {
        ShowMask(true);
        m_bPopupOpen = 1;
        PlaceMask();
        CAutoRunDlg prompt;
        prompt.DoModal();
        ShowMask(false);
        m_bPopupOpen = 0;
    }
    EndRun();
}

void CZelvoDlg::EndRun() {
    CWnd* main = AfxGetMainWnd();
    if (!main || !IsWindow(main->m_hWnd))
        main = this;
    // Sent, not posted: the close has been handled before the engine is told to stop, which
    // happens only while the host is reachable.
    main->SendMessage(WM_CLOSE, 0, 0);
    if (g_bNetReachable.load())
        m_pBinding->StopAtQuit();
}
