// The veil the main window lays over itself, below its title strip, while a popup or the
// autorun prompt is in front: a borderless black window drawn at alpha 150 of 255 (no colour
// key). Created once by the main window, which shows, hides and moves it. User-interface thread
// only.
#pragma once

#include "ui/core/Dialog.h"
#include "ui/core/Types.h"

class CMaskDlg : public ui::CDialog {
public:
    static constexpr ui::UINT kTemplateId = 109;
    static constexpr ui::BYTE kAlpha = 150;

    // Registers template 109 when it is not registered yet.
    static void RegisterTemplate();

    CMaskDlg();
    ~CMaskDlg() override;

protected:
    int OnCreate(ui::LPCREATESTRUCT lpCreateStruct) override;
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override;
};
