// The window class of the framework, shaped after the classic CWnd: one object per window,
// messages with their Windows numbers through WindowProc, typed virtual handlers called from the
// default dispatch, and the usual window operations. Windows belong to the user-interface thread
// (debug builds assert it); only PostMessage may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/core/Types.h"
#include "ui/core/WebView.h"

namespace ui {

class Dc;
class CMenu;
class CFont;
struct HBRUSH;

using HICON = int;  // an icon resource number; 0 is none
inline HICON LoadIcon(int resource) {
    return resource;
}

struct CREATESTRUCT {
    std::u16string lpszClass;
    std::u16string lpszName;
    DWORD style = 0;
    DWORD dwExStyle = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    HWND hwndParent = 0;
    UINT id = 0;
    void* lpCreateParams = nullptr;
};
using LPCREATESTRUCT = CREATESTRUCT*;

// Sent with WM_DRAWITEM to the owner of an owner-drawn button, and handed to DrawItem.
struct DRAWITEMSTRUCT {
    UINT CtlType = 0;  // ODT_BUTTON
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = 0;  // ODA_*
    UINT itemState = 0;   // ODS_* (ODS_SELECTED while pressed, ODS_DISABLED)
    HWND hwndItem = 0;
    Dc* hDC = nullptr;  // draws into the control's surface
    CRect rcItem;       // the control's client rectangle
    uintptr_t itemData = 0;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

class CWnd {
public:
    CWnd();
    // Destroys the window when it still exists.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = 0;
    HWND GetSafeHwnd() const { return m_hWnd; }
    // Insert-after values of SetWindowPos under their classic names.
    static constexpr HWND wndTop = HWND_TOP;
    static constexpr HWND wndBottom = HWND_BOTTOM;
    static constexpr HWND wndTopMost = HWND_TOPMOST;
    static constexpr HWND wndNoTopMost = HWND_NOTOPMOST;
    // The object of a live window, or null.
    static CWnd* FromHandle(HWND hwnd);

    // ---- Creation ----
    // A window of class `className` ("Button", "Static", "#32770", or any name: a plain
    // window). With WS_CHILD, `rect` is in the parent's client coordinates and `nID` its control
    // identifier; otherwise `pParent` is the owner and `rect` in screen coordinates.
    virtual BOOL Create(std::u16string_view className, std::u16string_view windowName, DWORD style,
                        const CRect& rect, CWnd* pParent, UINT nID, void* pContext = nullptr);
    BOOL CreateEx(DWORD exStyle, std::u16string_view className, std::u16string_view windowName,
                  DWORD style, const CRect& rect, CWnd* pParent, UINT nID, void* lpParam = nullptr);
    // A hosted control: the browser (kBrowserClsid or "WebBrowser") or the Flash control
    // (kFlashClsid, which never succeeds here). Always a child window.
    BOOL CreateControl(std::u16string_view clsid, std::u16string_view windowName, DWORD style,
                       const CRect& rect, CWnd* pParent, UINT nID);
    // The web view of a browser control window, or null.
    WebView* GetWebView() const;
    virtual BOOL DestroyWindow();
    // Makes this object the window `hwnd`'s object (the framework's own object for it goes).
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    // Gives the window back to a framework object; returns its handle.
    HWND UnsubclassWindow();

