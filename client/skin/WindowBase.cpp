#include "client/skin/WindowBase.h"

#include <algorithm>

#include "base/text/Translate.h"
#include "client/browser/BrowserEvents.h"
#include "client/services/config/ServerConfig.h"
#include "client/skin/DialogItem.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/SkinWindowHost.h"
#include "client/skin/WindowParts.h"
#include "client/state/ClientState.h"
#include "common/skin/SkinDraw.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Controls.h"
#include "ui/core/Shell.h"

using namespace ui;

namespace {

constexpr char16_t kTicketPrefix[] = u"getTicket";
constexpr char16_t kClientVersionPrefix[] = u"clientVersion";
// Used both as the name of the page-pattern entries that mark an error page and as the picture
// prefix taken for one, so the lookups become "errorBG", "errorSWFLOADING" and "errorHTML".
constexpr char16_t kErrorPrefix[] = u"error";
constexpr char16_t kBrowserWindowName[] = u"WindowBase";
// WS_POPUP | WS_CAPTION | WS_THICKFRAME: the window draws its whole frame from the skin.
constexpr DWORD kFrameStyles = 0x80C40000;
// WS_POPUP | WS_VISIBLE, as the hosted controls are created.
constexpr DWORD kControlStyle = 0x90000000;

SkinRect ToSkinRect(const CRect& rc) {
    return {rc.left, rc.top, rc.right, rc.bottom};
}

}  // namespace

void CWindowBase::RegisterTemplate() {
    if (FindDialogTemplate(kTemplateId))
        return;
    DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    t.cx = 320;
    t.cy = 200;
    t.items.push_back(ChildItem(IDOK, kButtonClassName, text::Translate(u"确定"),
                                WS_VISIBLE | BS_DEFPUSHBUTTON, 209, 179, 50, 14));
    t.items.push_back(ChildItem(IDCANCEL, kButtonClassName, text::Translate(u"取消"),
                                WS_VISIBLE | BS_PUSHBUTTON, 263, 179, 50, 14));
    t.items.push_back(ChildItem(kNetErrorTextId, kStaticClassName,
                                text::Translate(u"网络连接失败，请稍后再试..."),
                                WS_VISIBLE | SS_LEFT, 100, 90, 120, 8));
    RegisterDialogTemplate(kTemplateId, t);
}

CWindowBase::CWindowBase(UINT nIDTemplate, std::u16string prefix, CWnd* pParent)
    : CDialog(nIDTemplate, pParent), m_strPicPrefix(std::move(prefix)) {
    RegisterTemplate();
}

CWindowBase::~CWindowBase() = default;

void CWindowBase::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // The error button is the template's Cancel, so pressing it sends IDCANCEL and takes the close
    // path in OnCommand.
    DDX_Control(pDX, IDCANCEL, m_btnErrorOk);
}

int CWindowBase::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CDialog::OnCreate(lpCreateStruct) == -1)
        return -1;
    SetWindowText(text::Translate(kWindowTitle));
    ModifyStyle(kFrameStyles, 0);
    return 0;
}

BOOL CWindowBase::OnInitDialog() {
    CDialog::OnInitDialog();
    const int code = LoadSkin();
    if (code != kResultOk) {
        ui::MessageBox(m_hWnd, ResultCodeText(code), kApplicationName, MB_OK);
        OnCancel();
    }
    ApplyColorKeyLayering(this);
    // LoadSkin also succeeds when no browser could be made, so the controller is attached just
    // when there is one. Its two flags are set before it is attached.
    if (m_wndBrowser.GetBrowser()) {
        m_uiController.m_bShow3DBorder = FALSE;
        m_uiController.m_bShowScrollBars = FALSE;
        m_uiController.AttachBrowser(&m_wndBrowser);
    }
    return TRUE;
}

// Runs the steps in order and stops at the first that fails, returning its code. The layout has to
// come last: it moves the Flash and browser windows that the first two steps create.
int CWindowBase::LoadSkin() {
    int code = StartLoadingAnimation();
    if (code == kResultOk)
        code = CreateBrowser();
    if (code == kResultOk)
        code = LoadStatusPictures(ThemeCatalog::GetDefaultThemeName());
    if (code == kResultOk)
        code = LayoutFromTheme(ThemeCatalog::GetAspectClass());
    return code;
}

