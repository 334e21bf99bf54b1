#include "client/app/startup/ZelvoApp.h"

#include <cstdio>

#include "base/text/Translate.h"
#include "client/app/mainwnd/ZelvoDlg.h"
#include "client/app/startup/CommandLine.h"
#include "client/services/engine/EngineBinding.h"
#include "client/state/ClientState.h"
#include "ui/core/Shell.h"
#include "ui/core/Wnd.h"

int RunMainWindow(const std::u16string& instanceName) {
    CZelvoDlg::SetInstanceName(instanceName);
    // The constructor binds the update engine library; the destruction unloads it.
    auto dialog = std::make_unique<CZelvoDlg>(CreateEngineBinding());
    ui::SetMainWnd(dialog.get());
    dialog->DoModal();
    ui::SetMainWnd(nullptr);
    return dialog->GetStartupFailure() == 0 ? kExitDone : kExitNotStarted;
}

ui::BOOL CZelvoApp::InitInstance() {
    // 1. Started at logon.
    if (IsAutoStartCommandLine(m_lpCmdLine)) {
        g_bAutoStart = 1;
    }

    // 2. Single instance: a second start hands over to the first and ends silently, whether or
    // not the first could be reached; a newly installed version replaces the running one.
    m_pInstance = std::make_unique<CSingleInstance>(m_strInstanceName, m_strInstanceFolder);
    m_instanceResult = m_pInstance->Acquire(IsReplaceCommandLine(m_lpCmdLine));
    if (m_instanceResult == CSingleInstance::Result::kHandedOver ||
        m_instanceResult == CSingleInstance::Result::kUnreachable) {
        return FALSE;
    }

    // 3. Guest accounts may not use the client; a start at logon stays silent.
    if (m_fnIsGuestUser && m_fnIsGuestUser()) {
        std::fprintf(stderr, "Zelvo: cannot start: a guest account may not use the client\n");
        m_nExitCode = kExitNotStarted;
        if (!g_bAutoStart) {
            ui::MessageBox(0, text::Translate(kGuestRefusalText), kApplicationName, ui::MB_OK);
        }
        return FALSE;
    }

    // 4.-6. DPI awareness, the common control classes and ActiveX containment have no Linux
    // counterpart: the desktop scales on its own, and the backend, installed before start-up,
    // already provides every control and hosts the web view.

    // 7.-8. The main window's modal run is the client's main loop; its result does not matter,
    // only whether the window could start.
    if (m_fnRunMainWindow) {
        m_nExitCode = m_fnRunMainWindow();
    }
    return FALSE;
}
