// The main window's core: construction, creation and initialisation, the layout from the theme,
// painting, moving, and the dispatch of messages, commands and timers to the page flow
// (ZelvoDlgPageFlow.cpp) and the tray part (MainWndTray), the log-out and the end of the run.
#include "client/app/mainwnd/ZelvoDlg.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "client/app/mainwnd/AboutDlg.h"
#include "client/app/mainwnd/MainWndIds.h"
#include "client/services/engine/EngineProblems.h"
#include "client/skin/AutoRunDlg.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/PopupDlg.h"
#include "client/skin/WindowParts.h"
#include "client/state/CatalogFolders.h"
#include "client/state/ClientSettings.h"
#include "client/state/ClientState.h"
#include "common/skin/SkinDraw.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Shell.h"

using namespace ui;
using namespace mainwnd;

namespace {

constexpr char16_t kAboutMenuText[] = u"关于 Zelvo(&A)...";
constexpr UINT kProbePeriod = 2000;
// The longest period a platform timer takes (USER_TIMER_MAXIMUM).
constexpr int64_t kMaxTimerPeriod = 0x7FFFFFFF;
// How much shorter the window gets on a screen lower than the skin.
constexpr int kShortScreenCut = 120;

// A function-local static is built at first use, so SetInstanceName may be called early without
// depending on the order of static initialisation. OnCreate uses the name for a window property,
// so a different name must be set before the window is created.
std::u16string& InstanceName() {
    static std::u16string name = u"Zelvo";
    return name;
}

}  // namespace

// Turns seconds into a timer delay: 30 gives 30000, -5 gives 0, and 3000000 would give 3000000000
// ms and is cut to 2147483647. Widening to 64 bits before the multiplication keeps the product
// itself from overflowing.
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
    m_pMaskDlg = std::make_unique<CMaskDlg>();
    m_pAutoRunDlg = std::make_unique<CAutoRunDlg>();
}

CZelvoDlg::~CZelvoDlg() {
    // The owned windows go before the window they belong to.
    m_pNewWindowWnd.reset();
    m_pTicketWnd.reset();
    m_pAutoRunDlg.reset();
    m_pMaskDlg.reset();
    // A probe stuck in name resolution must not hold up the end of the client.
    m_probe.Detach();
    if (m_hWnd)
        DestroyWindow();
}

void CZelvoDlg::SetInstanceName(std::u16string name) {
    InstanceName() = std::move(name);
}

const std::u16string& CZelvoDlg::GetInstanceName() {
    return InstanceName();
}

// Ties the member objects to the template's controls by id. LayoutFromTheme moves and hides these
// members, so the exchange must have run before it.
void CZelvoDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EXPLORER_MAIN, m_wndBrowser);
    DDX_Control(pDX, IDC_BTN_MIN, m_btnMin);
    DDX_Control(pDX, IDC_BTN_CLOSE, m_btnClose);
    DDX_Control(pDX, IDC_BTN_ONLINE, m_btnOnline);
}

// ---- Creation ----

void CZelvoDlg::ReportStartupFailure(int code, const std::string& why) {
    m_nStartupFailure = code;
    // Standard error reaches the session's journal also for a start at logon, which never shows
    // a start-up error.
    std::fprintf(stderr, "Zelvo: cannot start: %s (%s, %d)\n", why.c_str(),
                 Utf16ToUtf8(ResultCodeText(code)).c_str(), code);
    // Flushed before the modal box below, so that the line is out while the box still waits for an
    // answer.
    std::fflush(stderr);
    if (!g_bAutoStart)
        ui::MessageBox(m_hWnd, ResultCodeText(code), kApplicationName, MB_OK);
}

int CZelvoDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CDialog::OnCreate(lpCreateStruct) == -1)
        return -1;
    SetProp(InstanceName(), 1);
    SetWindowLong(m_hWnd, GWL_STYLE, WS_SYSMENU | WS_MINIMIZEBOX);
    SetWindowText(kApplicationName);

    const int themeCode = ThemeCatalog::Initialise();
    if (themeCode != kResultOk) {
        ReportStartupFailure(themeCode, "the program folder " +
                                            Utf16ToUtf8(ThemeCatalog::GetProgramFolder()) +
                                            " cannot be used");
        return -1;
    }
    m_pSettings = std::make_unique<ClientSettings>(SettingsFoldersFromCatalog());

    const bool autoRun = m_pSettings->ReadAutoRun();
    // Started at logon although starting with the computer is switched off.
    if (!autoRun && g_bAutoStart)
        return -1;
    m_tray.CheckAutoRunItem(autoRun);

    m_pSettings->RemoveLeftoverTemporaries();
    m_pSettings->MigrateSharedSettings();

    const int configCode = LoadServerConfig();
    if (configCode != kResultOk) {
        ReportStartupFailure(configCode,
                             "the server configuration " +
                                 Utf16ToUtf8(ThemeCatalog::GetSharedDataFolder()) +
                                 "/configureUrl.ini (copied from the program folder's) is missing "
                                 "or lacks a value it needs");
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
    // The leading :: is required: inside the class the plain name finds this member function,
    // which takes no arguments and hides the free one.
    return ::LoadServerConfig(sources, m_serverConfig);
}

// ---- Initialisation ----

BOOL CZelvoDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
        sysMenu->AppendMenu(MF_SEPARATOR);
        sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, text::Translate(kAboutMenuText));
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_tray.AddIcon();

    int code = LoadPictureFiles();
    if (code == kResultOk)
        code = LayoutFromTheme(ThemeCatalog::GetAspectClass());
    if (code != kResultOk) {
        ReportStartupFailure(code, "a skin picture that " +
                                       Utf16ToUtf8(ThemeCatalog::GetThemeFilePath()) +
                                       " names is missing");
        m_tray.Quit();
        OnCancel();
    }

    m_pMaskDlg->Create(CMaskDlg::kTemplateId, this);
    if (m_pAutoRunDlg->Create(CAutoRunDlg::kTemplateId, this))
        m_pAutoRunDlg->SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    ApplyColorKeyLayering(this);

    ClientSettings::SetPersistentCookie(m_serverConfig.website, u"isLogined", u"false");
    ClientSettings::SetPersistentCookie(m_serverConfig.website, u"CurVersion",
                                        m_pSettings->ReadInstalledVersion());

    SetTimer(kTimerNavigate, 0);

    EnableToolTips(TRUE);
    m_toolTip.Create(this);
    m_toolTip.Activate(TRUE);
    m_toolTip.AddTool(GetDlgItem(IDC_BTN_MIN), text::Translate(u"最小化"));
    m_toolTip.AddTool(GetDlgItem(IDC_BTN_CLOSE), text::Translate(u"关闭"));

    SetTimer(kTimerProbe, kProbePeriod);
    SetTimer(kTimerUpdate, UpdateTimerPeriod(m_pSettings->ReadStartDelay()));
    return TRUE;
}

// Finds the files that OnEraseBkgnd later draws. The search stops at the first name the theme
// lacks; members filled before that keep their new values.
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

CRect CZelvoDlg::WorkArea() {
    const CRect area = ui::GetWorkArea();
    if (!area.IsRectEmpty())
        return area;
    const ScreenSize screen = ThemeCatalog::GetScreenSize();
    return CRect(0, 0, screen.width, screen.height);
}

