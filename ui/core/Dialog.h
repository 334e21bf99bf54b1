// Dialogs from templates described in code, shaped after the classic CDialog: a modeless
// `Create`, a modal `DoModal` that runs a nested loop until `EndDialog`, Enter and Escape as
// IDOK and IDCANCEL, WM_CLOSE as IDCANCEL, and member objects bound to control identifiers in
// DoDataExchange (DDX_Control). User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/core/Dc.h"
#include "ui/core/Types.h"
#include "ui/core/Wnd.h"

namespace ui {

// One control of a template. Position and size are in dialog units.
struct DialogItem {
    UINT id = 0;
    std::u16string className;  // "Button", "Static", "WebBrowser" (or the browser's CLSID), ...
    std::u16string text;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

// A dialog template. Dialog units map to pixels with the font's base units: x * baseX / 4 and
// y * baseY / 8; the defaults are those of the usual 8-point dialog font (6 and 13).
struct DialogTemplate {
    DWORD style = WS_POPUP | WS_SYSMENU;
    DWORD exStyle = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::u16string title;
    std::u16string fontName = u"MS Shell Dlg";
    int fontSize = 8;
    int baseUnitX = 6;
    int baseUnitY = 13;
    std::vector<DialogItem> items;
};

// Registers a template under a resource number, so that dialogs name it as the classic ones do.
void RegisterDialogTemplate(UINT id, const DialogTemplate& dialogTemplate);
const DialogTemplate* FindDialogTemplate(UINT id);

// Dialog units to pixels with the template's base units.
CRect MapDialogRect(const DialogTemplate& dialogTemplate, const CRect& dialogUnits);

class CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL saveAndValidate)
        : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd = nullptr;
    BOOL m_bSaveAndValidate = FALSE;
    bool m_bFailed = false;
};
// Binds control `nIDC` of the dialog to `control` (once; later calls leave it bound).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);

class CDialog : public CWnd {
public:
    CDialog() = default;
    // A registered template (RegisterDialogTemplate) and the parent (owner) window.
    explicit CDialog(UINT nIDTemplate, CWnd* pParent = nullptr);
    CDialog(const DialogTemplate& dialogTemplate, CWnd* pParent = nullptr);
    ~CDialog() override;

    // Modeless: creates the dialog and its controls, runs OnInitDialog, and shows it when the
    // template is WS_VISIBLE. False when the template is missing or WM_CREATE fails.
    BOOL Create(UINT nIDTemplate, CWnd* pParent = nullptr);
    BOOL Create(const DialogTemplate& dialogTemplate, CWnd* pParent = nullptr);
    using CWnd::Create;
    // Modal: creates, shows and runs a nested loop with the owner disabled until EndDialog; the
    // window is destroyed afterwards. -1 when it cannot be created.
    virtual intptr_t DoModal();
    // Ends a modal run with `nResult`, or hides a modeless dialog.
    void EndDialog(int nResult);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    bool IsModal() const { return m_bModal; }
    UINT GetTemplateId() const { return m_nIDTemplate; }

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);

    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    CWnd* m_pParentWnd = nullptr;

private:
    BOOL CreateFromTemplate(const DialogTemplate& dialogTemplate, CWnd* pParent, bool modal);

    UINT m_nIDTemplate = 0;
    CFont m_dialogFont;  // the template's font, given to the dialog and its controls
    DialogTemplate m_template;
    bool m_bHaveTemplate = false;
    bool m_bModal = false;
    bool m_bEnded = false;
    int m_nModalResult = -1;
};

}  // namespace ui
