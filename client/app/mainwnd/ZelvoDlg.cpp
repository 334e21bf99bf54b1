#include "client/app/mainwnd/ZelvoDlg.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <limits>

#include "client/app/mainwnd/AboutDlg.h"
#include "client/app/mainwnd/MainWndIds.h"
#include "client/app/settings/CatalogFolders.h"
#include "client/app/settings/ClientSettings.h"
#include "client/app/settings/Globals.h"
#include "client/browser/BrowserEvents.h"
#include "client/services/identity/DiskInfo.h"
#include "client/services/identity/DiskSerialReport.h"
#include "client/skin/AutoRunDlg.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/PopupDlg.h"
#include "common/skin/SkinDraw.h"
#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Shell.h"

#ifndef ZELVO_SERVICE_HOST
#define ZELVO_SERVICE_HOST "localhost"
#endif

using namespace ui;
using namespace mainwnd;

namespace {

constexpr char16_t kCaption[] = u"Pinvo";
constexpr char16_t kAboutMenuText[] = u"关于 Zelvo(&A)...";
constexpr char16_t kPopupWindowTitle[] = u"Pinvo-弹出窗口";
constexpr char16_t kAutoRunWindowTitle[] = u"Pinvo-自启动窗口";
constexpr char16_t kRequestServiceMark[] = u"provider!requestService";
constexpr char16_t kTicketPrefix[] = u"getTicket";
constexpr UINT kPopupTemplate = 108;
constexpr UINT kMaskTemplate = 109;
constexpr UINT kAutoRunTemplate = 110;
constexpr UINT kPopupTimer = 1;
constexpr UINT kPopupTimerPeriod = 200;
constexpr UINT kLoadingPeriod = 200;
constexpr UINT kProbePeriod = 2000;
// The HTML window reports which kind closed.
constexpr WPARAM kClosedTicket = 1;
constexpr WPARAM kClosedClientVersion = 2;
// The longest period a platform timer takes (USER_TIMER_MAXIMUM).
constexpr int64_t kMaxTimerPeriod = 0x7FFFFFFF;
// How much shorter the window gets on a screen lower than the skin.
constexpr int kShortScreenCut = 120;

std::u16string& InstanceName() {
    static std::u16string name = u"Zelvo";
    return name;
}

void HideChild(CWnd& wnd) {
    // A child is hidden by moving it to the empty rectangle, so a page keeps its state.
    if (wnd.m_hWnd)
        wnd.MoveWindow(0, 0, 0, 0, TRUE);
}

int FindPictureRect(std::u16string_view aspectClass, std::u16string_view name, CRect& out) {
    SkinPicture picture;
    const int code =
        ThemeCatalog::FindPicture(ThemeCatalog::GetThemeFilePath(), aspectClass, name, picture);
    if (code != kResultOk)
        return kResultSkinMissing;
    out = CRect(picture.rect.left, picture.rect.top, picture.rect.right, picture.rect.bottom);
    return kResultOk;
}

}  // namespace

std::u16string ServiceHostName() {
    return Utf8ToUtf16(ZELVO_SERVICE_HOST);
}

bool IsHostReachable(const std::u16string& host) {
    const std::string name = Utf16ToUtf8(host);
    if (name.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (result)
        freeaddrinfo(result);
    return rc == 0;
}

UINT UpdateTimerPeriod(int seconds) {
    // Seconds come from an installed file; a product beyond the timer range or below zero
    // must not wrap into a different delay.
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    if (ms < 0)
        ms = 0;
    if (ms > kMaxTimerPeriod)
        ms = kMaxTimerPeriod;
    return static_cast<UINT>(ms);
}

// ---- Construction and destruction ----

CZelvoDlg::CZelvoDlg(std::unique_ptr<IUpdateBinding> binding, ZelvoDlgServices services)
    : CDialog(IDD_ZELVO_DIALOG, nullptr),
      m_pBinding(binding ? std::move(binding) : std::make_unique<IUpdateBinding>()),
      m_services(std::move(services)) {
    RegisterMainWindowTemplates();
    m_hIcon = LoadIcon(kMainIconResource);
    m_pMaskDlg = new CMaskDlg();
    m_pAutoRunDlg = new CAutoRunDlg();

    m_menuTray.CreatePopupMenu();
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_ABOUT, u"关于");
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_AUTORUN, u"开机自启动");
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_LOGOUT, u"注销");
    m_menuTray.AppendMenu(MF_SEPARATOR);
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_OPEN, u"打开");
    m_menuTray.AppendMenu(MF_STRING, ID_TRAY_EXIT, u"退出");
}

