// Dialogs: templates, modeless and modal runs, Enter/Escape/WM_CLOSE, data exchange.
#include "ui/core/Dialog.h"

#include <algorithm>
#include <map>
#include <vector>

#include "ui/core/Controls.h"
#include "ui/core/Dc.h"
#include "ui/core/Model.h"

namespace ui {

using namespace detail;

namespace {

// Turns a template into a dialog window with its controls and runs it modeless or modal. Both ways
// meet in CreateFromTemplate, which builds everything hidden and then sends WM_INITDIALOG; DoModal
// adds a disabled owner and a nested loop that watches m_bEnded. Enter, Escape, WM_CLOSE and
// button presses become WM_COMMAND, which OnCommand hands to OnOK or OnCancel, and these finish in
// EndDialog. A handler may destroy the window during a send, so the code checks the handle again
// before going on. Registered templates sit in one map that lives as long as the process.
std::map<UINT, DialogTemplate>& Templates() {
    static auto* templates = new std::map<UINT, DialogTemplate>();
    return *templates;
}

// Climbs the parent links from hwnd, so the ancestor itself counts as a match. A handle without a
// record ends the climb with false.
bool IsSelfOrDescendant(HWND ancestor, HWND hwnd) {
    for (WindowRecord* rec = Find(hwnd); rec; rec = Find(rec->parent))
        if (rec->hwnd == ancestor)
            return true;
    return false;
}

// The dialog's buttons the keyboard reaches, in the order Tab visits them: the shown and
// enabled push and owner-drawn buttons among its children.
std::vector<HWND> KeyboardButtons(HWND dialog) {
    std::vector<HWND> buttons;
    WindowRecord* rec = Find(dialog);
    if (!rec)
        return buttons;
    for (HWND c : rec->children) {
        WindowRecord* child = Find(c);
        if (!child || child->className != kButtonClassName || !(child->style & WS_VISIBLE) ||
            (child->style & WS_DISABLED))
            continue;
        // The type is a value in the low style bits, not a set of flags, so it is masked out and
        // compared whole; check boxes and group boxes drop out here.
        const DWORD type = child->style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW)
            buttons.push_back(c);
    }
    return buttons;
}

}  // namespace

// Registering an id again replaces its template in place, so a pointer from FindDialogTemplate
// then reads the new contents.
void RegisterDialogTemplate(UINT id, const DialogTemplate& dialogTemplate) {
    Templates()[id] = dialogTemplate;
}

// Returns a pointer into the map, or null for an unknown id. Registering other ids does not move
// the entry.
const DialogTemplate* FindDialogTemplate(UINT id) {
    auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : &it->second;
}

// Scales the four edges rather than the size, with integer division. With base units 6 and 13, the
// rectangle (7, 7, 57, 21) becomes (10, 11, 85, 34). Base units of zero or less fall back to 6 and
// 13.
CRect MapDialogRect(const DialogTemplate& t, const CRect& du) {
    const int bx = t.baseUnitX > 0 ? t.baseUnitX : 6;
    const int by = t.baseUnitY > 0 ? t.baseUnitY : 13;
    return CRect(du.left * bx / 4, du.top * by / 8, du.right * bx / 4, du.bottom * by / 8);
}

// An object that already has a window is left alone, so DoDataExchange can run on every
// UpdateData. A failed binding sets m_bFailed, which makes UpdateData return FALSE and keeps OnOK
// from closing the dialog.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
    if (!pDX || control.m_hWnd)
        return;
    if (!control.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd))
        pDX->m_bFailed = true;
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParent)
    : m_pParentWnd(pParent), m_nIDTemplate(nIDTemplate) {}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* pParent)
    : m_pParentWnd(pParent), m_template(dialogTemplate), m_bHaveTemplate(true) {}

CDialog::~CDialog() {
    // The window must not outlive the object that handles its messages. The derived part is
    // already gone at this point, so virtual calls made from here reach CDialog's own versions.
    if (FindByObject(this))
        DestroyWindowRecord(m_hWnd);
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParent) {
    const DialogTemplate* t = FindDialogTemplate(nIDTemplate);
    if (!t)
        return FALSE;
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParent;
    // Creation runs handlers, and one of them could register this id again while the items are
    // being walked; the copy keeps the list steady.
    const DialogTemplate copy = *t;
    return CreateFromTemplate(copy, pParent, false);
}

BOOL CDialog::Create(const DialogTemplate& dialogTemplate, CWnd* pParent) {
    m_pParentWnd = pParent;
    return CreateFromTemplate(dialogTemplate, pParent, false);
}

