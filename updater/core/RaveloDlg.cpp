#include "updater/core/RaveloDlg.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files/Executable.h"
#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "common/skin/SkinDraw.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Dc.h"
#include "ui/core/Placement.h"
#include "ui/core/Shell.h"
#include "ui/core/Wnd.h"
#include "updater/core/Installer.h"
#include "updater/core/OfferedVersion.h"
#include "updater/core/PackagedInstall.h"

namespace {

constexpr ui::UINT kIdSetupNow = 1;
constexpr ui::UINT kIdAskLater = 2;
// The offered version's line: left of the buttons, in the skin's soft ink.
constexpr int kOfferedVersionMargin = 16;
constexpr int kOfferedVersionPixels = 13;
constexpr ui::COLORREF kOfferedVersionColour = ui::RGB(96, 84, 80);
// Polls the packaged install while it runs.
constexpr ui::UINT_PTR kTimerInstall = 1;
constexpr ui::UINT kInstallPollPeriod = 250;

// The template's size and button places are replaced by the theme; the captions never show.
ui::DialogTemplate RaveloTemplate() {
    ui::DialogTemplate t;
    t.style = 0x90080048;  // pop-up, visible, system menu, set font, fixed system font
    t.exStyle = ui::WS_EX_APPWINDOW;
    t.cx = 320;
    t.cy = 200;
    t.fontName = u"MS Shell Dlg";
    t.fontSize = 9;
    const ui::DWORD buttonStyle = 0x5001000B;  // child, visible, tab stop, owner-draw
    t.items.push_back(
        {kIdSetupNow, u"Button", text::Translate(u"确定"), buttonStyle, 0, 209, 179, 50, 14});
    t.items.push_back(
        {kIdAskLater, u"Button", text::Translate(u"取消"), buttonStyle, 0, 263, 179, 50, 14});
    return t;
}

}  // namespace

std::u16string GetRaveloProgramName() {
    return Utf8ToUtf16(ExecutableStem());
}

CRaveloDlg::CRaveloDlg()
    : ui::CDialog(RaveloTemplate()), m_fnRunInstaller([this](const std::string& path) {
          return RunInstaller(path, nullptr, m_hWnd);
      }) {
    if (IsPackagedRavelo()) {
        m_packaged.start = ::StartPackagedInstall;
        m_packaged.finished = PackagedInstallFinished;
        m_packaged.startInstalledClient = StartInstalledClient;
    }
}

CRaveloDlg::~CRaveloDlg() = default;

int CRaveloDlg::OnCreate(ui::LPCREATESTRUCT lpCreateStruct) {
    if (ui::CDialog::OnCreate(lpCreateStruct) == -1) {
        return -1;
    }
    SetProp(GetRaveloProgramName(), 1);
    // No caption and no border, but a task bar entry with system menu and minimise.
    ui::SetWindowLong(m_hWnd, ui::GWL_STYLE, ui::WS_SYSMENU | ui::WS_MINIMIZEBOX);
    SetWindowText(text::Translate(kRaveloTitle));
    if (ThemeCatalog::Initialise() != kResultOk) {
        return -1;
    }
    return 0;
}

ui::BOOL CRaveloDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    SendMessage(ui::WM_SETICON, TRUE, m_hIcon);
    SendMessage(ui::WM_SETICON, FALSE, m_hIcon);
    if (ApplySkin(ThemeCatalog::GetAspectClass(), ThemeCatalog::GetDefaultThemeName()) !=
        kResultOk) {
        OnCancel();
        return TRUE;
    }
    // What it offers, beside the buttons; the kind is what "set up now" will run.
    m_strOfferedVersion = OfferedVersionLine(OfferedVersion(
        Utf16ToUtf8(ThemeCatalog::GetSharedDataFolder() + kInstallerRelativePath),
        m_packaged.start ? signing::SignedKind::kRelease : signing::SignedKind::kInstaller));
    m_rcOfferedVersion = OfferedVersionRect();
    // What the picture and the version line say, for screen readers, which cannot read pixels.
    std::u16string description = text::Translate(u"新版本已准备好") + u" " +
                                 text::Translate(u"现在安装升级，获取最新的优惠券和更快的 Pinvo。");
    if (!m_strOfferedVersion.empty())
        description += u" " + m_strOfferedVersion;
    SetAccessibleDescription(description);
    // The keyboard starts on "set up now", drawn with the focus frame as the default.
    m_btnSetupNow.SetFocus();
    return FALSE;
}

void CRaveloDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, kIdSetupNow, m_btnSetupNow);
    ui::DDX_Control(pDX, kIdAskLater, m_btnAskLater);
}

int CRaveloDlg::ApplySkin(std::u16string_view aspectClass, std::u16string_view themeName) {
    const std::u16string themeFile = ThemeCatalog::GetThemeFilePath();
    SkinPicture background;
    if (ThemeCatalog::FindScreenPicture(themeFile, aspectClass, u"MAINBG", background) !=
        kResultOk) {
        return kResultSkinMissing;
    }
    const SkinRect& bg = background.rect;
    m_rcWindow = ui::CRect(bg.left, bg.top, bg.right, bg.bottom);
    // Centred on what the panels leave of the primary screen; the division truncates toward
    // zero.
    ui::CRect area = ui::GetWorkArea();
    if (area.IsRectEmpty()) {
        const ScreenSize screen = ThemeCatalog::GetScreenSize();
        area = ui::CRect(0, 0, screen.width, screen.height);
    }
    const int x = area.left + (bg.left - bg.right + area.Width()) / 2;
    const int y = area.top + (bg.top - bg.bottom + area.Height()) / 2;
    // Off the always-on-top windows already there (the client's ticket window or popups), so
    // neither hides the other's message.
    const ui::CRect placed = ui::PlaceClearOf(ui::CRect(x, y, x + bg.Width(), y + bg.Height()),
                                              area, ui::WindowsAbove(m_hWnd));
    SetWindowPos(ui::HWND_TOPMOST, placed.left, placed.top, bg.Width(), bg.Height(),
                 ui::SWP_SHOWWINDOW);
    if (ThemeCatalog::FindThemeImage(themeFile, aspectClass, themeName, u"MAINBG", m_strBgFile) !=
        kResultOk) {
        return kResultSkinMissing;
    }
    if (SkinButton(aspectClass, themeName, u"SETUPNOW", m_btnSetupNow, m_strSetupNowFile) !=
        kResultOk) {
        return kResultSkinMissing;
    }
    if (SkinButton(aspectClass, themeName, u"ASKLATER", m_btnAskLater, m_strAskLaterFile) !=
        kResultOk) {
        return kResultSkinMissing;
    }
    // The pictures say what the buttons do; screen readers get it from the catalogue.
    m_btnSetupNow.SetAccessibleName(text::Translate(u"立即安装"));
    m_btnAskLater.SetAccessibleName(text::Translate(u"以后再说"));
    return kResultOk;
}

int CRaveloDlg::SkinButton(std::u16string_view aspectClass, std::u16string_view themeName,
                           std::u16string_view pictureName, CWBButton& button,
                           std::u16string& file) {
    const std::u16string themeFile = ThemeCatalog::GetThemeFilePath();
    SkinPicture picture;
    if (ThemeCatalog::FindScreenPicture(themeFile, aspectClass, pictureName, picture) !=
        kResultOk) {
        return kResultSkinMissing;
    }
    const SkinRect& r = picture.rect;
    button.MoveWindow(ui::CRect(r.left, r.top, r.right, r.bottom), TRUE);
    // Unlike the client's buttons, a missing image only leaves this button without pictures.
    ThemeCatalog::FindThemeImage(themeFile, aspectClass, themeName, pictureName, file);
    button.LoadStrip(r.Width() * picture.numPic, file, picture.numPic, r.Height());
    return kResultOk;
}

void CRaveloDlg::OnPaint() {
    // A minimised window is not drawn on this desktop; the task bar shows the icon given with
    // WM_SETICON.
    ui::CDialog::OnPaint();
}

ui::HICON CRaveloDlg::OnQueryDragIcon() {
    return m_hIcon;
}

ui::CRect CRaveloDlg::OfferedVersionRect() const {
    // The button row's height, from the window's left margin to just before the first button.
    ui::CRect setup, later;
    m_btnSetupNow.GetWindowRect(&setup);
    m_btnAskLater.GetWindowRect(&later);
    ScreenToClient(&setup);
    ScreenToClient(&later);
    return ui::CRect(kOfferedVersionMargin, std::min(setup.top, later.top),
                     std::min(setup.left, later.left) - kOfferedVersionMargin,
                     std::max(setup.bottom, later.bottom));
}