CZelvoDlg::~CZelvoDlg() {
    delete m_pNewWindowWnd;
    m_pNewWindowWnd = nullptr;
    delete m_pTicketWnd;
    m_pTicketWnd = nullptr;
    delete m_pAutoRunDlg;
    m_pAutoRunDlg = nullptr;
    delete m_pMaskDlg;
    m_pMaskDlg = nullptr;
    m_menuTray.DestroyMenu();
    // A probe stuck in name resolution must not hold up the end of the client; it keeps its
    // own reference to the probe word.
    if (m_probeThread.joinable())
        m_probeThread.detach();
    if (m_hWnd)
        DestroyWindow();
}

void CZelvoDlg::SetInstanceName(std::u16string name) {
    InstanceName() = std::move(name);
}

const std::u16string& CZelvoDlg::GetInstanceName() {
    return InstanceName();
}

void CZelvoDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EXPLORER_MAIN, m_wndBrowser);
    DDX_Control(pDX, IDC_BTN_MIN, m_btnMin);
    DDX_Control(pDX, IDC_BTN_CLOSE, m_btnClose);
    DDX_Control(pDX, IDC_BTN_ONLINE, m_btnOnline);
}

// ---- Creation ----

void CZelvoDlg::ReportStartupFailure(int code) const {
    // A start at logon never shows a start-up error.
    if (!g_bAutoStart)
        ui::MessageBox(m_hWnd, ResultCodeText(code), kCaption, MB_OK);
}

int CZelvoDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CDialog::OnCreate(lpCreateStruct) == -1)
        return -1;
    SetProp(InstanceName(), 1);
    SetWindowLong(m_hWnd, GWL_STYLE, WS_SYSMENU | WS_MINIMIZEBOX);
    SetWindowText(kCaption);

    const int themeCode = ThemeCatalog::Initialise();
    if (themeCode != kResultOk) {
        ReportStartupFailure(themeCode);
        return -1;
    }
    m_pSettings = std::make_unique<ClientSettings>(SettingsFoldersFromCatalog());

    if (m_pSettings->ReadAutoRun()) {
        m_menuTray.CheckMenuItem(ID_TRAY_AUTORUN, MF_BYCOMMAND | MF_CHECKED);
    } else {
        // Started at logon although starting with the computer is switched off.
        if (g_bAutoStart)
            return -1;
        m_menuTray.CheckMenuItem(ID_TRAY_AUTORUN, MF_BYCOMMAND | MF_UNCHECKED);
    }

    m_pSettings->MigrateSharedSettings();

    const int configCode = LoadServerConfig();
    if (configCode != kResultOk) {
        ReportStartupFailure(configCode);
        return -1;
    }
    return 0;
}

int CZelvoDlg::LoadServerConfig() {
    ServerConfigSources sources;
    sources.programFolder = ThemeCatalog::GetProgramFolder();
    sources.sharedDataFolder = ThemeCatalog::GetSharedDataFolder();
    sources.setPath = m_pBinding->SetPathEntry();
    sources.getVer = m_pBinding->GetVerEntry();
    sources.diskSerial = m_services.diskSerial;
    return ::LoadServerConfig(sources, m_serverConfig);
}

// ---- Initialisation ----