    // ---- Messages ----
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // Posts once this window's top-level window has put its next frame on screen (at once when
    // it is not on screen): for work that must not hold up what the window is about to show.
    BOOL PostMessageAfterNextFrame(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // Sees every message sent or dispatched to the window; the default runs OnWndMsg and, for
    // what that leaves, DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Calls the typed handler of `message`; false when there is none.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // The window class's own behaviour (buttons click, statics paint their text, dialogs
    // erase with the button face, WM_CLOSE destroys, WM_SYSCOMMAND moves/minimises/closes).
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // DefWindowProc of the message being handled; what the typed handlers' base versions call.
    LRESULT Default();
    // Runs before dispatch for every queued message (input, posted, timer) on the target
    // window and then its ancestors; TRUE swallows the message.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    const MSG* GetCurrentMessage() const;

    // ---- Geometry ----
    void GetClientRect(CRect* rect) const;
    void GetWindowRect(CRect* rect) const;  // screen coordinates
    void ScreenToClient(CPoint* pt) const;
    void ScreenToClient(CRect* rect) const;
    void ClientToScreen(CPoint* pt) const;
    void ClientToScreen(CRect* rect) const;
    // Child windows: parent client coordinates; top-level windows: screen coordinates.
    void MoveWindow(int x, int y, int width, int height, BOOL bRepaint = TRUE);
    void MoveWindow(const CRect& rect, BOOL bRepaint = TRUE);
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT flags);
    // Centres over the owner (or parent, or `pAlternateOwner`), else the screen; kept on screen.
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    BOOL BringWindowToTop();

    // ---- State ----
    BOOL ShowWindow(int nCmdShow);  // returns whether it was visible before
    BOOL IsWindowVisible() const;   // visible itself and every ancestor
    BOOL IsIconic() const;
    BOOL IsWindowEnabled() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);  // returns whether it was disabled before
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    void SetWindowText(std::u16string_view text);
    // The name screen readers give the control in place of its text (a picture's button).
    void SetAccessibleName(std::u16string_view name);
    // What screen readers read as its description: the texts its picture shows, which they
    // cannot read from the pixels.
    void SetAccessibleDescription(std::u16string_view description);
    void GetWindowText(std::u16string& out) const;
    std::u16string GetWindowText() const;
    int GetWindowTextLength() const;
    std::u16string GetClassName() const;
    void SetIcon(HICON icon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    void SetFont(CFont* font, BOOL bRedraw = TRUE);
    CFont* GetFont() const;
    // Named values; GetProp gives 0 for a missing name.
    BOOL SetProp(std::u16string_view name, intptr_t value);
    intptr_t GetProp(std::u16string_view name) const;
    intptr_t RemoveProp(std::u16string_view name);
    // Layered windows: needs WS_EX_LAYERED, else fails like the platform call.
    BOOL SetLayeredWindowAttributes(COLORREF key, BYTE alpha, DWORD flags);
    BOOL GetLayeredWindowAttributes(COLORREF* key, BYTE* alpha, DWORD* flags) const;

    // ---- Relations ----
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int nID);
    void SetDlgItemText(int nID, std::u16string_view text);
    // The parent of a child window, the owner of a top-level one.
    CWnd* GetParent() const;
    CWnd* GetOwner() const;
    CWnd* GetTopLevelParent() const;
    // The owned popup that was active last (this window when none is).
    CWnd* GetLastActivePopup() const;
    BOOL SetForegroundWindow();
    static CWnd* GetForegroundWindow();
    CWnd* SetActiveWindow();
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* SetCapture();
    static CWnd* GetCapture();
    CMenu* GetSystemMenu(BOOL bRevert);
    void EnableToolTips(BOOL bEnable = TRUE);

    // ---- Timers ----
    // Period 0 fires on the next loop turn (repeats then at the platform minimum of 10 ms).
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);

