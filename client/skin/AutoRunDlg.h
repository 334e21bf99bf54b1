// The start-with-Windows question: a small skinned dialog with a background picture and three
// skinned buttons (yes, no, close). Yes and no store the answer through the main window's
// start-with-Windows setting; every button ends the dialog with the system close, so a modal run
// returns IDCANCEL. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "common/skin/BmpCheckboxButton.h"
#include "common/skin/WBButton.h"
#include "ui/core/Dialog.h"
#include "ui/core/Types.h"

class CAutoRunDlg : public ui::CDialog {
public:
    static constexpr ui::UINT kTemplateId = 110;
    // The prompt title's message id; the window shows it translated (text::Translate), and the
    // main window finds an open prompt by that.
    static constexpr char16_t kWindowTitle[] = u"Pinvo-自启动窗口";
    static constexpr ui::UINT kOkId = 1006;
    static constexpr ui::UINT kCloseId = 1015;
    static constexpr ui::UINT kCheckId = 1016;
    static constexpr ui::UINT kCancelId = 1017;

    // Registers template 110 when it is not registered yet.
    static void RegisterTemplate();

    CAutoRunDlg();
    ~CAutoRunDlg() override;

    // "AUTORUNBG" of `themeName` into m_strBgFile: 0 or -1018.
    int LoadBackground(std::u16string_view themeName);
    // Size and centre from "AUTORUNBG", the standard buttons hidden, the three buttons skinned:
    // 0 or -1018.
    int LayoutFromTheme(std::u16string_view aspectClass);

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

    ui::CRect m_rcWindow;  // "AUTORUNBG": its size is the dialog's size
    std::u16string m_strBgFile;
    CWBButton m_btnAutoRunOk;
    CWBButton m_btnAutoRunClose;
    CBmpCheckboxButton m_chkAutoRun;
    CWBButton m_btnAutoRunCancel;

protected:
    int OnCreate(ui::LPCREATESTRUCT lpCreateStruct) override;
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override;
    void OnLButtonDown(ui::UINT nFlags, ui::CPoint point) override;
    ui::BOOL OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
};