BOOL CZelvoDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
        sysMenu->AppendMenu(MF_SEPARATOR);
        sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, kAboutMenuText);
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    AddTrayIcon();

    int code = LoadPictureFiles();
    if (code == kResultOk)
        code = LayoutFromTheme(ThemeCatalog::GetAspectClass());
    if (code != kResultOk) {
        ReportStartupFailure(code);
        OnExit();
        OnCancel();
    }

    m_pMaskDlg->Create(kMaskTemplate, this);
    if (m_pAutoRunDlg->Create(kAutoRunTemplate, this))
        m_pAutoRunDlg->SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    ApplyColorKeyLayering(this);

    ClientSettings::SetPersistentCookie(m_serverConfig.website, u"isLogined", u"false");
    ClientSettings::SetPersistentCookie(m_serverConfig.website, u"CurVersion",
                                        m_pSettings->ReadInstalledVersion());

    SetTimer(kTimerNavigate, 0);

    EnableToolTips(TRUE);
    m_toolTip.Create(this);
    m_toolTip.Activate(TRUE);
    m_toolTip.AddTool(GetDlgItem(IDC_BTN_MIN), u"最小化");
    m_toolTip.AddTool(GetDlgItem(IDC_BTN_CLOSE), u"关闭");

    SetTimer(kTimerProbe, kProbePeriod);
    SetTimer(kTimerUpdate, UpdateTimerPeriod(m_pSettings->ReadStartDelay()));
    return TRUE;
}

int CZelvoDlg::LoadPictureFiles() {
    const std::u16string themeFile = ThemeCatalog::GetThemeFilePath();
    const std::u16string& aspect = ThemeCatalog::GetAspectClass();
    const std::u16string theme = ThemeCatalog::GetDefaultThemeName();
    std::u16string htmlFile;  // looked up so that a theme without it is refused; never drawn
    struct Lookup {
        const char16_t* name;
        std::u16string* file;
    };
    const Lookup lookups[] = {
        {u"BGTITLE", &m_strTitlePicFile},
        {u"BGOFFLINE", &m_strOfflinePicFile},
        {u"HTML", &htmlFile},
        {u"PICLOADINGPIC", &m_strLoadingPicFile},
        {u"PICLOADINGPIC2", &m_strLoadingPic2File},
    };
    for (const Lookup& lookup : lookups) {
        if (ThemeCatalog::FindThemeImage(themeFile, aspect, theme, lookup.name, *lookup.file) !=
            kResultOk)
            return kResultSkinMissing;
    }
    return kResultOk;
}

int CZelvoDlg::LayoutFromTheme(std::u16string_view aspectClass) {
    const ScreenSize screen = ThemeCatalog::GetScreenSize();

    CRect bg;
    if (FindPictureRect(aspectClass, u"BG", bg) != kResultOk)
        return kResultSkinMissing;
    const int w = bg.Width();
    const int h = bg.Height();
    const bool shortScreen = screen.height < h;
    const int height = shortScreen ? h - kShortScreenCut : h;
    const int top = shortScreen ? 5 : 10;
    MoveWindow(screen.width - w - 10, top, w, height, TRUE);

    if (FindPictureRect(aspectClass, u"BGOFFLINE", m_rcOfflinePic) != kResultOk)
        return kResultSkinMissing;

    CRect text;
    if (FindPictureRect(aspectClass, u"TXTOFFLINE", text) != kResultOk)
        return kResultSkinMissing;
    if (CWnd* offline = GetDlgItem(IDC_TXT_OFFLINE)) {
        offline->MoveWindow(text, TRUE);
        offline->ShowWindow(SW_HIDE);
    }

    CRect html;
    if (FindPictureRect(aspectClass, u"HTML", html) != kResultOk)
        return kResultSkinMissing;
    const int bottom = shortScreen ? html.bottom - kShortScreenCut : html.bottom;
    m_wndBrowser.MoveWindow(html.left, html.top, html.Width(), bottom - html.top, TRUE);
    // The shown page is 2 pixels wider on each side than the skin's HTML rectangle.
    m_rcBrowser = CRect(html.left - 2, html.top, html.right + 2, bottom);
    HideChild(m_wndBrowser);

    m_bPageShown = 0;
    if (FindPictureRect(aspectClass, u"PICLOADINGPIC", m_rcLoadingPic) != kResultOk)
        return kResultSkinMissing;
    if (FindPictureRect(aspectClass, u"PICLOADINGPICDRAW", m_rcLoadingDraw) != kResultOk)
        return kResultSkinMissing;

    SetTimer(kTimerLoading, kLoadingPeriod);
    const std::u16string theme = ThemeCatalog::GetDefaultThemeName();
    ApplyButtonSkin(aspectClass, theme, &m_btnMin, u"MIN");
    ApplyButtonSkin(aspectClass, theme, &m_btnClose, u"CLOSE");
    ApplyButtonSkin(aspectClass, theme, &m_btnOnline, u"ONLINE");
    m_btnOnline.ShowWindow(SW_HIDE);
    return kResultOk;
}

