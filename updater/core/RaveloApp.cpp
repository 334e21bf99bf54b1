#include "updater/core/RaveloApp.h"

#include "ui/core/Wnd.h"
#include "updater/core/RaveloDlg.h"

ui::BOOL CRaveloApp::InitInstance() {
    // The common control classes and ActiveX containment have no counterpart here: the backend,
    // installed before, provides the buttons.
    CRaveloDlg dialog;
    ui::SetMainWnd(&dialog);
    dialog.DoModal();
    ui::SetMainWnd(nullptr);
    return FALSE;
}
