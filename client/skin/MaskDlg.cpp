/*
 * Paints a solid black surface and has the system blend it over whatever lies beneath. The
 * constructor registers the template that the window is later created from, OnCreate turns on the
 * blending, and OnEraseBkgnd supplies the black.
 */
#include "client/skin/MaskDlg.h"

#include "base/text/Translate.h"
#include "client/skin/DialogItem.h"
#include "ui/core/Controls.h"

using namespace ui;

void CMaskDlg::RegisterTemplate() {
    if (FindDialogTemplate(kTemplateId))
        return;
    DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    t.cx = 320;
    t.cy = 200;
    // The dialog manager's buttons exist but are never shown.
    t.items.push_back(ChildItem(IDOK, kButtonClassName, text::Translate(u"确定"), BS_DEFPUSHBUTTON,
                                209, 179, 50, 14));
    t.items.push_back(ChildItem(IDCANCEL, kButtonClassName, text::Translate(u"取消"), BS_PUSHBUTTON,
                                263, 179, 50, 14));
    RegisterDialogTemplate(kTemplateId, t);
}

CMaskDlg::CMaskDlg() : CDialog(kTemplateId, nullptr) {
    // The base has been given just the id so far; the template must be registered before a window
    // is created from it.
    RegisterTemplate();
}

CMaskDlg::~CMaskDlg() = default;

int CMaskDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CDialog::OnCreate(lpCreateStruct) == -1)
        return -1;
    // The whole surface translucent; no colour key, so nothing of it is cut away.
    ModifyStyleEx(0, WS_EX_LAYERED);
    // At 150 of 255, white underneath comes out as 255 - 150 = 105 on each colour channel.
    SetLayeredWindowAttributes(0, kAlpha, LWA_ALPHA);
    return 0;
}

BOOL CMaskDlg::OnEraseBkgnd(Dc* pDC) {
    if (!pDC)
        return FALSE;
    CRect rc;
    GetClientRect(&rc);
    pDC->FillSolidRect(rc, RGB(0, 0, 0));
    return TRUE;
}