int CZelvoDlg::LayoutFromTheme(std::u16string_view aspectClass) {
    // Laid out in what the panels leave of the screen, so the window manager need not move it
    // off a strut (which the veil and the popups would not see until it reported the place).
    const CRect area = WorkArea();

    CRect bg;
    if (FindPictureRect(aspectClass, u"BG", bg) != kResultOk)
        return kResultSkinMissing;
    const int w = bg.Width();
    const int h = bg.Height();
    const bool shortScreen = area.Height() < h;
    const int height = shortScreen ? h - kShortScreenCut : h;
    const int top = area.top + (shortScreen ? 5 : 10);
    const int left = area.right - w - 10;
    MoveWindow(ui::KeepInside(CRect(left, top, left + w, top + height), area), TRUE);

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
    // The shown page is 2 pixels wider on each side than the skin's HTML rectangle. The
    // browser gets that size before it is hidden, so its page is laid out once, at the size
    // it is revealed at.
    m_rcBrowser = CRect(html.left - 2, html.top, html.right + 2, bottom);
    m_wndBrowser.MoveWindow(m_rcBrowser, TRUE);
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
    // Pictures only: screen readers get the names from the catalogue.
    m_btnMin.SetAccessibleName(text::Translate(u"最小化"));
    m_btnClose.SetAccessibleName(text::Translate(u"关闭"));
    m_btnOnline.SetAccessibleName(text::Translate(u"重试"));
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
    // The test uses the control's own style bit, which stays set while the main window is hidden,
    // so a hidden parent does not make an already shown text look like a change.
    if (visible != show)
        offline->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

BOOL CZelvoDlg::OnEraseBkgnd(Dc* pDC) {
    // Worked out once per pass, because the probe thread may change g_bNetReachable meanwhile and
    // the offline text and the picture must agree.
    const bool offline = !g_bNetReachable.load() || m_bPageError;
    // Once the page is shown, only the title picture is drawn and the black fill is left out,
    // since the browser covers its own area.
    if (m_bPageShown) {
        ShowOfflineText(offline);
        if (!DrawBitmapFile(pDC, m_strTitlePicFile, 0, 0))
            return FALSE;
        return TRUE;
    }
    CRect client;
    GetClientRect(&client);
    // Painted from back to front: black, then the title, then the offline or loading picture, so a
    // later step may cover an earlier one.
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
        // A null brush paints no background, so the picture from OnEraseBkgnd stays visible around
        // the text, as the transparent mode keeps it visible behind the letters.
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
    // Handles are compared, not pointers, since two objects may stand for one window. The check of
    // m_btnOnline.m_hWnd keeps two null handles from counting as a match.
    const bool overRetry = pWnd && m_btnOnline.m_hWnd && pWnd->m_hWnd == m_btnOnline.m_hWnd;
    ui::SetCursor(LoadCursor(nullptr, overRetry ? IDC_HAND : IDC_ARROW));
    // TRUE reports the message as handled; default processing could otherwise replace the cursor
    // just set.
    return TRUE;
}

// ---- Moving ----

void CZelvoDlg::OnLButtonDown(UINT nFlags, CPoint point) {
    BeginWindowDrag(this);
    // The move loop took the release; the drop is handled as if it had arrived.
    PostMessage(WM_LBUTTONUP, 0, point.ToLParam());
    CDialog::OnLButtonDown(nFlags, point);
}

// Also reached after a drag, through the message that OnLButtonDown posts, so the window is
// corrected at the place where it was dropped.
void CZelvoDlg::OnLButtonUp(UINT nFlags, CPoint point) {
    KeepOnScreen();
    CDialog::OnLButtonUp(nFlags, point);
}

void CZelvoDlg::KeepOnScreen() {
    CRect rc;
    GetWindowRect(&rc);
    const CRect area = WorkArea();
    // Each correction starts from the previous one, so a window dropped over a corner comes
    // back inside on both edges.
    int x = rc.left;
    int y = rc.top;
    const int w = rc.Width();
    const int h = rc.Height();
    if (y <= area.top)
        y = area.top + 5;
    if (x <= area.left)
        x = area.left + 5;
    if (x + w >= area.right)
        x = area.right - w - 5;
    if (y + h >= area.bottom)
        y = area.bottom - h - 5;
    if (x != rc.left || y != rc.top)
        MoveWindow(x, y, w, h, TRUE);
}

void CZelvoDlg::OnMove(int x, int y) {
    CDialog::OnMove(x, y);
    // The mask is placed in screen coordinates, so it has to be moved along with the window. A
    // hidden mask is skipped and may hold an old position until PlaceMask runs again.
    if (IsMaskVisible())
        PlaceMask();
}

// Both null checks are needed: LayoutFromTheme moves the window before OnInitDialog creates the
// mask's window, and the destructor frees the mask before it destroys this window.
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
    // Leaves the strip above the browser uncovered. With the window from 10 to 810 and the
    // browser's top at 90, the mask starts at 100 and is 710 high.
    const int top = rc.top + m_rcBrowser.top;
    m_pMaskDlg->MoveWindow(rc.left, top, rc.Width(), rc.bottom - top, TRUE);
}

