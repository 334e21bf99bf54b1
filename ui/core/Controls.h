// The standard controls, shaped after the classic classes: push buttons (class "Button", with
// BS_OWNERDRAW drawn by DrawItem), static texts (class "Static", coloured through the parent's
// WM_CTLCOLORSTATIC) and tool tips. User-interface thread only.
#pragma once

#include <map>
#include <string>

#include "ui/core/Types.h"
#include "ui/core/Wnd.h"

namespace ui {

inline constexpr char16_t kButtonClassName[] = u"Button";
inline constexpr char16_t kStaticClassName[] = u"Static";
inline constexpr char16_t kDialogClassName[] = u"#32770";

// A push button. Pressing captures the mouse; releasing over the button sends WM_COMMAND
// (BN_CLICKED) to the parent. An owner-drawn button is painted by DrawItem.
class CButton : public CWnd {
public:
    BOOL Create(std::u16string_view caption, DWORD style, const CRect& rect, CWnd* pParent,
                UINT nID);
    using CWnd::Create;
    // Owner-drawn painting; the parent's WM_DRAWITEM hands it here. The base draws nothing.
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT style, BOOL bRedraw = TRUE);
    int GetCheck() const;
    void SetCheck(int check);
    // True between a press on the button and its release (ODS_SELECTED while over it).
    bool IsPushed() const;
};

class CStatic : public CWnd {
public:
    BOOL Create(std::u16string_view text, DWORD style, const CRect& rect, CWnd* pParent, UINT nID);
    using CWnd::Create;
};

// Tool tips of a window: one text per control. RelayEvent sees the owner's messages; the tip of
// the control under a resting pointer is shown through the backend.
class CToolTipCtrl {
public:
    BOOL Create(CWnd* pParent, DWORD style = 0);
    void Activate(BOOL bActivate);
    BOOL AddTool(CWnd* pWnd, std::u16string_view text);
    void UpdateTipText(std::u16string_view text, CWnd* pWnd);
    void DelTool(CWnd* pWnd);
    void RelayEvent(const MSG* pMsg);
    // The text of `pWnd`'s tool, empty when it has none.
    std::u16string GetToolText(const CWnd* pWnd) const;
    // The tool whose tip is shown now, or 0.
    HWND GetShownTool() const { return m_shown; }
    bool IsActive() const { return m_bActive; }

private:
    HWND m_parent = 0;
    bool m_bCreated = false;
    bool m_bActive = false;
    HWND m_shown = 0;
    std::map<HWND, std::u16string> m_tools;
};

}  // namespace ui