ui::BOOL CRaveloDlg::OnEraseBkgnd(ui::Dc* pDC) {
    // Read from the file at every erase: the skin may change while the prompt shows.
    if (!ui::DrawBitmapFileStretched(pDC, m_strBgFile,
                                     ui::CRect(0, 0, m_rcWindow.Width(), m_rcWindow.Height())))
        return FALSE;
    if (!m_strOfferedVersion.empty() && !m_rcOfferedVersion.IsRectEmpty()) {
        ui::LOGFONT lf;
        lf.lfHeight = -kOfferedVersionPixels;
        ui::CFont font;
        font.CreateFontIndirect(&lf);
        ui::CFont* previousFont = pDC->SelectObject(&font);
        const int previousMode = pDC->SetBkMode(ui::TRANSPARENT);
        const ui::COLORREF previousColor = pDC->SetTextColor(kOfferedVersionColour);
        ui::CRect rect = m_rcOfferedVersion;
        pDC->DrawText(m_strOfferedVersion, &rect,
                      ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX);
        pDC->SetTextColor(previousColor);
        pDC->SetBkMode(previousMode);
        pDC->SelectObject(previousFont);
        font.DeleteObject();
    }
    return TRUE;
}

ui::BOOL CRaveloDlg::OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
    // While the package tools install the release, neither button may end the prompt: its
    // answer decides whether the new client starts.
    if (m_pidInstall != 0 &&
        (ui::LOWORD(wParam) == kIdSetupNow || ui::LOWORD(wParam) == kIdAskLater))
        return TRUE;
    if (ui::HIWORD(wParam) == ui::BN_CLICKED) {
        switch (ui::LOWORD(wParam)) {
            case kIdSetupNow:
                OnSetupNow();
                return TRUE;
            case kIdAskLater:
                OnAskLater();
                return TRUE;
            default:
                break;
        }
    }
    return ui::CDialog::OnCommand(wParam, lParam);
}

void CRaveloDlg::OnSetupNow() {
    const std::u16string path = ThemeCatalog::GetSharedDataFolder() + kInstallerRelativePath;
    if (!FileExists(path)) {
        ui::MessageBox(m_hWnd, text::Translate(kInstallerMissingText),
                       text::Translate(kRaveloTitle), ui::MB_OK);
        OnOK();
        return;
    }
    if (m_packaged.start) {
        StartPackagedInstall(Utf16ToUtf8(path));
        return;
    }
    // An installer that cannot run has been reported by the start itself; the prompt closes.
    if (m_fnRunInstaller) {
        m_fnRunInstaller(Utf16ToUtf8(path));
    }
    SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
}

void CRaveloDlg::OnAskLater() {
    OnCancel();
}

void CRaveloDlg::OnLButtonDown(ui::UINT nFlags, ui::CPoint point) {
    // The window has no caption: any point of its background drags it.
    BeginWindowDrag(this);
    ui::CDialog::OnLButtonDown(nFlags, point);
}

void CRaveloDlg::StartPackagedInstall(const std::string& path) {
    const pid_t pid = m_packaged.start(path);
    if (pid <= 0) {
        FinishPackagedInstall(-pid);
        return;
    }
    m_pidInstall = pid;
    SetTimer(kTimerInstall, kInstallPollPeriod);
}

void CRaveloDlg::OnTimer(ui::UINT_PTR nIDEvent) {
    if (nIDEvent != kTimerInstall || m_pidInstall == 0) {
        ui::CDialog::OnTimer(nIDEvent);
        return;
    }
    int result = 0;
    if (!m_packaged.finished(m_pidInstall, result))
        return;
    KillTimer(kTimerInstall);
    m_pidInstall = 0;
    FinishPackagedInstall(result);
}

void CRaveloDlg::FinishPackagedInstall(int result) {
    if (result == kInstallOk) {
        if (m_packaged.startInstalledClient)
            m_packaged.startInstalledClient();
        SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
        return;
    }
    ui::MessageBox(m_hWnd, text::Translate(PackagedInstallFailureText(result)),
                   text::Translate(kRaveloTitle), ui::MB_OK);
    OnOK();
}