int CWindowBase::StartLoadingAnimation() {
    // An existing control is kept, so a repeated call just loads the movie again. A new one first
    // covers the client area; LayoutFromTheme gives it its real size.
    if (!m_wndFlash.m_hWnd) {
        CRect rc;
        GetClientRect(&rc);
        m_wndFlash.CreateControl(kFlashClsid, CShockwaveflash1::kWindowName, kControlStyle, rc,
                                 this, kFlashId);
    }
    if (!m_wndFlash.m_hWnd) {
        // No Flash runtime: the small loading picture is drawn instead.
        g_bFlashAvailable = FALSE;
        return kResultOk;
    }
    // One flag serves all HTML windows and holds the outcome of the latest attempt. Code that
    // touches the control therefore tests this window's own m_hWnd as well.
    g_bFlashAvailable = TRUE;
    std::u16string movie;
    // The movie is required once the control exists: prefix "getTicket" needs a
    // "getTicketSWFLOADING" entry, and without it the initialisation fails.
    if (ThemeCatalog::FindThemeImage(ThemeCatalog::GetThemeFilePath(),
                                     ThemeCatalog::GetAspectClass(),
                                     ThemeCatalog::GetDefaultThemeName(),
                                     m_strPicPrefix + u"SWFLOADING", movie) != kResultOk)
        return kResultSkinMissing;
    m_wndFlash.LoadMovie(0, movie);
    m_wndFlash.Play();
    return kResultOk;
}

int CWindowBase::CreateBrowser() {
    if (m_wndBrowser.m_hWnd)
        return kResultOk;
    CRect rc;
    GetClientRect(&rc);
    // A browser that cannot be made leaves the window loading; that is not an error.
    m_wndBrowser.Create(u"", kBrowserWindowName, kControlStyle, rc, this, kBrowserId);
    return kResultOk;
}

int CWindowBase::LoadStatusPictures(std::u16string_view themeName) {
    const std::u16string themeFile = ThemeCatalog::GetThemeFilePath();
    const std::u16string& aspect = ThemeCatalog::GetAspectClass();
    const int error =
        ThemeCatalog::FindThemeImage(themeFile, aspect, themeName, u"ERRORMSG", m_strErrorPicFile);
    const int loading = ThemeCatalog::FindThemeImage(themeFile, aspect, themeName,
                                                     u"SMALLLOADINGPIC", m_strLoadingPicFile);
    // Both pictures are looked up before either result is judged, and one missing picture is
    // enough to fail.
    return error == kResultOk && loading == kResultOk ? kResultOk : kResultSkinMissing;
}

int CWindowBase::LayoutFromTheme(std::u16string_view aspectClass) {
    if (FindPictureRect(aspectClass, m_strPicPrefix + u"BG", m_rcWindow) != kResultOk)
        return kResultSkinMissing;
    MoveWindow(0, 0, m_rcWindow.Width(), m_rcWindow.Height(), TRUE);
    CenterWindow();

    CRect swf;
    if (FindPictureRect(aspectClass, m_strPicPrefix + u"SWFLOADING", swf) != kResultOk)
        return kResultSkinMissing;
    if (g_bFlashAvailable && m_wndFlash.m_hWnd) {
        const CPoint at = CenteredPosition(ToSkinRect(m_rcWindow), ToSkinRect(swf));
        m_wndFlash.MoveWindow(at.x, at.y, swf.Width(), swf.Height(), TRUE);
    }

    CRect html;
    if (FindPictureRect(aspectClass, m_strPicPrefix + u"HTML", html) != kResultOk)
        return kResultSkinMissing;
    // Given the size it is revealed at before it is hidden, so its page is laid out once.
    if (m_wndBrowser.m_hWnd)
        m_wndBrowser.MoveWindow(m_rcWindow.left, m_rcWindow.top, m_rcWindow.Width(),
                                m_rcWindow.Height(), FALSE);
    HideChild(m_wndBrowser);

    FindPictureRect(aspectClass, u"ERRORMSG", m_rcErrorPic);
    FindPictureRect(aspectClass, u"SMALLLOADINGPIC", m_rcLoadingPic);

    if (m_btnErrorOk.m_hWnd) {
        m_btnErrorOk.ModifyStyle(0, BS_OWNERDRAW);
        ApplyButtonSkin(aspectClass, ThemeCatalog::GetDefaultThemeName(), &m_btnErrorOk,
                        u"ERRORMSGOK");
        // Its picture says "OK" over the cancel command it sends.
        m_btnErrorOk.SetAccessibleName(text::Translate(u"确定"));
    }
    for (int id : {IDCANCEL, IDOK})
        if (CWnd* control = GetDlgItem(id))
            control->ShowWindow(SW_HIDE);
    return kResultOk;
}

