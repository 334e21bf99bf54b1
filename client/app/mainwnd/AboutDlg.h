// The About box of the tray menu and the system menu: the product name and the installed
// version (empty when it cannot be read). A modal dialog of the user-interface thread.
#pragma once

#include "ui/core/Dialog.h"

class ClientSettings;

class CAboutDlg : public ui::CDialog {
public:
    // `settings` gives the installed version; null leaves the version line empty.
    explicit CAboutDlg(const ClientSettings* settings, ui::CWnd* pParent = nullptr);

    ui::BOOL OnInitDialog() override;

protected:
    int OnCreate(ui::LPCREATESTRUCT lpCreateStruct) override;

private:
    const ClientSettings* m_pSettings = nullptr;
};

// Registers the dialog templates of the main window (102) and the About box (100); repeated
// calls change nothing.
void RegisterMainWindowTemplates();
