// The client's main window as the host of the skinned windows.
#include "client/app/mainwnd/ZelvoDlg.h"
#include "client/skin/SkinWindowHost.h"
#include "ui/core/Wnd.h"

ISkinWindowHost* MainWindowSkinHost();

namespace {

class CMainWindowHost final : public ISkinWindowHost {
public:
    CZelvoDlg* m_pDlg = nullptr;

    CMaskDlg* GetMaskDlg() const override { return m_pDlg->GetMaskDlg(); }
    void SetPopupOpen(bool open) override { m_pDlg->SetPopupOpen(open); }
    const ServerConfig& GetServerConfig() const override { return m_pDlg->GetServerConfig(); }
    void MarkTicketRegistered() override { m_pDlg->MarkTicketRegistered(); }
    void SetAutoRun(bool on) override { m_pDlg->SetAutoRun(on); }
};

}  // namespace

ISkinWindowHost* MainWindowSkinHost() {
    // Looked up at every use: the main window can change (or go) while popups live.
    auto* dlg = dynamic_cast<CZelvoDlg*>(ui::AfxGetMainWnd());
    if (!dlg)
        return nullptr;
    static CMainWindowHost host;
    host.m_pDlg = dlg;
    return &host;
}