void CWindowBase::ShowErrorButton() {
    CRect button;
    if (FindPictureRect(ThemeCatalog::GetAspectClass(), u"ERRORMSGOK", button) != kResultOk)
        return;
    if (!m_btnErrorOk.m_hWnd)
        return;
    // The y offset starts from a centred button and adds the full picture height plus 20. In a 400
    // x 300 window with an 80 x 30 button and a picture 100 high, x is 160 and y is 135 + 100 + 20
    // = 255, while the centred picture ends at 200.
    const int x = (m_rcWindow.Width() - button.Width()) / 2;
    const int y = (m_rcWindow.Height() - button.Height()) / 2 + m_rcErrorPic.Height() + 20;
    m_btnErrorOk.MoveWindow(x, y, button.Width(), button.Height(), TRUE);
    m_btnErrorOk.ShowWindow(SW_SHOW);
}

int CWindowBase::SwitchSkin(std::u16string_view prefix) {
    // The prefix changes before the lookups and stays changed if one fails. WindowProc reads it
    // too, so a switch can also alter how the closing is reported.
    m_strPicPrefix.assign(prefix);
    const std::u16string& aspect = ThemeCatalog::GetAspectClass();
    if (FindPictureRect(aspect, m_strPicPrefix + u"BG", m_rcWindow) != kResultOk)
        return kResultSkinMissing;
    // The flags make the system ignore HWND_TOP and the 0, 0 position: the window keeps its
    // top-left corner and is not centred again for the new size.
    SetWindowPos(HWND_TOP, 0, 0, m_rcWindow.Width(), m_rcWindow.Height(),
                 SWP_NOMOVE | SWP_NOZORDER);
    CRect html;
    if (FindPictureRect(aspect, m_strPicPrefix + u"HTML", html) != kResultOk)
        return kResultSkinMissing;
    RevealPage();
    return kResultOk;
}

void CWindowBase::RevealPage() {
    if (g_bFlashAvailable && m_wndFlash.m_hWnd)
        m_wndFlash.ShowWindow(SW_HIDE);
    // The rectangle is used here in the window's client coordinates, so its left and top count as
    // well as its size: a "BG" entry starting at 10, 5 would shift the page by that much.
    if (m_wndBrowser.m_hWnd)
        m_wndBrowser.MoveWindow(m_rcWindow.left, m_rcWindow.top, m_rcWindow.Width(),
                                m_rcWindow.Height(), TRUE);
    // Without this, a later tick that finds the network down would hide the page just revealed.
    KillTimer(kTimerOffline);
}

BOOL CWindowBase::OnEraseBkgnd(Dc* pDC) {
    if (!pDC)
        return FALSE;
    CRect rc;
    GetClientRect(&rc);
    pDC->FillSolidRect(rc, RGB(0, 0, 0));
    // A navigation error takes precedence over the loading picture. With Flash available and no
    // error the background stays plain black, as the movie is the loading display. A picture that
    // cannot be drawn makes the result FALSE, which tells the system that the background still
    // needs erasing.
    if (m_bNavError) {
        const CPoint at = CenteredPosition(ToSkinRect(m_rcWindow), ToSkinRect(m_rcErrorPic));
        if (!DrawBitmapFile(pDC, m_strErrorPicFile, at.x, at.y))
            return FALSE;
    } else if (!g_bFlashAvailable) {
        const CPoint at = CenteredPosition(ToSkinRect(m_rcWindow), ToSkinRect(m_rcLoadingPic));
        if (!DrawBitmapFile(pDC, m_strLoadingPicFile, at.x, at.y))
            return FALSE;
    }
    return TRUE;
}

void CWindowBase::OnTimer(UINT_PTR nIDEvent) {
    // Ticks do nothing while the network is reachable. The first one that finds it down stops the
    // timer, so the switch to the error button happens once per start of the timer.
    if (nIDEvent == kTimerOffline && !g_bNetReachable.load()) {
        if (g_bFlashAvailable && m_wndFlash.m_hWnd)
            m_wndFlash.ShowWindow(SW_HIDE);
        KillTimer(kTimerOffline);
        HideChild(m_wndBrowser);
        ShowErrorButton();
    }
    CDialog::OnTimer(nIDEvent);
}

BOOL CWindowBase::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDOK:
            // Enter never closes the window.
            return TRUE;
        case IDCANCEL:
            // The system close ends in this command again (WM_CLOSE is Cancel); then the dialog
            // only hides until its owner deletes it.
            if (m_bClosing)
                CDialog::OnCancel();
            else
                SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

