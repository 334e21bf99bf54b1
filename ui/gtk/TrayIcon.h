// The notification-area icon: a StatusNotifierItem on the session bus when a
// StatusNotifierWatcher is there (left click = Activate, right click = ContextMenu), otherwise an
// XEmbed icon (GtkStatusIcon) for the system tray of older desktops. Both report clicks as the
// mouse messages of the classic tray callback. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/core/Backend.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GVariant GVariant;

namespace ui::gtk {

class TrayIcon {
public:
    enum class Kind { None, StatusNotifier, XEmbed };
    // Receives WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP, ...
    using Clicks = std::function<void(UINT mouseMessage)>;

    explicit TrayIcon(Clicks clicks);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Puts the icon in the notification area; false when neither kind can be shown.
    bool Show(const Image& icon, const std::u16string& tip);
    void Update(const Image& icon, const std::u16string& tip);

    Kind kind() const { return m_kind; }
    // The bus name of the StatusNotifierItem ("org.kde.StatusNotifierItem-<pid>-<n>").
    const std::string& busName() const { return m_busName; }
    // Whether an XEmbed tray host has embedded the fallback icon.
    bool IsEmbedded() const;

private:
    struct Bus;
    friend struct Bus;

    bool ShowStatusNotifier();
    bool ShowXEmbed();
    void Deliver(std::initializer_list<UINT> messages);
    GVariant* Property(const char* name) const;

    Clicks m_clicks;
    Kind m_kind = Kind::None;
    Image m_icon;
    std::string m_tip;
    GDBusConnection* m_bus = nullptr;
    unsigned m_objectId = 0;
    std::string m_busName;
    GtkStatusIcon* m_statusIcon = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The tray picture for an icon resource: the program's mark drawn at 22 x 22.
Image TrayImage(int iconResource);

}  // namespace ui::gtk
