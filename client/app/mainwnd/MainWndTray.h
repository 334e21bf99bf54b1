// The main window's tray part: the notification-area icon and its menu, the start-with-Windows
// answer given through the menu, and the menu's commands (show, hide, About, start with Windows,
// log out, quit). The main window holds it, forwards the tray message and the tray commands to
// it, and answers what the tray asks of it through ITrayHost. User-interface thread only.
#pragma once

#include <cstdint>

#include "ui/core/Menu.h"
#include "ui/core/Types.h"

class ClientSettings;
class CAutoRunDlg;
namespace ui {
class CWnd;
}

// What the tray asks of the main window that holds it.
class ITrayHost {
public:
    virtual ~ITrayHost() = default;
    // The window the icon belongs to, hidden into the tray and shown from it.
    virtual ui::CWnd& TrayWindow() = 0;
    // Whether a popup of the page flow is open: a right click then shows the window instead of
    // the menu.
    virtual bool IsPopupOpen() const = 0;
    // Runs `prompt` modally under the mask, the window counting as showing a popup meanwhile.
    virtual void RunUnderMask(CAutoRunDlg& prompt) = 0;
    // The user settings; null before the window's creation step has run.
    virtual ClientSettings* TraySettings() = 0;
    virtual void RunAboutBox() = 0;
    virtual void Logout() = 0;
    // The end of the quit: the main window's modal run ends and the engine stops.
    virtual void EndRun() = 0;
    // The window has gone to the tray (Close button, system close, the hide command).
    virtual void HiddenToTray() {}
    // The window is about to show from the tray (its icon, the menu, a second start).
    virtual void ShowingFromTray() {}
};

class MainWndTray {
public:
    // Builds the menu.
    explicit MainWndTray(ITrayHost& host);
    ~MainWndTray();
    MainWndTray(const MainWndTray&) = delete;
    MainWndTray& operator=(const MainWndTray&) = delete;

    // Adds the icon (an icon already there stays) and hides the window.
    void AddIcon();
    void RemoveIcon();
    // Shows the window, brings it to the front and restores it when minimised.
    void ShowWindow();
    // Minimises the window and hides it with the icon (the Close button, the system close).
    void MinimiseToTray();

    // The tray message (wParam the icon, lParam the mouse message); returns 0.
    ui::LRESULT OnNotify(ui::WPARAM wParam, ui::LPARAM lParam);
    // A tray command (ID_TRAY_*); false for any other command.
    bool OnCommand(ui::UINT id);

    // The menu item's check mark alone, as the window's creation reads the setting.
    void CheckAutoRunItem(bool on);
    // The start-with-Windows setting: the user settings file and the menu's check mark.
    void SetAutoRun(bool on);
    // The menu's start-with-Windows item: the opposite of the setting, taken as the answer.
    void ToggleAutoRunFromMenu();
    // The quit command: the only way the user ends the client.
    void Quit();

    bool IsAboutOpen() const { return m_bAboutOpen != 0; }
    ui::CMenu& Menu() { return m_menu; }

private:
    void BuildMenu();

    ITrayHost& m_host;
    ui::CMenu m_menu;
    std::uint8_t m_bAboutOpen = 0;
    // The start-at-logon item was chosen during this run: that counts as the autorun answer.
    std::uint8_t m_bAutoRunAnswered = 0;
};
