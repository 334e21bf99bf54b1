/*
 * Keeps the record of tray icons, shows message boxes, answers screen queries, moves rectangles
 * into view and starts programs, handing the work to the installed Backend when there is one.
 * Shell_NotifyIcon and SetTrayIconMenu change a copy of an icon's state, offer it to the backend
 * and store it only once accepted, so a refused change leaves the icon's record as it was. Clicks
 * and menu choices come back through host::TrayEvent and host::TrayCommand, which look the icon up
 * in that record and post a message to its owner. Program starts without a backend end in Spawn.
 */
#include "ui/core/Shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "base/text/Utf.h"
#include "ui/core/Backend.h"
#include "ui/core/Model.h"
#include "ui/core/Wnd.h"

extern char** environ;

namespace ui {

namespace {

// Keyed by owner and id, so two windows may use the same icon number. The map is never deleted,
// which keeps it usable while other statics are being destroyed.
std::map<std::pair<HWND, UINT>, TrayIconState>& Icons() {
    static auto* icons = new std::map<std::pair<HWND, UINT>, TrayIconState>();
    return *icons;
}

// Menus set for icons, also before the icon is added.
std::map<std::pair<HWND, UINT>, std::vector<MenuItem>>& Menus() {
    static auto* menus = new std::map<std::pair<HWND, UINT>, std::vector<MenuItem>>();
    return *menus;
}

// Stops at the first zero or after 127 units, so a text that fills the array without a terminator
// is not read past its end.
std::u16string TipOf(const NOTIFYICONDATA* data) {
    std::u16string tip;
    for (size_t i = 0; i < 127 && data->szTip[i]; ++i)
        tip.push_back(data->szTip[i]);
    return tip;
}

// The members that uFlags marks as valid, copied into the icon's state.
void TakeMembers(const NOTIFYICONDATA* data, TrayIconState& icon) {
    if (data->uFlags & NIF_MESSAGE)
        icon.callbackMessage = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON)
        icon.iconResource = data->hIcon;
    if (data->uFlags & NIF_TIP)
        icon.tip = TipOf(data);
}

// Starts `path` without a shell, so spaces and quotes in `args` reach the child unchanged. True
// means that the start succeeded and says nothing of how the program ends.
bool Spawn(const std::string& path, const std::vector<std::string>& args,
           const std::string& workingFolder = {}) {
    std::vector<std::string> argvStore;
    argvStore.push_back(path);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStore is complete: a later push_back could move the strings
    // and leave these dangling.
    for (std::string& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // The folder changes in the child alone; the calling process keeps its own.
    if (!workingFolder.empty() &&
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0)
        return false;
    // The caller never waits; reap the child so it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait with EINTR before the child ends, so only that error
        // repeats it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

void detail::ResetTrayIcons() {
    Icons().clear();
    Menus().clear();
}

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data) {
    detail::AssertUiThread();
    Backend* backend = GetBackend();
    if (!data || !backend)
        return FALSE;
    const auto key = std::make_pair(data->hWnd, data->uID);
    auto& icons = Icons();
    auto it = icons.find(key);
    switch (message) {
        case NIM_ADD: {
            // A second add of the same key is refused here, before the backend hears of it;
            // changes go through NIM_MODIFY.
            if (it != icons.end() || !IsWindow(data->hWnd))
                return FALSE;
            TrayIconState icon;
            icon.owner = data->hWnd;
            icon.id = data->uID;
            TakeMembers(data, icon);
            if (auto menu = Menus().find(key); menu != Menus().end())
                icon.menu = menu->second;
            if (!backend->TrayAdd(icon))
                return FALSE;
            icons.emplace(key, icon);
            return TRUE;
        }
        case NIM_MODIFY: {
            if (it == icons.end())
                return FALSE;
            // Members whose flag is not set keep their recorded values: with NIF_TIP alone the
            // picture, callback message and menu stay.
            TrayIconState icon = it->second;
            TakeMembers(data, icon);
            if (!backend->TrayModify(icon))
                return FALSE;
            it->second = icon;
            return TRUE;
        }
        case NIM_DELETE:
            if (it == icons.end())
                return FALSE;
            // Erasing invalidates `it`, so the backend call takes the key from `data`. The entry
            // in Menus() stays, and adding the icon again picks its menu up.
            icons.erase(it);
            backend->TrayDelete(data->hWnd, data->uID);
            return TRUE;
        default:
            return FALSE;
    }
}

bool HasTrayIcon(HWND owner, UINT id) {
    return Icons().count(std::make_pair(owner, id)) != 0;
}

BOOL SetTrayIconMenu(HWND owner, UINT id, const std::vector<MenuItem>& items) {
    detail::AssertUiThread();
    Backend* backend = GetBackend();
    if (!backend || !IsWindow(owner))
        return FALSE;
    const auto key = std::make_pair(owner, id);
    // Stored before the icon is looked up, so a menu set early, or one the backend then refuses,
    // is still used by the next NIM_ADD.
    Menus()[key] = items;
    auto it = Icons().find(key);
    // An unchanged menu is not sent again. After a refusal the record still holds the old menu, so
    // the same call made again does reach the backend.
    if (it == Icons().end() || it->second.menu == items)
        return TRUE;
    TrayIconState icon = it->second;
    icon.menu = items;
    if (!backend->TrayModify(icon))
        return FALSE;
    it->second = icon;
    return TRUE;
}

void host::TrayEvent(HWND owner, UINT id, UINT mouseMessage) {
    detail::AssertUiThread();
    auto it = Icons().find(std::make_pair(owner, id));
    // An icon added without NIF_MESSAGE has callback message 0 and drops its clicks.
    if (it == Icons().end() || !it->second.callbackMessage)
        return;
    ui::PostMessage(owner, it->second.callbackMessage, id, static_cast<LPARAM>(mouseMessage));
}

void host::TrayCommand(HWND owner, UINT id, UINT command) {
    detail::AssertUiThread();
    auto it = Icons().find(std::make_pair(owner, id));
    detail::WindowRecord* rec = detail::Find(owner);
    // A modal dialog over the owner takes every choice until it ends.
    if (it == Icons().end() || command == 0 || !rec || (rec->style & WS_DISABLED))
        return;
    // The choice is checked against the menu as it is now, so a command that has meanwhile been
    // removed or disabled is dropped.
    for (const MenuItem& item : it->second.menu)
        if (!item.separator && !item.disabled && item.id == command) {
            ui::PostMessage(owner, WM_COMMAND, command, 0);
            return;
        }
}

int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type) {
    detail::AssertUiThread();
    Backend* backend = GetBackend();
    // Icon and topmost bits are masked off: MB_YESNO | MB_ICONQUESTION is 0x24 and leaves 0x4,
    // MB_YESNO.
    const UINT kind = type & MB_TYPEMASK;
    // What pressing nothing (closing the box) means for each set of buttons.
    int fallback = IDCANCEL;
    std::vector<int> allowed;
    switch (kind) {
        case MB_OK:
            allowed = {IDOK};
            fallback = IDOK;
            break;
        case MB_OKCANCEL:
            allowed = {IDOK, IDCANCEL};
            break;
        case MB_ABORTRETRYIGNORE:
            allowed = {IDABORT, IDRETRY, IDIGNORE};
            fallback = IDABORT;
            break;
        case MB_YESNOCANCEL:
            allowed = {IDYES, IDNO, IDCANCEL};
            break;
        case MB_YESNO:
            allowed = {IDYES, IDNO};
            fallback = IDNO;
            break;
        case MB_RETRYCANCEL:
            allowed = {IDRETRY, IDCANCEL};
            break;
        default:
            allowed = {IDOK};
            fallback = IDOK;
            break;
    }
    // Zero is none of the button results, so a caller can tell that no box was shown.
    if (!backend)
        return 0;
    const int answer =
        backend->MessageBox(owner, std::u16string(text), std::u16string(caption), type);
    // An answer that is not a button of this box becomes the fallback: IDCANCEL from a yes/no box
    // is returned as IDNO.
    for (int a : allowed)
        if (a == answer)
            return answer;
    return fallback;
}

CSize GetScreenSize() {
    Backend* backend = GetBackend();
    return backend ? backend->GetScreenSize() : CSize(0, 0);
}

CRect GetWorkArea() {
    Backend* backend = GetBackend();
    return backend ? backend->GetWorkArea() : CRect();
}

// With an area from 0 to 100 and a margin of 5, a window at 90 that is 30 wide would end at 120,
// so it moves to 65. One 200 wide is first put at -105 and then at 5. A window that crosses no
// edge stays put, even when closer than the margin.
CRect KeepInside(const CRect& window, const CRect& area, int margin) {
    int x = window.left;
    int y = window.top;
    // The far edges first, so a window larger than the area ends with its near edges inside.
    if (x + window.Width() > area.right)
        x = area.right - margin - window.Width();
    if (y + window.Height() > area.bottom)
        y = area.bottom - margin - window.Height();
    if (x < area.left)
        x = area.left + margin;
    if (y < area.top)
        y = area.top + margin;
    return CRect(x, y, x + window.Width(), y + window.Height());
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty() || path[0] != '/')
        return false;
    Backend* backend = GetBackend();
    return backend ? backend->StartProgram(path, args) : SpawnProgram(path, args);
}

