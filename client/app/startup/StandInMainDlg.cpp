/*
 * Ties a bare dialog to the single-instance hand-over: creation sets the property that
 * ShowInstanceWindow looks up, and the system command which that function sends to a minimised or
 * hidden window restores this one and brings it forward.
 */
#include "client/app/startup/StandInMainDlg.h"

#include "client/app/startup/SingleInstance.h"

namespace {

ui::DialogTemplate StandInTemplate() {
    ui::DialogTemplate t;
    t.style = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_SYSMENU;
    t.exStyle = ui::WS_EX_APPWINDOW;
    t.cx = 150;
    t.cy = 370;
    return t;
}

}  // namespace

CStandInMainDlg::CStandInMainDlg() : ui::CDialog(StandInTemplate()) {}

int CStandInMainDlg::OnCreate(ui::LPCREATESTRUCT lpCreateStruct) {
    if (ui::CDialog::OnCreate(lpCreateStruct) == -1) {
        return -1;
    }
    // The value must be non-zero, since ShowInstanceWindow reads 0 as no marker.
    SetProp(GetInstanceName(), 1);
    SetWindowText(u"Pinvo");
    return 0;
}

ui::LRESULT CStandInMainDlg::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == ui::WM_SYSCOMMAND && wParam == WM_SHOW_INSTANCE) {
        ShowWindow(ui::SW_RESTORE);
        SetForegroundWindow();
        return 0;
    }
    return ui::CDialog::WindowProc(message, wParam, lParam);
}
