// Basic types of the window framework: handles, message parameters, rectangles, colours, and the
// window messages, styles and codes with their Windows numbers, so that code written against the
// classic framework translates line by line. Plain values; usable from any thread.
#pragma once

#include <cstdint>

// The classic truth values; guarded because GLib defines the same macros.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

namespace ui {

using HWND = uint32_t;  // a window handle; 0 is no window; never reused within a process
using UINT = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int;
using UINT_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using COLORREF = uint32_t;  // 0x00BBGGRR
using HCURSOR = int;        // one of the IDC_* values

// Red sits in the lowest byte: RGB(255, 128, 0) is 0x000080FF. Each part is cut to its low eight
// bits, not clamped, so 256 becomes 0.
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

// LOWORD and HIWORD give unsigned halves and ignore anything above bit 31. For coordinates use
// GET_X_LPARAM and GET_Y_LPARAM, which keep the sign.
constexpr WORD LOWORD(uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
// Signed coordinates packed in an LPARAM, as the mouse messages carry them.
constexpr int GET_X_LPARAM(LPARAM l) {
    // The cast through int16_t restores the sign: 0xFFF6 becomes -10, not 65526. Coordinates left
    // of or above the origin depend on it.
    return static_cast<int16_t>(l & 0xFFFF);
}
constexpr int GET_Y_LPARAM(LPARAM l) {
    return static_cast<int16_t>((l >> 16) & 0xFFFF);
}
// The masks stop a negative low part from spilling into the high one: (-10, 20) packs to
// 0x0014FFF6. The step through uint32_t keeps a negative high part from being sign-extended where
// LPARAM has 64 bits.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
    return static_cast<WPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}

struct CPoint {
    int x = 0;
    int y = 0;
    constexpr CPoint() = default;
    constexpr CPoint(int px, int py) : x(px), y(py) {}
    // From the LPARAM of a mouse message.
    static constexpr CPoint FromLParam(LPARAM l) { return {GET_X_LPARAM(l), GET_Y_LPARAM(l)}; }
    // Survives the trip through FromLParam only from -32768 to 32767; an x of 40000 comes back as
    // -25536.
    constexpr LPARAM ToLParam() const { return MAKELPARAM(x, y); }
    friend constexpr bool operator==(const CPoint&, const CPoint&) = default;
};

struct CSize {
    int cx = 0;
    int cy = 0;
    constexpr CSize() = default;
    constexpr CSize(int w, int h) : cx(w), cy(h) {}
    friend constexpr bool operator==(const CSize&, const CSize&) = default;
};

// Left, top, right, bottom; right and bottom are outside the rectangle.
struct CRect {
    // Nothing sorts the edges, so left may exceed right; Width() is then negative and
    // IsRectEmpty() true.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    constexpr CRect() = default;
    constexpr CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    // The point (10, 20) with the size (30, 40) gives 10, 20, 40, 60.
    constexpr CRect(CPoint pt, CSize sz) : CRect(pt.x, pt.y, pt.x + sz.cx, pt.y + sz.cy) {}
    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr CSize Size() const { return {Width(), Height()}; }
    constexpr CPoint TopLeft() const { return {left, top}; }
    constexpr CPoint BottomRight() const { return {right, bottom}; }
    // Empty means no area, wherever the rectangle lies; null means all four edges are zero. (5, 5,
    // 5, 9) is empty but not null.
    constexpr bool IsRectEmpty() const { return right <= left || bottom <= top; }
    constexpr bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // Because right and bottom are excluded, two rectangles that share an edge never both claim a
    // point on it.
    constexpr bool PtInRect(CPoint p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
    constexpr void SetRectEmpty() { *this = CRect(); }
    constexpr void OffsetRect(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    constexpr void OffsetRect(CPoint p) { OffsetRect(p.x, p.y); }
    // Moves the top-left corner to (x, y) and keeps the size, as both sides shift by the same
    // distance.
    constexpr void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
    // Takes dx from each side, so the width falls by twice dx, and negative values enlarge. There
    // is no lower limit: a width of 10 deflated by 6 becomes -2, which IsRectEmpty() reports as
    // empty.
    constexpr void DeflateRect(int dx, int dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
    }
    // Intersection; empty (all zero) when the two do not overlap. Returns whether they do.
    bool IntersectRect(const CRect& a, const CRect& b);
    // Smallest rectangle holding both; an empty operand is ignored.
    bool UnionRect(const CRect& a, const CRect& b);
    // Compares edges, not areas, so two empty rectangles at different places are unequal.
    friend constexpr bool operator==(const CRect&, const CRect&) = default;
};

using POINT = CPoint;
using SIZE = CSize;
using RECT = CRect;

// One queued or dispatched message, as PreTranslateMessage sees it.
struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    // The meaning of wParam and lParam depends on the message; WM_TIMER, for one, carries the
    // timer's id in wParam.
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // the framework clock in milliseconds
    CPoint pt;       // cursor position in screen coordinates when the message was made
};

// ---- Window messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
// The system-key messages are the plain ones plus 4: 0x0100 and 0x0104 for down, 0x0101 and 0x0105
// for up.
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_INITDIALOG = 0x0110;
// A choice from a tray icon's menu arrives as this message too, with the item's id in wParam and
// lParam 0.
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
// These seven run in the same order as the CTLCOLOR_* kinds, so subtracting WM_CTLCOLORMSGBOX
// gives the kind: 0x0135 - 0x0132 is 3, CTLCOLOR_BTN.
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
// Each button has down, up and double-click in a row, and the next button follows 3 higher.
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_USER = 0x0400;

// ---- System commands (wParam of WM_SYSCOMMAND) ----
inline constexpr UINT SC_SIZE = 0xF000;
// Windows keeps the low four bits of a system command for itself, so commands are usually compared
// after masking with 0xFFF0. That mask also turns SC_DRAGMOVE into SC_MOVE, so test for the
// caption drag first.
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_DRAGMOVE = 0xF012;  // SC_MOVE | HTCAPTION: the caption drag
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

// ---- Window styles ----
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
// Two bits have two meanings: 0x00010000 is also WS_MAXIMIZEBOX, and 0x00020000 is both
// WS_MINIMIZEBOX and WS_GROUP. The tab stop and group readings belong to controls, the box
// readings to framed windows, so look at the kind of window before testing them.
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_BORDER = 0x00800000;
// This is WS_BORDER and WS_DLGFRAME together. A nonzero result from masking may mean just one of
// them; compare the masked value with WS_CAPTION itself.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
// Also consulted for tray menus: host::TrayCommand drops a choice while the owner has this bit.
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_POPUP = 0x80000000;

// Extended styles live in a word of their own and reuse numbers of the plain ones: 0x00080000 is
// WS_EX_LAYERED here and WS_SYSMENU there. Never mix the two sets.
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;

// Dialog styles (template style bits).
inline constexpr DWORD DS_SETFONT = 0x00000040;
// The dialog, button and static styles stay in the low 16 bits and the WS_ styles above them, so
// both fit in one DWORD. The three groups overlap each other and mean something only for their own
// kind of window.
inline constexpr DWORD DS_FIXEDSYS = 0x00000008;
inline constexpr DWORD DS_MODALFRAME = 0x00000080;
inline constexpr DWORD DS_CENTER = 0x00000800;

// Button styles: the low four bits are the button type.
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
// The types are numbers, not flags: BS_AUTOCHECKBOX is 3, which contains the bits of types 1 and
// 2. Mask with BS_TYPEMASK and compare for equality.
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr UINT BN_CLICKED = 0;

// Static styles.
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
// As with buttons, the kind is a number: 3 is not centre plus right. SS_NOTIFY is a separate flag
// that can be added to any of them.
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_NOTIFY = 0x100;

// ---- Get/SetWindowLong ----
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_ID = -12;

// ---- ShowWindow ----
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
// The same value as SW_SHOWNORMAL, so a switch cannot have a case for both.
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// ---- SetWindowPos ----
inline constexpr UINT SWP_NOSIZE = 0x0001;
// The SWP_NO flags switch parts of the call off, so leaving one out means that its arguments take
// effect.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
// Insert-after values for SetWindowPos, as handles.
inline constexpr HWND HWND_TOP = 0;
// These four have meaning only as the insert-after argument. Elsewhere HWND_TOP's 0 is no window,
// and 1 is a number like any other handle.
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = 0xFFFFFFFFu;    // (HWND)-1
inline constexpr HWND HWND_NOTOPMOST = 0xFFFFFFFEu;  // (HWND)-2

// ---- RedrawWindow ----
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;

// ---- Layered windows ----
inline constexpr DWORD LWA_COLORKEY = 0x1;
// The two are independent bits and may be combined.
inline constexpr DWORD LWA_ALPHA = 0x2;

// ---- Dialog results and commands ----
inline constexpr int IDOK = 1;
// The results start at 1, which leaves 0 free for a message box that could not be shown.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// ---- Message boxes ----
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
// Separates the button set, which is a number from 0 to 5, from the icon and topmost bits above
// it.
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
// The icons are numbers in the next four bits, not flags: 0x30 contains the bits of both 0x10 and
// 0x20, so compare the whole group.
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_TOPMOST = 0x40000;

// ---- Owner draw ----
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 0x1;
// The ODA_ values tell why drawing is asked for, the ODS_ values the state to draw; the numbers
// overlap, so keep them apart.
inline constexpr UINT ODA_SELECT = 0x2;
inline constexpr UINT ODA_FOCUS = 0x4;
inline constexpr UINT ODS_SELECTED = 0x1;
inline constexpr UINT ODS_DISABLED = 0x4;
inline constexpr UINT ODS_FOCUS = 0x10;

// ---- WM_CTLCOLOR kinds (the nCtlColor argument of OnCtlColor) ----
inline constexpr UINT CTLCOLOR_MSGBOX = 0;
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_LISTBOX = 2;
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_DLG = 4;
inline constexpr UINT CTLCOLOR_SCROLLBAR = 5;
inline constexpr UINT CTLCOLOR_STATIC = 6;

// ---- Background modes ----
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// ---- Mouse key flags (wParam of mouse messages) ----
inline constexpr UINT MK_LBUTTON = 0x1;
inline constexpr UINT MK_RBUTTON = 0x2;
inline constexpr UINT MK_SHIFT = 0x4;
inline constexpr UINT MK_CONTROL = 0x8;

// ---- Hit-test codes (low word of WM_SETCURSOR's lParam) ----
inline constexpr UINT HTCLIENT = 1;
// Its value 2 is the low digit of SC_DRAGMOVE.
inline constexpr UINT HTCAPTION = 2;

// ---- TrackMouseEvent ----
inline constexpr DWORD TME_HOVER = 0x1;
inline constexpr DWORD TME_LEAVE = 0x2;
inline constexpr DWORD TME_CANCEL = 0x80000000;
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
// Four 32-bit members, so cbSize starts as 16. A default initializer may use sizeof of its own
// struct because the type counts as complete there.
struct TRACKMOUSEEVENT {
    DWORD cbSize = sizeof(TRACKMOUSEEVENT);
    DWORD dwFlags = 0;
    HWND hwndTrack = 0;
    DWORD dwHoverTime = HOVER_DEFAULT;
};

// ---- Virtual keys ----
inline constexpr UINT VK_BACK = 0x08;
// Key codes, not characters. Some match ASCII, as Tab and Space do, but VK_F4 is 0x73, which as a
// character would be "s". Text comes from WM_CHAR.
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_F4 = 0x73;

// ---- Cursors ----
inline constexpr HCURSOR IDC_ARROW = 32512;
// Plain numbers that name a cursor; as HCURSOR is an int here, the value owns nothing.
inline constexpr HCURSOR IDC_HAND = 32649;

// ---- System metrics ----
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

// ---- System colours ----
inline constexpr int COLOR_BTNFACE = 15;
// These are indexes of system colours, not COLORREF values; used directly as a colour, 5 would be
// a nearly black red.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_BTNTEXT = 18;

}  // namespace ui
