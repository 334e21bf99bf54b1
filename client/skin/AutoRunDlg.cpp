#include "client/skin/AutoRunDlg.h"

#include <string>
#include <utility>

#include "base/text/Translate.h"
#include "client/skin/DialogItem.h"
#include "client/skin/SkinWindowHost.h"
#include "client/state/ClientState.h"
#include "common/skin/SkinDraw.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Controls.h"
#include "ui/core/Shell.h"

using namespace ui;

namespace {

constexpr COLORREF kLabelColour = 0xFFFFFF;

// A button of the prompt's template.
DialogItem Button(UINT id, std::u16string text, DWORD style, int x, int y, int cx, int cy) {
    return ChildItem(id, kButtonClassName, std::move(text), style, x, y, cx, cy);
}

}  // namespace

void CAutoRunDlg::RegisterTemplate() {
    // Makes repeated calls harmless, as each dialog constructed calls this. The button texts are
    // translated when the template is first registered and keep that language.
    if (FindDialogTemplate(kTemplateId))
        return;
    DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU | DS_CENTER;
    t.cx = 320;
    t.cy = 200;
    // The standard OK and Cancel buttons belong to the template but are hidden by LayoutFromTheme,
    // which leaves the skinned ones for the user.
    t.items.push_back(
        Button(IDOK, text::Translate(u"确定"), WS_VISIBLE | BS_DEFPUSHBUTTON, 209, 179, 50, 14));
    t.items.push_back(
        Button(IDCANCEL, text::Translate(u"取消"), WS_VISIBLE | BS_PUSHBUTTON, 263, 179, 50, 14));
    t.items.push_back(Button(kOkId, u"AUTORUNOK", WS_VISIBLE | BS_OWNERDRAW, 160, 150, 60, 18));
    t.items.push_back(Button(kCloseId, u"AUTORUNCLOSE", WS_VISIBLE | BS_OWNERDRAW, 300, 4, 14, 14));
    // Without WS_VISIBLE, so this control starts hidden.
    t.items.push_back(Button(kCheckId, u"", BS_PUSHBUTTON, 10, 150, 80, 14));
    t.items.push_back(
        Button(kCancelId, u"AUTORUNCANCEL", WS_VISIBLE | BS_OWNERDRAW, 230, 150, 60, 18));
    RegisterDialogTemplate(kTemplateId, t);
}

// The base class is given only the template's number, so registering the template in the body is
// early enough: the window is created later.
CAutoRunDlg::CAutoRunDlg() : CDialog(kTemplateId, nullptr) {
    RegisterTemplate();
    m_chkAutoRun.SetLabelColor(kLabelColour);
}

CAutoRunDlg::~CAutoRunDlg() = default;

// Ties the template's controls to the members that LayoutFromTheme hands to ApplyButtonSkin.
void CAutoRunDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kOkId, m_btnAutoRunOk);
    DDX_Control(pDX, kCloseId, m_btnAutoRunClose);
    DDX_Control(pDX, kCheckId, m_chkAutoRun);
    DDX_Control(pDX, kCancelId, m_btnAutoRunCancel);
}

int CAutoRunDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CDialog::OnCreate(lpCreateStruct) == -1)
        return -1;
    SetWindowText(text::Translate(kWindowTitle));
    return 0;
}

BOOL CAutoRunDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    int code = LoadBackground(ThemeCatalog::GetDefaultThemeName());
    if (code == kResultOk)
        code = LayoutFromTheme(ThemeCatalog::GetAspectClass());
    if (code != kResultOk) {
        ui::MessageBox(m_hWnd, ResultCodeText(code), kApplicationName, MB_OK);
        OnCancel();
        return TRUE;
    }
    ApplyColorKeyLayering(this);
    // The question is drawn into the background picture: screen readers get it from here.
    SetAccessibleDescription(
        text::Translate(u"开机时启动 Pinvo？") + u" " +
        text::Translate(u"Pinvo 会安静地待在屏幕边缘，为您送上今日最划算的优惠券。"));
    // The keyboard starts on "yes", drawn with the focus frame: Enter answers what it shows.
    m_btnAutoRunOk.SetFocus();
    return FALSE;
}

// Whatever the reason for a failed lookup, the caller sees the one code kResultSkinMissing.
int CAutoRunDlg::LoadBackground(std::u16string_view themeName) {
    return ThemeCatalog::FindThemeImage(ThemeCatalog::GetThemeFilePath(),
                                        ThemeCatalog::GetAspectClass(), themeName, u"AUTORUNBG",
                                        m_strBgFile) == kResultOk
               ? kResultOk
               : kResultSkinMissing;
}

int CAutoRunDlg::LayoutFromTheme(std::u16string_view aspectClass) {
    SkinPicture bg;
    if (ThemeCatalog::FindScreenPicture(ThemeCatalog::GetThemeFilePath(), aspectClass, u"AUTORUNBG",
                                        bg) != kResultOk)
        return kResultSkinMissing;
    m_rcWindow = CRect(bg.rect.left, bg.rect.top, bg.rect.right, bg.rect.bottom);
    MoveWindow(0, 0, m_rcWindow.Width(), m_rcWindow.Height(), TRUE);
    CenterWindow();
    for (int id : {IDCANCEL, IDOK})
        if (CWnd* control = GetDlgItem(id))
            control->ShowWindow(SW_HIDE);
    const std::u16string theme = ThemeCatalog::GetDefaultThemeName();
    // A button without its pictures stays a plain button; that is not reported.
    ApplyButtonSkin(aspectClass, theme, &m_btnAutoRunOk, u"AUTORUNOK");
    ApplyButtonSkin(aspectClass, theme, &m_btnAutoRunCancel, u"AUTORUNCANCEL");
    ApplyButtonSkin(aspectClass, theme, &m_btnAutoRunClose, u"AUTORUNCLOSE");
    // The texts name theme pictures; screen readers get what the pictures say.
    m_btnAutoRunOk.SetAccessibleName(text::Translate(u"开机启动"));
    m_btnAutoRunCancel.SetAccessibleName(text::Translate(u"暂不"));
    m_btnAutoRunClose.SetAccessibleName(text::Translate(u"关闭"));
    return kResultOk;
}

BOOL CAutoRunDlg::OnEraseBkgnd(Dc* pDC) {
    // FALSE reports that the background was not erased, as when the picture cannot be drawn.
    return DrawBitmapFile(pDC, m_strBgFile, 0, 0) ? TRUE : FALSE;
}

void CAutoRunDlg::OnLButtonDown(UINT nFlags, CPoint point) {
    // The handle is kept in a local because the dialog may be destroyed while the drag runs its
    // own message loop; after that, members must not be read.
    const HWND self = m_hWnd;
    BeginWindowDrag(this);
    // The move loop took the release; the dialog still sees the press end.
    ui::PostMessage(self, WM_LBUTTONUP, 0, MAKELPARAM(point.x, point.y));
    // Goes on only if the handle still belongs to this object; the test compares pointers and
    // touches no member.
    if (CWnd::FromHandle(self) == this)
        CDialog::OnLButtonDown(nFlags, point);
}

BOOL CAutoRunDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    switch (id) {
        case kOkId:
        case kCancelId:
            // Without a main window there is nobody to store the answer; the prompt closes all the
            // same. Yes passes true, no passes false.
            if (ISkinWindowHost* host = GetSkinWindowHost())
                host->SetAutoRun(id == kOkId);
            SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        case kCloseId:
            SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        // A click on the check box is taken as handled and changes nothing.
        case kCheckId:
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}