// ---- Messages ----

LRESULT CZelvoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND) {
        if (wParam == SC_CLOSE) {
            // Closing only hides the window in the notification area.
            m_tray.MinimiseToTray();
            return 0;
        }
        if (wParam == WM_SHOW_INSTANCE)
            m_tray.ShowWindow();
        if (wParam == WM_QUIT_INSTANCE) {
            // A newly installed version takes over: end without the first-run question.
            m_tray.RemoveIcon();
            EndRun();
            return 0;
        }
    }
    switch (message) {
        case WM_RUN_UPDATER:
            m_pBinding->RunUpdater();
            return 0;
        case WM_TRAY_NOTIFY:
            return m_tray.OnNotify(wParam, lParam);
        case WM_NAVIGATE_INDEX:
            m_wndBrowser.Navigate(m_serverConfig.index);
            return 0;
        case WM_PAGE_ON_SCREEN:
            OnPageOnScreen();
            return 0;
        case CWindowBase::WM_HTMLWND_CLOSED:
            return OnHtmlWndClosed(wParam);
        case WM_ENGINE_NOTIFY:
            // The engine's reports of a full disk or too little memory go to the log.
            LogEngineNotification(wParam, lParam);
            return 0;
        case WM_IGNORED_046D:
        case WM_IGNORED_2BFC:
        case WM_IGNORED_2BFD:
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CZelvoDlg::PreTranslateMessage(MSG* pMsg) {
    // The tool tips see mouse messages only through this relay, so it comes before the early
    // return for Escape.
    m_toolTip.RelayEvent(pMsg);
    // Swallowed here because dialog handling would otherwise turn Escape into IDCANCEL.
    if (pMsg && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
        return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}

void CZelvoDlg::OnOK() {
    // Enter never closes the window.
}

BOOL CZelvoDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (m_tray.OnCommand(LOWORD(wParam)))
        return TRUE;
    switch (LOWORD(wParam)) {
        case IDOK:
            return TRUE;
        case IDC_BTN_MIN:
            SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
            return TRUE;
        case IDC_BTN_CLOSE:
            m_tray.MinimiseToTray();
            return TRUE;
        case IDC_BTN_ONLINE:
            OnRetry();
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

void CZelvoDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The system may use the low four bits of a system-command code for itself, so the menu item
    // IDM_ABOUTBOX (0x0010) can arrive as, say, 0x0012. The whole range of sixteen therefore opens
    // the box.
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
    m_tray.RemoveIcon();
}

// ---- The tray's requests ----

void CZelvoDlg::RunUnderMask(CAutoRunDlg& prompt) {
    // Placed before it shows: it appears where it belongs, with no move of its own to report.
    PlaceMask();
    ShowMask(true);
    m_bPopupOpen = 1;
    prompt.DoModal();
    ShowMask(false);
    m_bPopupOpen = 0;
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

void CZelvoDlg::EndRun() {
    CWnd* main = AfxGetMainWnd();
    if (!main || !IsWindow(main->m_hWnd))
        main = this;
    main->SendMessage(WM_CLOSE, 0, 0);
    if (g_bNetReachable.load())
        m_pBinding->StopAtQuit();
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
        case kTimerLight:
            OnLightTimer();
            return;
        case kTimerUpdate:
            KillTimer(kTimerUpdate);
            if (g_bNetReachable.load())
                m_pBinding->StartUpdateEngine(m_hWnd);
            return;
        default:
            CDialog::OnTimer(nIDEvent);
            return;
    }
}