BOOL CDialog::CreateFromTemplate(const DialogTemplate& t, CWnd* pParent, bool modal) {
    AssertUiThread();
    // One object drives one window at a time; a second Create while m_hWnd is set fails and leaves
    // the existing dialog as it is.
    if (m_hWnd)
        return FALSE;
    // These are reset before any message goes out, because OnInitDialog may already call EndDialog
    // and its result must survive.
    m_bModal = modal;
    m_bEnded = false;
    m_nModalResult = -1;
    CRect rect = MapDialogRect(t, CRect(t.x, t.y, t.x + t.cx, t.y + t.cy));
    const bool child = t.style & WS_CHILD;
    if (!child && pParent) {
        // A template's position counts from the owner's client area.
        CRect owner;
        pParent->GetWindowRect(&owner);
        rect.OffsetRect(owner.left, owner.top);
    }
    // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
    // OnInitDialog has run.
    const HWND hwnd =
        CreateWindowRecord(t.exStyle, kDialogClassName, t.title, t.style & ~WS_VISIBLE, rect,
                           pParent ? pParent->m_hWnd : 0, 0, this, nullptr, false);
    if (!hwnd)
        return FALSE;
    // CreatePointFont counts in tenths of a point, so size 8 is passed as 80. The font is a member
    // because the controls are given its address.
    if (!m_dialogFont.IsCreated())
        m_dialogFont.CreatePointFont(std::max(1, t.fontSize) * 10, t.fontName);
    SetFont(&m_dialogFont, FALSE);
    for (const DialogItem& item : t.items) {
        const CRect r = MapDialogRect(t, CRect(item.x, item.y, item.x + item.cx, item.y + item.cy));
        // Template order is z-order from the top; a control that cannot be made is left out.
        const HWND control = CreateWindowRecord(item.exStyle, item.className, item.text,
                                                (item.style | WS_CHILD) & ~WS_POPUP, r, hwnd,
                                                item.id, nullptr, nullptr, true);
        if (control)
            Send(control, WM_SETFONT, reinterpret_cast<WPARAM>(&m_dialogFont), FALSE);
    }
    if (!IsWindow(hwnd))
        return FALSE;
    // Centred before WM_INITDIALOG, so OnInitDialog sees the final place and can still move the
    // window.
    if (t.style & DS_CENTER)
        CenterWindow();
    Send(hwnd, WM_INITDIALOG, 0, 0);
    if (!IsWindow(hwnd))
        return FALSE;
    // Modal dialogs are shown by DoModal instead. A modeless one that called EndDialog during
    // OnInitDialog stays hidden.
    if (!modal && (t.style & WS_VISIBLE) && !m_bEnded)
        ShowWindow(SW_SHOW);
    return TRUE;
}

// Returns the value given to EndDialog, or -1 when there is no template, creation fails, or the
// window goes away without EndDialog.
intptr_t CDialog::DoModal() {
    AssertUiThread();
    DialogTemplate t;
    if (m_bHaveTemplate) {
        t = m_template;
    } else if (const DialogTemplate* found = FindDialogTemplate(m_nIDTemplate)) {
        t = *found;
    } else {
        return -1;
    }
    CWnd* owner = m_pParentWnd;
    // Without a parent the main window becomes the owner, unless this dialog is itself the main
    // window and would own itself.
    if (!owner && AfxGetMainWnd() != this)
        owner = AfxGetMainWnd();
    if (owner && !IsWindow(owner->m_hWnd))
        owner = nullptr;
    // A child window given as parent is swapped for its top-level window, so the whole of it is
    // disabled and not just one control.
    if (owner)
        owner = owner->GetTopLevelParent();
    // The handle is kept because the owner may be destroyed during the loop; afterwards it is
    // checked and looked up again instead of using the pointer.
    const HWND ownerHwnd = owner ? owner->m_hWnd : 0;
    // The owner takes no input while the modal dialog runs.
    const bool reenable = owner && owner->IsWindowEnabled();
    // Only an owner that was enabled is disabled and later restored. With nested dialogs on one
    // owner, the inner one finds it disabled and leaves it so for the outer one.
    if (reenable)
        owner->EnableWindow(FALSE);
    auto restoreOwner = [&] {
        if (reenable && IsWindow(ownerHwnd))
            CWnd::FromHandle(ownerHwnd)->EnableWindow(TRUE);
    };
    if (!CreateFromTemplate(t, owner, true)) {
        restoreOwner();
        m_bModal = false;
        return -1;
    }
    const HWND hwnd = m_hWnd;
    // When OnInitDialog has already ended the dialog, the loop is skipped and the window is never
    // shown.
    bool ended = m_bEnded;
    if (!ended) {
        ShowWindow(SW_SHOWNORMAL);
        RunLoopUntil([&] { return m_bEnded || !IsWindow(hwnd); });
        ended = m_bEnded;
    }
    // The owner is enabled before the dialog is taken down, so it can take input by the time it is
    // made active below.
    restoreOwner();
    if (IsWindow(hwnd)) {
        ShowWindow(SW_HIDE);
        DestroyWindow();
    }
    if (IsWindow(ownerHwnd))
        CWnd::FromHandle(ownerHwnd)->SetActiveWindow();
    m_bModal = false;
    return ended ? m_nModalResult : -1;
}

