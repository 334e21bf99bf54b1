// Desktop services: the tray icon, message boxes, the primary screen's size, starting programs
// and opening documents. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/Types.h"

namespace ui {

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATA {
    DWORD cbSize = 956;
    HWND hWnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    int hIcon = 0;             // icon resource number
    char16_t szTip[128] = {};  // zero-terminated
};

// Adds, modifies or deletes the icon (hWnd, uID). Adding an icon that exists fails; deleting
// or modifying one that does not exist fails. The callback message reaches hWnd with wParam =
// uID and lParam = the mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, ...).
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);
// Whether the icon exists (the framework's record).
bool HasTrayIcon(HWND owner, UINT id);
// The menu of the icon (hWnd, uID) that hosts drawing an icon's menu themselves show (a
// StatusNotifier host); kept for an icon added later too, and sent again whenever it changes
// (a check mark). The owner still shows its own menu for hosts that only report clicks.
BOOL SetTrayIconMenu(HWND owner, UINT id, const std::vector<MenuItem>& items);

// A modal message box through the backend; returns the pressed button's IDOK, IDYES, ...
int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type);

// The primary screen in pixels.
CSize GetScreenSize();
// The primary screen's work area (without panels) in screen coordinates; empty without a
// backend.
CRect GetWorkArea();
// `window` moved (never resized) so that it lies wholly inside `area`, `margin` pixels clear of
// each edge it would cross; a window larger than the area keeps its top-left corner inside.
CRect KeepInside(const CRect& window, const CRect& area, int margin = 0);

// Starts the program at the absolute path `path` with `args`, without a shell and without
// waiting. False when the path is not absolute or the start fails.
bool StartProgram(const std::string& path, const std::vector<std::string>& args = {});
// Opens a document (or folder) with the desktop's opener.
bool OpenDocument(const std::string& path);
// The classic shell "open": an executable regular file is started as a program, anything else
// opened as a document. The parameters are passed as separate arguments split at spaces.
bool ShellOpen(std::u16string_view path, std::u16string_view parameters = {});

// The plain POSIX implementations, for backends: posix_spawn by full path (in `workingFolder`
// when one is given; the child is reaped, never waited for), and "xdg-open".
bool SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::string& workingFolder = {});
bool SpawnDesktopOpener(const std::string& path);

}  // namespace ui
