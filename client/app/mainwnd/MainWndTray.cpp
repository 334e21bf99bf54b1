/*
 * Keeps the tray icon and its menu, and turns mouse messages and menu commands into calls on the
 * host, which owns the window. Mouse messages on the icon reach OnNotify, which shows the window
 * or opens the menu; the chosen command comes back through OnCommand. The one menu object also
 * supplies the items handed over for hosts that draw the menu themselves.
 */
#include "client/app/mainwnd/MainWndTray.h"

#include <string>

#include "base/text/Translate.h"
#include "client/app/mainwnd/MainWndIds.h"
#include "client/skin/AutoRunDlg.h"
#include "client/state/ClientSettings.h"
#include "client/state/ClientState.h"
#include "ui/core/Shell.h"
#include "ui/core/Wnd.h"

using namespace ui;
using namespace mainwnd;

// The host is held by reference and must outlive this object.
MainWndTray::MainWndTray(ITrayHost& host) : m_host(host) {
    BuildMenu();
}

MainWndTray::~MainWndTray() {
    m_menu.DestroyMenu();
}

void MainWndTray::BuildMenu() {
    m_menu.CreatePopupMenu();
    m_menu.AppendMenu(MF_STRING, ID_TRAY_ABOUT, text::Translate(u"关于"));
    m_menu.AppendMenu(MF_STRING, ID_TRAY_AUTORUN, text::Translate(u"开机自启动"));
    m_menu.AppendMenu(MF_STRING, ID_TRAY_LOGOUT, text::Translate(u"注销"));
    m_menu.AppendMenu(MF_SEPARATOR);
    m_menu.AppendMenu(MF_STRING, ID_TRAY_OPEN, text::Translate(u"打开"));
    m_menu.AppendMenu(MF_STRING, ID_TRAY_EXIT, text::Translate(u"退出"));
}

void MainWndTray::AddIcon() {
    CWnd& window = m_host.TrayWindow();
    NOTIFYICONDATA nid;
    nid.hWnd = window.m_hWnd;
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAY_NOTIFY;
    nid.hIcon = static_cast<int>(kTrayIconId);
    const std::u16string_view tip = kApplicationName;
    // The copy writes no terminator, so a long name is cut one element short of the array.
    tip.copy(nid.szTip, std::size(nid.szTip) - 1);
    // Hosts that draw the menu themselves get it with the icon.
    SetTrayIconMenu(window.m_hWnd, kTrayIconId, m_menu.Items());
    // An icon that is already there stays; the window goes to the tray either way.
    Shell_NotifyIcon(NIM_ADD, &nid);
    window.ShowWindow(SW_HIDE);
}

void MainWndTray::RemoveIcon() {
    // Window and number together identify the icon, so both must match those in AddIcon.
    NOTIFYICONDATA nid;
    nid.hWnd = m_host.TrayWindow().m_hWnd;
    nid.uID = kTrayIconId;
    Shell_NotifyIcon(NIM_DELETE, &nid);
}

void MainWndTray::MinimiseToTray() {
    // Sent, not posted: the minimising is handled before AddIcon hides the window.
    m_host.TrayWindow().SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    AddIcon();
    m_host.HiddenToTray();
}

void MainWndTray::ShowWindow() {
    m_host.ShowingFromTray();
    CWnd& window = m_host.TrayWindow();
    window.ShowWindow(SW_SHOW);
    window.SetForegroundWindow();
    // A window that went through MinimiseToTray is still minimised after SW_SHOW and needs
    // restoring.
    if (window.IsIconic())
        window.ShowWindow(SW_RESTORE);
}

LRESULT MainWndTray::OnNotify(WPARAM, LPARAM lParam) {
    switch (static_cast<UINT>(lParam)) {
        // A double click also delivers button-up messages, so ShowWindow runs more than once for
        // it.
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            ShowWindow();
            break;
        case WM_RBUTTONUP: {
            // While a popup or the About box is open, a right click brings the window forward
            // instead of offering commands.
            if (m_host.IsPopupOpen() || m_bAboutOpen) {
                ShowWindow();
                break;
            }
            CWnd& window = m_host.TrayWindow();
            CPoint pt;
            GetCursorPos(&pt);
            // Without the foreground, the menu would not close on a click elsewhere; the WM_NULL
            // afterwards completes this known Win32 sequence.
            window.SetForegroundWindow();
            m_menu.TrackPopupMenu(TPM_RIGHTBUTTON, pt.x, pt.y, &window);
            window.PostMessage(WM_NULL, 0, 0);
            break;
        }
        default:
            break;
    }
    return 0;
}

bool MainWndTray::OnCommand(UINT id) {
    switch (id) {
        case ID_TRAY_HIDE:
            MinimiseToTray();
            return true;
        case ID_TRAY_OPEN:
            ShowWindow();
            return true;
        case ID_TRAY_LOGOUT:
            m_host.Logout();
            return true;
        case ID_TRAY_EXIT:
            Quit();
            return true;
        case ID_TRAY_AUTORUN:
            ToggleAutoRunFromMenu();
            return true;
        case ID_TRAY_ABOUT:
            // The flag covers the whole call, so OnNotify sees it for messages handled while the
            // box runs.
            m_bAboutOpen = 1;
            m_host.RunAboutBox();
            m_bAboutOpen = 0;
            return true;
        default:
            return false;
    }
}

void MainWndTray::CheckAutoRunItem(bool on) {
    m_menu.CheckMenuItem(ID_TRAY_AUTORUN, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void MainWndTray::SetAutoRun(bool on) {
    if (ClientSettings* settings = m_host.TraySettings())
        settings->WriteAutoRun(on);
    // The tick is set before the items are handed over again, or self-drawn menus would keep the
    // old one.
    CheckAutoRunItem(on);
    SetTrayIconMenu(m_host.TrayWindow().m_hWnd, kTrayIconId, m_menu.Items());
}

void MainWndTray::ToggleAutoRunFromMenu() {
    ClientSettings* settings = m_host.TraySettings();
    // With no settings nothing is toggled, and Quit may still ask.
    if (!settings)
        return;
    SetAutoRun(!settings->ReadAutoRun());
    // The user has just answered: the quit does not ask again.
    m_bAutoRunAnswered = 1;
}

void MainWndTray::Quit() {
    // The icon goes first, so it cannot be clicked while the prompt is open. EndRun follows
    // however the prompt ends.
    RemoveIcon();
    if (g_bAutoRunUnset && !m_bAutoRunAnswered) {
        CAutoRunDlg prompt;
        m_host.RunUnderMask(prompt);
    }
    m_host.EndRun();
}