// In a modal run this only records the result and the flag; the window stays until DoModal's loop
// sees the flag, so the calling handler can finish. A modeless dialog is hidden, not destroyed.
void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = true;
    if (!m_bModal && IsWindow(m_hWnd))
        ShowWindow(SW_HIDE);
}

// One DoDataExchange serves both directions: FALSE fills the controls, TRUE reads them back, and
// the override tells them apart by m_bSaveAndValidate.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

// This first exchange binds the DDX_Control members. An override that skips it must call
// UpdateData itself before using them.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

// No data exchange takes place here, so a failing DoDataExchange cannot hold a cancelled dialog
// open.
void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return CWnd::OnCommand(wParam, lParam);
    }
}

// DispatchQueued calls this while climbing from the focused control towards the dialog. Returning
// TRUE stops the key before it reaches the control.
BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    if (pMsg && pMsg->message == WM_KEYDOWN && IsSelfOrDescendant(m_hWnd, pMsg->hwnd)) {
        const std::vector<HWND> buttons = KeyboardButtons(m_hWnd);
        const auto focused = std::find(buttons.begin(), buttons.end(), GetFocusHwnd());
        if (pMsg->wParam == VK_TAB && !buttons.empty()) {
            // Tab and Shift+Tab walk the buttons round.
            const bool back = GetKeyState(VK_SHIFT) < 0;
            const int n = static_cast<int>(buttons.size());
            // With no button focused, the start is chosen so that the step lands on an end. For
            // three buttons, Tab starts at 2 and goes to (2 + 1) % 3 = 0, while Shift+Tab starts
            // at 0 and goes to (0 + 2) % 3 = 2.
            int at = focused == buttons.end() ? (back ? 0 : n - 1)
                                              : static_cast<int>(focused - buttons.begin());
            at = (at + (back ? n - 1 : 1)) % n;
            if (CWnd* next = CWnd::FromHandle(buttons[at]))
                next->SetFocus();
            return TRUE;
        }
        // This comes before the default keys, so Enter on a focused Cancel button sends Cancel's
        // identifier and not IDOK.
        if ((pMsg->wParam == VK_SPACE || pMsg->wParam == VK_RETURN) && focused != buttons.end()) {
            // Space and Enter press the focused button, as a click would.
            const HWND button = *focused;
            WindowRecord* rec = Find(button);
            Send(m_hWnd, WM_COMMAND, MAKEWPARAM(rec ? rec->id : 0, BN_CLICKED),
                 static_cast<LPARAM>(button));
            return TRUE;
        }
        // The dialog manager's keys: Enter is IDOK, Escape is IDCANCEL.
        if (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE) {
            const int id = pMsg->wParam == VK_RETURN ? IDOK : IDCANCEL;
            CWnd* button = GetDlgItem(id);
            // A disabled button swallows its key. A dialog without such a button still gets the
            // command, with a control handle of 0.
            if (button && !button->IsWindowEnabled())
                return TRUE;
            Send(m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 static_cast<LPARAM>(button ? button->m_hWnd : 0));
            return TRUE;
        }
    }
    return CWnd::PreTranslateMessage(pMsg);
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_INITDIALOG) {
        const BOOL r = OnInitDialog();
        if (pResult)
            *pResult = r;
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* rec = Find(m_hWnd);
    if (!rec)
        return 0;
    switch (message) {
        case WM_CLOSE: {
            // A dialog closes as if its Cancel button were pressed.
            CWnd* cancel = GetDlgItem(IDCANCEL);
            if (cancel && !cancel->IsWindowEnabled())
                return 0;
            // Sending the command rather than destroying the window lets an overridden OnCancel
            // decide whether the dialog closes.
            Send(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 static_cast<LPARAM>(cancel ? cancel->m_hWnd : 0));
            return 0;
        }
        case WM_ERASEBKGND: {
            Dc* dc = reinterpret_cast<Dc*>(wParam);
            if (!dc)
                return 0;
            const HBRUSH brush =
                DecodeBrush(Send(m_hWnd, WM_CTLCOLORDLG, wParam, static_cast<LPARAM>(m_hWnd)));
            // The colour handler may have destroyed the window, so the record is fetched again
            // before its size is read.
            if (!(rec = Find(m_hWnd)))
                return 0;
            if (brush.kind == HBRUSH::kSolid)
                dc->FillSolidRect(CRect(0, 0, rec->rect.Width(), rec->rect.Height()), brush.color);
            return 1;
        }
        default:
            return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

}  // namespace ui