bool OpenDocument(const std::string& path) {
    if (path.empty())
        return false;
    Backend* backend = GetBackend();
    return backend ? backend->OpenDocument(path) : SpawnDesktopOpener(path);
}

bool ShellOpen(std::u16string_view path, std::u16string_view parameters) {
    const std::string p = Utf16ToUtf8(path);
    if (p.empty() || p[0] != '/')
        return false;
    struct stat st {};
    // Folders usually carry the execute bit too, so the regular-file test is what sends them to
    // OpenDocument.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) {
        std::vector<std::string> args;
        std::string current;
        for (char c : Utf16ToUtf8(parameters)) {
            if (c == ' ') {
                // Runs of spaces yield no empty arguments: "-a  b" gives "-a" and "b". Quotes have
                // no special meaning here.
                if (!current.empty())
                    args.push_back(current);
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        // The last word has no space after it to push it.
        if (!current.empty())
            args.push_back(current);
        return StartProgram(p, args);
    }
    return OpenDocument(p);
}

bool SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::string& workingFolder) {
    if (path.empty() || path[0] != '/')
        return false;
    return Spawn(path, args, workingFolder);
}

bool SpawnDesktopOpener(const std::string& path) {
    if (path.empty())
        return false;
    // A name that begins with "-" must not be read as an option of the opener.
    return Spawn("/usr/bin/xdg-open", {path[0] == '-' ? "./" + path : path});
}

}  // namespace ui