// ---- Painting ----

void CZelvoDlg::ShowOfflineText(bool show) {
    CWnd* offline = GetDlgItem(IDC_TXT_OFFLINE);
    if (!offline)
        return;
    // Only a change is applied: showing or hiding invalidates, and the erase that follows
    // must not start another round.
    const bool visible = (offline->GetStyle() & WS_VISIBLE) != 0;
    if (visible != show)
        offline->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

BOOL CZelvoDlg::OnEraseBkgnd(Dc* pDC) {
    const bool offline = !g_bNetReachable.load() || m_bPageError;
    if (m_bPageShown) {
        ShowOfflineText(offline);
        if (!DrawBitmapFile(pDC, m_strTitlePicFile, 0, 0))
            return FALSE;
        return TRUE;
    }
    CRect client;
    GetClientRect(&client);
    pDC->FillSolidRect(client, RGB(0, 0, 0));
    if (!DrawBitmapFile(pDC, m_strTitlePicFile, 0, 0))
        return FALSE;
    if (offline) {
        ShowOfflineText(true);
        if (!DrawBitmapFile(pDC, m_strOfflinePicFile, m_rcOfflinePic.left, m_rcOfflinePic.top))
            return FALSE;
    } else {
        ShowOfflineText(false);
        const std::u16string& picture =
            m_bLoadingFrame ? m_strLoadingPicFile : m_strLoadingPic2File;
        if (!DrawBitmapFile(pDC, picture, m_rcLoadingPic.left, m_rcLoadingPic.top))
            return FALSE;
    }
    return TRUE;
}

HBRUSH CZelvoDlg::OnCtlColor(Dc* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH brush = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (nCtlColor == CTLCOLOR_STATIC && pDC) {
        if (pWnd && pWnd->GetDlgCtrlID() == static_cast<int>(IDC_TXT_OFFLINE))
            pDC->SetTextColor(RGB(255, 255, 255));
        // The offline text lies directly on the offline picture.
        pDC->SetBkMode(TRANSPARENT);
        brush = GetStockBrush(NULL_BRUSH);
    }
    return brush;
}

void CZelvoDlg::OnPaint() {
    // The framework presents no client area for a minimised window, so there is no icon to
    // draw into it; the dialog's own painting covers the rest.
    CDialog::OnPaint();
}

HICON CZelvoDlg::OnQueryDragIcon() {
    return m_hIcon;
}

BOOL CZelvoDlg::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message) {
    const bool overRetry = pWnd && m_btnOnline.m_hWnd && pWnd->m_hWnd == m_btnOnline.m_hWnd;
    ui::SetCursor(LoadCursor(nullptr, overRetry ? IDC_HAND : IDC_ARROW));
    return TRUE;
}

// ---- Moving ----

void CZelvoDlg::OnLButtonDown(UINT nFlags, CPoint point) {
    BeginWindowDrag(this);
    // The move loop took the release; the drop is handled as if it had arrived.
    PostMessage(WM_LBUTTONUP, 0, point.ToLParam());
    CDialog::OnLButtonDown(nFlags, point);
}

void CZelvoDlg::OnLButtonUp(UINT nFlags, CPoint point) {
    KeepOnScreen();
    CDialog::OnLButtonUp(nFlags, point);
}

void CZelvoDlg::KeepOnScreen() {
    CRect rc;
    GetWindowRect(&rc);
    const ScreenSize screen = ThemeCatalog::GetScreenSize();
    // Each correction starts from the previous one, so a window dropped over a corner comes
    // back inside on both edges.
    int x = rc.left;
    int y = rc.top;
    const int w = rc.Width();
    const int h = rc.Height();
    if (y <= 0)
        y = 5;
    if (x <= 0)
        x = 5;
    if (x + w >= screen.width)
        x = screen.width - w - 5;
    if (y + h >= screen.height)
        y = screen.height - h - 5;
    if (x != rc.left || y != rc.top)
        MoveWindow(x, y, w, h, TRUE);
}

