#include "client/skin/MaskDlg.h"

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
    for (UINT id : {static_cast<UINT>(IDOK), static_cast<UINT>(IDCANCEL)}) {
        DialogItem item;
        item.id = id;
        item.className = kButtonClassName;
        item.text = id == IDOK ? u"确定" : u"取消";
        item.style = WS_CHILD | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        item.x = id == IDOK ? 209 : 263;
        item.y = 179;
        item.cx = 50;
        item.cy = 14;
        t.items.push_back(item);
    }
    RegisterDialogTemplate(kTemplateId, t);
}

CMaskDlg::CMaskDlg() : CDialog(kTemplateId, nullptr) {
    RegisterTemplate();
}

CMaskDlg::~CMaskDlg() = default;

int CMaskDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CDialog::OnCreate(lpCreateStruct) == -1)
        return -1;
    // The whole surface translucent; no colour key, so nothing of it is cut away.
    ModifyStyleEx(0, WS_EX_LAYERED);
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
