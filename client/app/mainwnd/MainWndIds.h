// Message, control, command and timer numbers of the main window, for its own sources and
// tests. Kept out of ZelvoDlg.h so that users of the window class, which may define the shared
// message numbers themselves, do not see a second definition.
#pragma once

#include "ui/core/Types.h"

namespace mainwnd {

// Messages of the main window (WM_USER-based), and the system-command code a second start
// sends to bring the running window back. The HTML windows' close message is theirs
// (CWindowBase::WM_HTMLWND_CLOSED).
inline constexpr ui::UINT WM_RUN_UPDATER = 0x0466;
inline constexpr ui::UINT WM_TRAY_NOTIFY = 0x0469;
inline constexpr ui::UINT WM_NAVIGATE_INDEX = 0x046A;
inline constexpr ui::UINT WM_SHOW_INSTANCE = 0x046C;
// The system-command code with which a newly installed version makes the running window end.
inline constexpr ui::UINT WM_QUIT_INSTANCE = 0x0470;
inline constexpr ui::UINT WM_ENGINE_NOTIFY = 0x046E;
// The shown page's first frame is on screen (the window's own, posted to itself).
inline constexpr ui::UINT WM_PAGE_ON_SCREEN = 0x0480;
// Messages the window accepts and ignores, answering 0: numbers of the first client's window
// that nothing sends any more.
inline constexpr ui::UINT WM_IGNORED_046D = 0x046D;
inline constexpr ui::UINT WM_IGNORED_2BFC = 0x2BFC;
inline constexpr ui::UINT WM_IGNORED_2BFD = 0x2BFD;

// Dialog templates of the main window and its About box.
inline constexpr ui::UINT IDD_ZELVO_DIALOG = 102;
inline constexpr ui::UINT IDD_ABOUTBOX = 100;

// Control and command identifiers of the main window and its tray menu.
inline constexpr ui::UINT IDC_EXPLORER_MAIN = 1002;
inline constexpr ui::UINT IDC_BTN_MIN = 1003;
inline constexpr ui::UINT IDC_BTN_CLOSE = 1004;
inline constexpr ui::UINT IDC_BTN_ONLINE = 1005;
inline constexpr ui::UINT IDC_TXT_OFFLINE = 1021;
inline constexpr ui::UINT ID_TRAY_OPEN = 1007;
inline constexpr ui::UINT ID_TRAY_LOGOUT = 1008;
inline constexpr ui::UINT ID_TRAY_EXIT = 1009;
inline constexpr ui::UINT ID_TRAY_HIDE = 1010;
inline constexpr ui::UINT ID_TRAY_AUTORUN = 1011;
inline constexpr ui::UINT ID_TRAY_ABOUT = 1023;
inline constexpr ui::UINT IDM_ABOUTBOX = 0x0010;

// Timers of the main window.
inline constexpr ui::UINT_PTR kTimerPageReady = 1;
inline constexpr ui::UINT_PTR kTimerNavigate = 6;
inline constexpr ui::UINT_PTR kTimerProbe = 10;
inline constexpr ui::UINT_PTR kTimerLoading = 12;
inline constexpr ui::UINT_PTR kTimerUpdate = 13;
// Hidden in the tray this long ([Configure] LightDelay), the window lets go of its page.
inline constexpr ui::UINT_PTR kTimerLight = 14;
// The loading picture's alternation.
inline constexpr ui::UINT kLoadingPeriod = 200;

inline constexpr ui::UINT kTrayIconId = 136;
inline constexpr int kMainIconResource = 128;

}  // namespace mainwnd