void CZelvoDlg::OnMove(int x, int y) {
    CDialog::OnMove(x, y);
    if (IsMaskVisible())
        PlaceMask();
}

bool CZelvoDlg::IsMaskVisible() const {
    return m_pMaskDlg && m_pMaskDlg->m_hWnd && (m_pMaskDlg->GetStyle() & WS_VISIBLE);
}

void CZelvoDlg::ShowMask(bool show) {
    if (m_pMaskDlg && m_pMaskDlg->m_hWnd)
        m_pMaskDlg->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CZelvoDlg::PlaceMask() {
    if (!m_pMaskDlg || !m_pMaskDlg->m_hWnd)
        return;
    CRect rc;
    GetWindowRect(&rc);
    const int top = rc.top + m_rcBrowser.top;
    m_pMaskDlg->MoveWindow(rc.left, top, rc.Width(), rc.bottom - top, TRUE);
}

// ---- Messages ----

LRESULT CZelvoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND) {
        if (wParam == SC_CLOSE) {
            // Closing only hides the window in the notification area.
            MinimiseToTray();
            return 0;
        }
        if (wParam == WM_SHOW_INSTANCE)
            ShowFromTray();
    }
    switch (message) {
        case WM_RUN_UPDATER:
            m_pBinding->RunUpdater(*this);
            return 0;
        case WM_TRAY_NOTIFY:
            return OnTrayNotify(wParam, lParam);
        case WM_NAVIGATE_INDEX:
            m_wndBrowser.Navigate(m_serverConfig.index);
            return 0;
        case WM_HTMLWND_CLOSED:
            return OnHtmlWndClosed(wParam);
        case 0x046D:
        case WM_ENGINE_NOTIFY:
        case 0x2BFC:
        case 0x2BFD:
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CZelvoDlg::PreTranslateMessage(MSG* pMsg) {
    m_toolTip.RelayEvent(pMsg);
    if (pMsg && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
        return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}

void CZelvoDlg::OnOK() {
    // Enter never closes the window.
}

void CZelvoDlg::MinimiseToTray() {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    AddTrayIcon();
}

BOOL CZelvoDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDOK:
            return TRUE;
        case IDC_BTN_MIN:
            SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
            return TRUE;
        case IDC_BTN_CLOSE:
        case ID_TRAY_HIDE:
            MinimiseToTray();
            return TRUE;
        case IDC_BTN_ONLINE:
            OnRetry();
            return TRUE;
        case ID_TRAY_OPEN:
            ShowFromTray();
            return TRUE;
        case ID_TRAY_LOGOUT:
            Logout();
            return TRUE;
        case ID_TRAY_EXIT:
            OnExit();
            return TRUE;
        case ID_TRAY_AUTORUN:
            if (m_pSettings)
                SetAutoRun(!m_pSettings->ReadAutoRun());
            return TRUE;
        case ID_TRAY_ABOUT:
            m_bAboutOpen = 1;
            RunAboutBox();
            m_bAboutOpen = 0;
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

void CZelvoDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if (nID >= 0x0010 && nID <= 0x001F) {
        RunAboutBox();
        return;
    }
    CDialog::OnSysCommand(nID, lParam);
}

void CZelvoDlg::RunAboutBox() {
    CAboutDlg about(m_pSettings.get(), this);
    about.DoModal();
}

void CZelvoDlg::OnDestroy() {
    CDialog::OnDestroy();
    RemoveTrayIcon();
}

// ---- Timers ----

void CZelvoDlg::OnTimer(UINT_PTR nIDEvent) {
    switch (nIDEvent) {
        case kTimerPageReady:
            OnPageReadyTimer();
            return;
        case kTimerNavigate:
            KillTimer(kTimerNavigate);
            PostMessage(WM_NAVIGATE_INDEX, 0, 0);
            return;
        case kTimerProbe:
            OnProbeTimer();
            return;
        case kTimerLoading: {
            m_bLoadingFrame = m_bLoadingFrame ? 0 : 1;
            const CRect area = m_rcLoadingDraw;
            InvalidateRect(&area, TRUE);
            return;
        }
        case kTimerUpdate:
            KillTimer(kTimerUpdate);
            if (g_bNetReachable.load())
                m_pBinding->StartUpdateEngine(*this);
            return;
        default:
            CDialog::OnTimer(nIDEvent);
            return;
    }
}

// ---- Page flow ----

void CZelvoDlg::OnDocumentComplete(UINT nID, DispatchPtr pDisp, const std::u16string& url) {
    if (nID != IDC_EXPLORER_MAIN)
        return;
    // Documents of frames carry their own identity; only the top-level one shows the page.
    const DispatchPtr top = m_wndBrowser.GetDispatch();
    if (top && pDisp == top)
        SetTimer(kTimerPageReady, 0);
}

void CZelvoDlg::OnPageReadyTimer() {
    if (m_bPageError) {
        KillTimer(kTimerPageReady);
        return;
    }
    KillTimer(kTimerLoading);
    m_wndBrowser.MoveWindow(m_rcBrowser, TRUE);
    m_bPageShown = 1;
    KillTimer(kTimerPageReady);
    ShowTicketWindow();
    SubmitDiskSerial();
}

void CZelvoDlg::OnNavigateError(UINT nID, DispatchPtr, const std::u16string&, const std::u16string&,
                                int32_t, bool&) {
    if (nID != IDC_EXPLORER_MAIN)
        return;
    m_bPageError = 1;
    HideChild(m_wndBrowser);
    m_bPageShown = 0;
    KillTimer(kTimerLoading);
    m_btnOnline.ShowWindow(SW_SHOW);
    const CRect area = m_rcOfflinePic;
    InvalidateRect(&area, TRUE);
    if (IsMaskVisible())
        ShowMask(false);
}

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

void CZelvoDlg::OnProbeTimer() {
    if (m_pProbeBusy->load() == 0)
        StartProbe();

    const bool reachable = g_bNetReachable.load() != 0;
    if (!m_pMaskDlg || !m_pMaskDlg->m_hWnd)
        return;
    const CRect area = m_rcOfflinePic;
    if (!reachable) {
        // The veil is not raised over a failed page.
        if (!IsMaskVisible() && !m_bPageError) {
            InvalidateRect(&area, TRUE);
            ShowMask(true);
            PlaceMask();
        }
        return;
    }
    if (IsMaskVisible()) {
        const bool promptOpen = FindWindow(kDialogClassName, kPopupWindowTitle) != 0 ||
                                FindWindow(kDialogClassName, kAutoRunWindowTitle) != 0;
        if (m_bPopupOpen && promptOpen)
            return;
        InvalidateRect(&area, TRUE);
        ShowMask(false);
    }
}

void CZelvoDlg::StartProbe() {
    // The previous probe has finished its work (the word is 0); collect its thread.
    if (m_probeThread.joinable())
        m_probeThread.join();
    // Marked busy before the thread exists, so a slow thread start cannot let a second probe
    // begin.
    m_pProbeBusy->store(1);
    auto busy = m_pProbeBusy;
    auto probe = m_services.isHostReachable
                     ? m_services.isHostReachable
                     : std::function<bool(const std::u16string&)>(&IsHostReachable);
    std::u16string host = ServiceHostName();
    try {
        m_probeThread = std::thread([busy, probe = std::move(probe), host = std::move(host)] {
            g_bNetReachable.store(probe(host) ? 1 : 0);
            busy->store(0);
        });
    } catch (const std::system_error&) {
        // No thread: the next timer period tries again.
        m_pProbeBusy->store(0);
    }
}

void CZelvoDlg::WaitForProbe() {
    if (m_probeThread.joinable())
        m_probeThread.join();
}

CPopupDlg* CZelvoDlg::OpenPopup(const std::u16string& prefix) {
    auto* popup = new CPopupDlg(prefix, this);
    if (!popup->Create(kPopupTemplate, this)) {
        delete popup;
        return nullptr;
    }
    popup->ShowWindow(SW_SHOW);
    return popup;
}

void CZelvoDlg::StartPopupLoading(CPopupDlg* popup) {
    HideChild(popup->m_wndBrowser);
    if (g_bFlashAvailable && popup->m_wndFlash.m_hWnd)
        popup->m_wndFlash.ShowWindow(SW_SHOW);
    popup->SetTimer(kPopupTimer, kPopupTimerPeriod);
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
    m_pTicketWnd->CenterWindow();
    const ScreenSize screen = ThemeCatalog::GetScreenSize();
    m_pTicketWnd->SetWindowPos(HWND_TOPMOST, (screen.width - rc.Width()) / 2,
                               (screen.height - rc.Height()) / 2, 0, 0, SWP_NOSIZE);
    StartPopupLoading(m_pTicketWnd);
    m_pTicketWnd->m_wndBrowser.Navigate(m_serverConfig.getTicket);
}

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

        ShowMask(true);
        PlaceMask();
        m_bPopupOpen = 1;
        // One new-window popup at a time: a further request replaces the open one, which
        // would otherwise be lost and its close message would delete the newer popup.
        delete m_pNewWindowWnd;
        m_pNewWindowWnd = OpenPopup(match->name);
        if (m_pNewWindowWnd) {
            CRect main;
            GetWindowRect(&main);
            const int x = std::max(main.left - 150, 0);
            m_pNewWindowWnd->SetWindowPos(HWND_TOPMOST, x, main.top + 243, 0, 0, SWP_NOSIZE);
            m_pNewWindowWnd->m_wndBrowser.SetRegisterAsBrowser(TRUE);
            ppDisp = m_pNewWindowWnd->m_wndBrowser.GetApplication();
            StartPopupLoading(m_pNewWindowWnd);
        } else {
            // No window to close later would lift the veil.
            ShowMask(false);
            m_bPopupOpen = 0;
        }
    }
    g_strLastNewWindowUrl = url;
}

