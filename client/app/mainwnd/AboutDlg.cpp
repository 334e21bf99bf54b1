/*
 * Builds in code the dialog templates for the main window and the About box, and fills in the
 * About box as it opens. Constructing the box makes sure both templates are registered. Its
 * creation then sets the caption, and its initialisation replaces the plain product name with a
 * line carrying the installed version, when that can be read.
 */
#include "client/app/mainwnd/AboutDlg.h"

#include "base/text/Translate.h"
#include "client/app/mainwnd/MainWndIds.h"
#include "client/skin/DialogItem.h"
#include "client/state/ClientSettings.h"
#include "ui/core/Controls.h"
#include "ui/core/WebView.h"

using namespace ui;
using namespace mainwnd;

namespace {

constexpr UINT kAboutVersionText = 1022;

DialogTemplate MainWindowTemplate() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
    t.exStyle = WS_EX_APPWINDOW;
    t.cx = 150;
    t.cy = 370;
    // The standard buttons exist for the dialog manager only and are never shown.
    t.items.push_back(ChildItem(IDOK, kButtonClassName, text::Translate(u"确定"), BS_DEFPUSHBUTTON,
                                0, 0, 50, 14));
    t.items.push_back(ChildItem(IDCANCEL, kButtonClassName, text::Translate(u"取消"), BS_PUSHBUTTON,
                                0, 16, 50, 14));
    // The browser covers y 30 to 360 of the 370 high dialog, below the strip that holds the two
    // window buttons.
    t.items.push_back(
        ChildItem(IDC_EXPLORER_MAIN, kBrowserClassName, u"", WS_VISIBLE, 0, 30, 150, 330));
    t.items.push_back(ChildItem(IDC_BTN_MIN, kButtonClassName, u"Min", WS_VISIBLE | BS_OWNERDRAW,
                                100, 2, 20, 14));
    t.items.push_back(ChildItem(IDC_BTN_CLOSE, kButtonClassName, u"Close",
                                WS_VISIBLE | BS_OWNERDRAW, 124, 2, 20, 14));
    // This button (y 250 to 264) and the text after it (y 230 to 242) lie inside the browser's
    // rectangle, so they share its space when shown.
    t.items.push_back(ChildItem(IDC_BTN_ONLINE, kButtonClassName, u"Locking",
                                WS_VISIBLE | BS_OWNERDRAW, 50, 250, 50, 14));
    t.items.push_back(ChildItem(IDC_TXT_OFFLINE, kStaticClassName, text::Translate(u"(离线)"),
                                WS_VISIBLE | SS_CENTER, 50, 230, 50, 12));
    return t;
}

DialogTemplate AboutTemplate() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    t.cx = 179;
    t.cy = 68;
    t.title = text::Translate(u"关于 Pinvo");
    t.items.push_back(ChildItem(0, kStaticClassName, u"", WS_VISIBLE | SS_ICON, 14, 14, 21, 20));
    // One line names the program and its installed version (OnInitDialog fills it in).
    t.items.push_back(ChildItem(kAboutVersionText, kStaticClassName, u"Pinvo", WS_VISIBLE | SS_LEFT,
                                42, 14, 114, 8));
    t.items.push_back(ChildItem(0, kStaticClassName, text::Translate(u"版权所有 (C) 2026 Orvex"),
                                WS_VISIBLE | SS_LEFT, 42, 26, 114, 8));
    t.items.push_back(ChildItem(IDOK, kButtonClassName, text::Translate(u"确定"),
                                WS_VISIBLE | BS_DEFPUSHBUTTON, 122, 47, 50, 14));
    return t;
}

}  // namespace

void RegisterMainWindowTemplates() {
    // The first registration under a number stays, and with it the texts as translated at that
    // moment.
    if (!FindDialogTemplate(IDD_ZELVO_DIALOG))
        RegisterDialogTemplate(IDD_ZELVO_DIALOG, MainWindowTemplate());
    if (!FindDialogTemplate(IDD_ABOUTBOX))
        RegisterDialogTemplate(IDD_ABOUTBOX, AboutTemplate());
}

CAboutDlg::CAboutDlg(const ClientSettings* settings, CWnd* pParent)
    : CDialog(IDD_ABOUTBOX, pParent), m_pSettings(settings) {
    RegisterMainWindowTemplates();
}

int CAboutDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    // A -1 from the base is passed on, so that the creation fails.
    if (CDialog::OnCreate(lpCreateStruct) == -1)
        return -1;
    SetWindowText(text::Translate(u"关于 Pinvo"));
    return 0;
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    std::u16string version;
    // Without settings, or when the read fails, the template's "Pinvo" stays.
    if (m_pSettings && m_pSettings->ReadInstalledVersionText(version)) {
        std::u16string line = text::Translate(u"Pinvo，%s 版");
        // The marker is replaced by hand: version 1.2 gives "Pinvo，1.2 版". A translation without
        // the marker is shown unchanged, with no version.
        const size_t at = line.find(u"%s");
        if (at != std::u16string::npos)
            line.replace(at, 2, version);
        SetDlgItemText(kAboutVersionText, line);
    }
    return TRUE;
}
