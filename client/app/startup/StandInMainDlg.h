// TEMPORARY: a minimal main window that the start-up runs until the real main window of the
// client builds; it only carries the instance marker and answers the show request. Remove it
// together with its use in ZelvoApp.cpp. User-interface thread only.
#pragma once

#include <string>

#include "ui/core/Dialog.h"

class CStandInMainDlg : public ui::CDialog {
public:
    CStandInMainDlg();

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

protected:
    int OnCreate(ui::LPCREATESTRUCT lpCreateStruct) override;
};