LRESULT CZelvoDlg::OnHtmlWndClosed(WPARAM wParam) {
    if (wParam == kClosedTicket) {
        delete m_pTicketWnd;
        m_pTicketWnd = nullptr;
        if (m_bRefreshOnTicketClose)
            m_wndBrowser.Refresh();
        return 0;
    }
    if (wParam == kClosedClientVersion)
        return 0;
    delete m_pNewWindowWnd;
    m_pNewWindowWnd = nullptr;
    return 0;
}

void CZelvoDlg::MarkTicketRegistered() {
    if (m_pSettings)
        m_pSettings->WriteTicketFlag();
    m_bRefreshOnTicketClose = 1;
}

// ---- Tray ----

void CZelvoDlg::AddTrayIcon() {
    NOTIFYICONDATA nid;
    nid.hWnd = m_hWnd;
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAY_NOTIFY;
    nid.hIcon = static_cast<int>(kTrayIconId);
    const std::u16string_view tip = kCaption;
    tip.copy(nid.szTip, std::size(nid.szTip) - 1);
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
            if (m_bPopupOpen || m_bAboutOpen) {
                ShowFromTray();
                break;
            }
            CPoint pt;
            GetCursorPos(&pt);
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

void CZelvoDlg::SetAutoRun(bool on) {
    if (m_pSettings)
        m_pSettings->WriteAutoRun(on);
    m_menuTray.CheckMenuItem(ID_TRAY_AUTORUN, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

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

void CZelvoDlg::OnExit() {
    RemoveTrayIcon();
    if (g_bAutoRunUnset) {
        ShowMask(true);
        m_bPopupOpen = 1;
        PlaceMask();
        CAutoRunDlg prompt;
        prompt.DoModal();
        ShowMask(false);
        m_bPopupOpen = 0;
    }
    CWnd* main = AfxGetMainWnd();
    if (!main || !IsWindow(main->m_hWnd))
        main = this;
    main->SendMessage(WM_CLOSE, 0, 0);
    if (g_bNetReachable.load())
        m_pBinding->StopAtQuit();
}