    // ---- Painting ----
    void InvalidateRect(const CRect* rect, BOOL bErase = TRUE);
    void Invalidate(BOOL bErase = TRUE);
    void ValidateRect(const CRect* rect);
    void UpdateWindow();
    BOOL RedrawWindow(const CRect* rect = nullptr, void* region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    Dc* GetDC();
    int ReleaseDC(Dc* dc);

    // ---- Browser control events, delivered to the control's parent by control identifier ----
    // The override of the most derived class runs; call the base to pass an event on.
    virtual void OnDocumentComplete(UINT nID, DispatchPtr pDisp, const std::u16string& url);
    virtual void OnNavigateComplete2(UINT nID, DispatchPtr pDisp, const std::u16string& url);
    virtual void OnNavigateError(UINT nID, DispatchPtr pDisp, const std::u16string& url,
                                 const std::u16string& frame, int32_t statusCode, bool& cancel);
    virtual void OnNewWindow2(UINT nID, WebView*& ppDisp, bool& cancel);
    virtual void OnNewWindow3(UINT nID, WebView*& ppDisp, bool& cancel, uint32_t flags,
                              const std::u16string& urlContext, const std::u16string& url);
    virtual void OnTitleChange(UINT nID, const std::u16string& text);
    virtual void OnWindowClosing(UINT nID, bool isChildWindow, bool& cancel);
    virtual void OnDownloadComplete(UINT nID);

protected:
    // ---- Typed handlers; the base versions call Default() ----
    virtual int OnCreate(LPCREATESTRUCT lpCreateStruct);
    virtual void OnDestroy();
    virtual void OnClose();
    virtual void OnTimer(UINT_PTR nIDEvent);
    // WM_COMMAND: LOWORD(wParam) is the command, HIWORD the notification, lParam the control's
    // handle. TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnSysCommand(UINT nID, LPARAM lParam);
    virtual BOOL OnEraseBkgnd(Dc* pDC);
    virtual void OnPaint();
    // WM_CTLCOLOR*: a brush for the control's background (kNone: the default).
    virtual HBRUSH OnCtlColor(Dc* pDC, CWnd* pWnd, UINT nCtlColor);
    virtual BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    // WM_DRAWITEM; the base hands it to the control's DrawItem (CButton).
    virtual void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
    virtual void OnMouseMove(UINT nFlags, CPoint point);
    virtual void OnMouseLeave();
    virtual void OnMouseHover(UINT nFlags, CPoint point);
    virtual void OnLButtonDown(UINT nFlags, CPoint point);
    virtual void OnLButtonUp(UINT nFlags, CPoint point);
    virtual void OnLButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnRButtonDown(UINT nFlags, CPoint point);
    virtual void OnRButtonUp(UINT nFlags, CPoint point);
    virtual void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnMove(int x, int y);
    virtual void OnSize(UINT nType, int cx, int cy);
    virtual void OnShowWindow(BOOL bShow, UINT nStatus);
    virtual HICON OnQueryDragIcon();

public:
    // Called after the window is gone (WM_NCDESTROY); the handle is already cleared. An object
    // that deletes itself here must not be touched afterwards.
    virtual void PostNcDestroy();
};

// ---- Free window functions (user-interface thread unless said otherwise) ----
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Any thread. False for handle 0, a window that no longer exists, or no framework running.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Any thread.
BOOL IsWindow(HWND hwnd);
// GWL_STYLE, GWL_EXSTYLE, GWL_ID; 0 for a window that does not exist.
intptr_t GetWindowLong(HWND hwnd, int index);
// Returns the previous value; styles take effect as with ModifyStyle.
intptr_t SetWindowLong(HWND hwnd, int index, intptr_t value);
// A top-level window by class name and/or title (an empty argument matches any), or 0.
HWND FindWindow(std::u16string_view className, std::u16string_view windowName);
// TME_LEAVE posts WM_MOUSELEAVE when the pointer leaves the window (at once if it is not over
// it); TME_HOVER posts WM_MOUSEHOVER when it rests; TME_CANCEL withdraws.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);
HCURSOR LoadCursor(void* instance, HCURSOR id);
HCURSOR SetCursor(HCURSOR cursor);  // returns the previous cursor
HCURSOR GetCursor();
BOOL GetCursorPos(CPoint* pt);
// Negative while the key is held (only VK_SHIFT is tracked), else 0.
short GetKeyState(int vk);
BOOL ReleaseCapture();
int GetSystemMetrics(int index);
// The framework clock in milliseconds.
DWORD GetTickCount();

// Runs the framework's loop until PostQuitMessage; returns its exit code (-1 when the backend
// can make no further progress). Dialog programs run their main dialog with DoModal instead.
int RunMessageLoop();
void PostQuitMessage(int exitCode);

// The application's main window (the classic AfxGetMainWnd); set by the application.
CWnd* AfxGetMainWnd();
void SetMainWnd(CWnd* wnd);

}  // namespace ui
