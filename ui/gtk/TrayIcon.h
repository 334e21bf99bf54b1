// The notification-area icon: a StatusNotifierItem on the session bus while a
// StatusNotifierWatcher is there (left click = Activate, right click = ContextMenu, and the
// owner's menu exported as a dbusmenu for hosts that draw it themselves), otherwise an XEmbed
// icon (GtkStatusIcon) for the system tray of older desktops. It follows the watcher: it
// registers when one appears, again when it restarts, and moves to the XEmbed tray while there
// is none. Clicks come as the mouse messages of the classic tray callback with the screen point
// the host or the button event gave. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Backend.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GVariant GVariant;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace ui::gtk {

// The tray's picture drawn at a size in pixels (square): each host asks for the size it shows.
using TrayPicture = std::function<Image(int size)>;

class TrayIcon {
public:
    enum class Kind { None, StatusNotifier, XEmbed };
    // Receives WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP, ...
    // with the click's screen point; (0, 0) when the host gave none.
    using Clicks = std::function<void(UINT mouseMessage, CPoint screenPt)>;
    // Receives the command of an item chosen in the host-drawn menu.
    using Commands = std::function<void(UINT command)>;

    TrayIcon(Clicks clicks, Commands commands);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Puts the icon in the notification area; false when neither kind can be shown. The
    // picture is drawn at the sizes hosts show: a StatusNotifier host picks from a set of
    // sizes, the XEmbed tray gets the size its icon place has, in the screen's pixels.
    bool Show(const TrayPicture& picture, const std::u16string& tip);
    void Update(const TrayPicture& picture, const std::u16string& tip);
    // The menu hosts draw from the item's dbusmenu; an unchanged menu sends nothing.
    void SetMenu(const std::vector<MenuItem>& items);

    Kind kind() const { return m_kind; }
    // The bus name of the StatusNotifierItem ("org.kde.StatusNotifierItem-<pid>-<n>").
    const std::string& busName() const { return m_busName; }
    // Whether an XEmbed tray host has embedded the fallback icon.
    bool IsEmbedded() const;
    // Where the embedded XEmbed icon is on screen; false when it is not embedded.
    bool XEmbedArea(CRect& out) const;

private:
    struct Bus;
    friend struct Bus;

    bool ExportItem();
    void RegisterWithWatcher(const std::string& watcherOwner);
    void WatcherGone();
    bool ShowXEmbed();
    void HideXEmbed();
    // Draws the XEmbed icon's picture for its place of `size` logical pixels; false when it
    // cannot (not placed yet, or no image to draw into).
    bool DrawXEmbedPicture(int size);
    void BuildMenu();
    void Deliver(std::initializer_list<UINT> messages, CPoint screenPt);
    void DeliverCommand(UINT command);
    GVariant* Property(const char* name) const;

    Clicks m_clicks;
    Commands m_commands;
    Kind m_kind = Kind::None;
    TrayPicture m_picture;
    int m_xembedSize = 0;
    std::string m_tip;
    std::vector<MenuItem> m_menu;
    GDBusConnection* m_bus = nullptr;
    unsigned m_objectId = 0;
    unsigned m_watch = 0;
    std::string m_busName;
    std::string m_watcherOwner;  // the unique name of the watcher we registered with
    DbusmenuServer* m_menuServer = nullptr;
    DbusmenuMenuitem* m_menuRoot = nullptr;
    std::vector<DbusmenuMenuitem*> m_menuItems;  // owned by m_menuRoot, in m_menu's order
    GtkStatusIcon* m_statusIcon = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The program's mark drawn at `size` x `size`: the tray picture and the windows' icon.
Image ProgramMark(int size);
// Gives every top-level window made afterwards the program's icon (_NET_WM_ICON), so task bars
// and switchers show it: the "zelvo" desktop icons a package installed, else the mark.
void UseProgramMarkForWindows();
// The tray picture for an icon resource: the program's mark, at any size.
TrayPicture TrayImage(int iconResource);
// The sizes a StatusNotifier host is offered (IconPixmap): the usual panel sizes and their
// doubles for dense screens.
inline constexpr int kTrayPixmapSizes[] = {16, 22, 24, 32, 44, 48, 64};

}  // namespace ui::gtk