LRESULT CWindowBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_SYSCOMMAND || wParam != SC_CLOSE || m_bClosing)
        return CDialog::WindowProc(message, wParam, lParam);

    // The prefix at the moment of closing counts, not the one the window was built with. For the
    // ticket and client-version windows the mask and the popup flag are left alone here; the main
    // window learns from wParam which kind closed.
    WPARAM which = kClosedOther;
    if (m_strPicPrefix == kTicketPrefix) {
        which = kClosedTicket;
    } else if (m_strPicPrefix == kClientVersionPrefix) {
        which = kClosedClientVersion;
    } else if (ISkinWindowHost* host = GetSkinWindowHost()) {
        if (CMaskDlg* mask = host->GetMaskDlg(); mask && mask->m_hWnd)
            mask->ShowWindow(SW_HIDE);
        host->SetPopupOpen(false);
    }
    // Posted, not sent, so the main window's handler does not run inside this call while the
    // window is still closing.
    if (CWnd* main = AfxGetMainWnd())
        main->PostMessage(WM_HTMLWND_CLOSED, which, 0);

    // The base turns the system close into WM_CLOSE and then an IDCANCEL command, all within this
    // call. OnCommand sees the flag and cancels the dialog instead of sending SC_CLOSE again. The
    // object must outlive the call, since the flag is reset afterwards.
    m_bClosing = true;
    const LRESULT result = CDialog::WindowProc(message, wParam, lParam);
    m_bClosing = false;
    return result;
}

// Dialog handling would turn Escape into IDCANCEL, which closes this window, so the key is
// consumed before it gets that far.
BOOL CWindowBase::PreTranslateMessage(MSG* pMsg) {
    // Escape never closes the window.
    if (pMsg && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
        return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}

void CWindowBase::OnLButtonDown(UINT nFlags, CPoint point) {
    // The caption has been removed, so the bare body serves as the handle for moving the window.
    BeginWindowDrag(this);
    CDialog::OnLButtonDown(nFlags, point);
}

void CWindowBase::OnDocumentComplete(UINT nID, DispatchPtr pDisp, const std::u16string& url) {
    if (nID != kBrowserId) {
        CDialog::OnDocumentComplete(nID, pDisp, url);
        return;
    }
    // A frame's document is not the page.
    if (!pDisp || pDisp != m_wndBrowser.GetDispatch())
        return;
    const std::u16string location = m_wndBrowser.GetLocationURL();
    if (location != g_strLastNewWindowUrl) {
        bool errorPage = false;
        if (ISkinWindowHost* host = GetSkinWindowHost()) {
            const ServerConfig& config = host->GetServerConfig();
            // The count is limited to the list's capacity because it bounds the index below; a
            // negative count means no entries.
            const int count = std::clamp<int>(config.count, 0, kMaxPagePatterns);
            for (int i = 0; i < count && !errorPage; ++i) {
                const PagePattern& entry = config.pagePatterns[static_cast<size_t>(i)];
                // These patterns are searched for in the page's address, whereas the popup's skin
                // switch searches the title. An empty pattern under this name would match every
                // address.
                errorPage = entry.name == kErrorPrefix &&
                            location.find(entry.pattern) != std::u16string::npos;
            }
        }
        if (errorPage) {
            m_strPicPrefix = kErrorPrefix;
            LayoutFromTheme(ThemeCatalog::GetAspectClass());
            HideChild(m_wndBrowser);
            if (g_bFlashAvailable && m_wndFlash.m_hWnd)
                m_wndFlash.ShowWindow(SW_SHOW);
            SetTimer(kTimerOffline, kOfflinePeriod);
        }
    }
    // A navigation error stays final: the page is not revealed over the error picture.
    if (!m_bNavError)
        RevealPage();
}

void CWindowBase::OnNavigateError(UINT nID, DispatchPtr pDisp, const std::u16string& url,
                                  const std::u16string& frame, int32_t statusCode, bool& cancel) {
    if (nID != kBrowserId) {
        CDialog::OnNavigateError(nID, pDisp, url, frame, statusCode, cancel);
        return;
    }
    // Set before the browser is hidden, because painting the uncovered area reads it. It also
    // keeps a later OnDocumentComplete from revealing the page.
    m_bNavError = 1;
    HideChild(m_wndBrowser);
    ShowErrorButton();
    // The uncovered background now shows the error picture.
    Invalidate(TRUE);
}

void CWindowBase::OnWindowClosing(UINT nID, bool isChildWindow, bool& cancel) {
    if (nID != kBrowserId) {
        CDialog::OnWindowClosing(nID, isChildWindow, cancel);
        return;
    }
    // A page closing itself takes the same route as the error button, so the host and the main
    // window are told in the same way.
    SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}
