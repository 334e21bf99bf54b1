/*
 * Puts the program's icon in the desktop's tray, either as a StatusNotifierItem object on the
 * session bus or, when no watcher takes it, as a GtkStatusIcon in the XEmbed tray. Show picks the
 * first form, and a watch on the watcher's bus name switches between the two as panels come and
 * go. Host calls and GTK signals enter through the static callbacks of Bus, which turn them into
 * mouse messages or menu commands posted to the UI thread. The picture, tip and menu are kept as
 * members, so whichever form is current can be filled from them at any time. The rest converts
 * pixels between straight and premultiplied alpha and sets the default window icons.
 */
#include "ui/gtk/TrayIcon.h"

#include <cairo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "base/text/Utf.h"
#include "ui/core/ProgramMark.h"
#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/StatusIconImage.h"

namespace ui::gtk {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kMenuPath[] = "/MenuBar";
// Upper limit for each bus call made here. The synchronous ones block the calling thread for as
// long as this, so a bus that does not answer costs a pause, not a hang.
constexpr int kBusCallMs = 3000;

// GDBus checks incoming calls and property reads against this description before it uses the
// callbacks. A property added here also needs a branch in TrayIcon::Property, and a method one in
// Bus::MethodCall.
constexpr char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// Parsed once and kept for the life of the process, since every registered object refers to its
// interface.
GDBusNodeInfo* ItemInfo() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return info;
}

// a(iiay): the picture at each size, ARGB32 in network byte order; none without a picture.
GVariant* PixmapVariant(const TrayPicture& picture) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (const int size : kTrayPixmapSizes) {
        const Image icon = picture ? picture(size) : Image{};
        if (icon.Empty())
            continue;
        std::vector<guchar> bytes;
        bytes.reserve(icon.pixels.size() * 4);
        // Shifting the bytes out by hand gives the same order on any machine: the pixel 0x80FF0000
        // is sent as 80 FF 00 00.
        for (uint32_t p : icon.pixels) {
            bytes.push_back(static_cast<guchar>(p >> 24));
            bytes.push_back(static_cast<guchar>(p >> 16));
            bytes.push_back(static_cast<guchar>(p >> 8));
            bytes.push_back(static_cast<guchar>(p));
        }
        // The variant copies the bytes, so the vector may go at the end of the round. Its
        // reference is floating and is taken over by the "@ay" below.
        GVariant* data =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height, data);
    }
    return g_variant_builder_end(&pixmaps);
}

// The desktop icons a package installs (hicolor/<n>x<n>/apps/zelvo.png under the first data
// folder that has any), read as files: asking the icon theme for them would load and index the
// whole theme, and the toolkit's own icons, for this one name. Null when there are none.
GList* InstalledIcons() {
    // The user's own folder comes before the system ones, so an icon installed there wins. Sizes
    // from different folders are never mixed.
    std::vector<std::string> folders{g_get_user_data_dir()};
    for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
        folders.emplace_back(*dir);
    for (const std::string& folder : folders) {
        const std::string hicolor = folder + "/icons/hicolor";
        GDir* sizes = g_dir_open(hicolor.c_str(), 0, nullptr);
        if (!sizes)
            continue;
        GList* list = nullptr;
        while (const char* size = g_dir_read_name(sizes)) {
            const std::string file = hicolor + "/" + size + "/apps/zelvo.png";
            // A size folder without the file gives null here and is skipped. The list owns one
            // reference to each picture, which the caller must release along with the list.
            if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr))
                list = g_list_append(list, icon);
        }
        g_dir_close(sizes);
        if (list)
            return list;
    }
    return nullptr;
}

// The picture as a GdkPixbuf with straight alpha, owned by the caller; null for an empty picture.
// GdkPixbuf wants the bytes as R, G, B, A, so 0x80FF0000 is stored as FF 00 00 80.
GdkPixbuf* PixbufOf(const Image& icon) {
    if (icon.Empty())
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
    guchar* data = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so each one is found by the stride and not by width * 4.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            uint32_t p = icon.At(x, y);
            guchar* d = data + y * stride + x * 4;
            d[0] = static_cast<guchar>(p >> 16);
            d[1] = static_cast<guchar>(p >> 8);
            d[2] = static_cast<guchar>(p);
            d[3] = static_cast<guchar>(p >> 24);
        }
    return pixbuf;
}

// The picture as a surface of `scale` pixels per logical pixel (premultiplied, as cairo keeps
// it); null for an empty picture. The caller owns it.
cairo_surface_t* SurfaceOf(const Image& icon, int scale) {
    if (icon.Empty())
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon.width, icon.height);
    // Cairo requires a flush before its pixels are touched directly, and mark_dirty afterwards so
    // that it notices the change.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const uint32_t p = icon.At(x, y), a = p >> 24;
            // Scales a colour by the alpha. 0x80FF0000 has alpha 128, so its red becomes 255 * 128
            // / 255 = 128 and the stored pixel is 0x80800000. ProgramMark does the reverse.
            auto pre = [a](uint32_t c) { return (c & 0xFF) * a / 255; };
            reinterpret_cast<uint32_t*>(data + y * stride)[x] =
                (a << 24) | (pre(p >> 16) << 16) | (pre(p >> 8) << 8) | pre(p);
        }
    cairo_surface_mark_dirty(s);
    // With a scale of 2, a picture 44 pixels wide takes up 22 logical pixels, and each of its
    // pixels lands on one of the screen's.
    cairo_surface_set_device_scale(s, scale, scale);
    return s;
}

// Numbers the bus names of this process's items. It also grows when a name request fails, so a
// number is not used twice.
int g_itemCount = 0;

// The key under which a menu item's GObject carries its command id, set in BuildMenu and read in
// Bus::MenuActivated.
constexpr char kCommandKey[] = "zelvo-command";

// dbusmenu labels take "_" as the mnemonic mark; the classic texts have none.
std::string MenuLabel(const std::u16string& text) {
    std::string label;
    // "a_b" becomes "a__b", which shows as one underscore. Going byte by byte is sound in UTF-8,
    // where no part of a multi-byte character equals "_".
    for (char c : Utf16ToUtf8(text)) {
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}

// Writes the properties of one item, both for a new one and for one already shown. It never takes
// away a separator type or a toggle type, so an existing item may only be reused when SameShape
// says those are unchanged.
void ApplyMenuItem(DbusmenuMenuitem* mi, const MenuItem& item) {
    if (item.separator) {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        return;
    }
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, MenuLabel(item.text).c_str());
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, !item.disabled);
    if (item.checkable) {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           item.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                        : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
}

// Whether `a` and `b` have the same items in the same places, so only properties differ.
bool SameShape(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
    if (a.size() != b.size())
        return false;
    // The id counts as shape because BuildMenu attaches it to the item once. Text, checked and
    // disabled are left out, as ApplyMenuItem can rewrite them in place.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].separator != b[i].separator || a[i].id != b[i].id ||
            a[i].checkable != b[i].checkable)
            return false;
    return true;
}

}  // namespace

// The C callbacks given to GDBus, GTK and dbusmenu. As a nested struct they reach the private
// members of the TrayIcon that is passed as their data.
struct TrayIcon::Bus {
    static void MethodCall(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer data) {
        auto* self = static_cast<TrayIcon*>(data);
        gint32 x = 0, y = 0;
        // Scroll carries (is) instead, so its arguments are not read; it is answered like the
        // others and matches none of the names below.
        if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)")))
            g_variant_get(params, "(ii)", &x, &y);
        // Answer first: the click's handling may run a menu's loop for a long time.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        std::string name = method;
        // The host reports a whole click, not its halves, so each call is delivered as a press
        // followed by a release at the same point.
        const CPoint at(x, y);
        if (name == "Activate")
            self->Deliver({WM_LBUTTONDOWN, WM_LBUTTONUP}, at);
        else if (name == "ContextMenu")
            self->Deliver({WM_RBUTTONDOWN, WM_RBUTTONUP}, at);
        else if (name == "SecondaryActivate")
            self->Deliver({WM_MBUTTONDOWN, WM_MBUTTONUP}, at);
    }

    static GVariant* GetProperty(GDBusConnection*, const char*, const char*, const char*,
                                 const char* property, GError**, gpointer data) {
        return static_cast<TrayIcon*>(data)->Property(property);
    }

    // What an unfinished registration needs. The reply can come after the icon is destroyed, so
    // `self` may be used only while `alive` has not expired.
    struct Pending {
        TrayIcon* self;
        std::weak_ptr<bool> alive;
    };

    // The watcher's answer to RegisterWithWatcher. It runs for a destroyed icon too, because the
    // reply, the error and the Pending still have to be freed.
    static void Registered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply)
            g_variant_unref(reply);
        // When the icon has already fallen back to XEmbed, a late failure has nothing left to
        // undo, hence the test of the kind.
        TrayIcon* self = pending->alive.expired() ? nullptr : pending->self;
        if (error && self && self->m_kind == Kind::StatusNotifier) {
            // The watcher went or refused the item: the XEmbed tray until the next watcher.
            self->WatcherGone();
        }
        if (error)
            g_error_free(error);
        delete pending;
    }

    static void WatcherAppeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
        auto* self = static_cast<TrayIcon*>(data);
        // The first report names the watcher Show registered with; a new owner is a restart.
        if (owner && self->m_watcherOwner != owner)
            self->RegisterWithWatcher(owner);
    }

    // Also reported when the watch starts and there is no watcher; WatcherGone then changes
    // nothing that is shown.
    static void WatcherVanished(GDBusConnection*, const char*, gpointer data) {
        static_cast<TrayIcon*>(data)->WatcherGone();
    }

    static void MenuActivated(DbusmenuMenuitem* mi, guint, gpointer data) {
        auto* self = static_cast<TrayIcon*>(data);
        self->DeliverCommand(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(mi), kCommandKey)));
    }

    static gboolean SizeChanged(GtkStatusIcon*, gint size, gpointer data) {
        // Drawn for the size, GTK is not to scale one; else GTK scales the first picture.
        return static_cast<TrayIcon*>(data)->DrawXEmbedPicture(size);
    }

    // Clicks on the XEmbed icon. Unlike a bus host, GTK reports press, release and double-click
    // separately, so each event becomes at most one message. Buttons other than left and right
    // give 0 and are dropped.
    static gboolean Button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<TrayIcon*>(data);
        UINT message = 0;
        if (event->type == GDK_BUTTON_PRESS)
            message = event->button == 1 ? WM_LBUTTONDOWN : event->button == 3 ? WM_RBUTTONDOWN : 0;
        else if (event->type == GDK_2BUTTON_PRESS)
            message = event->button == 1 ? WM_LBUTTONDBLCLK : 0;
        else if (event->type == GDK_BUTTON_RELEASE)
            message = event->button == 1 ? WM_LBUTTONUP : event->button == 3 ? WM_RBUTTONUP : 0;
        if (message)
            self->Deliver({message},
                          CPoint(static_cast<int>(event->x_root), static_cast<int>(event->y_root)));
        // Stops GTK from handling the event further, for the dropped buttons as well.
        return TRUE;
    }
};

TrayIcon::TrayIcon(Clicks clicks, Commands commands)
    : m_clicks(std::move(clicks)), m_commands(std::move(commands)) {}

// Undoes the set-up while the connection is still held: callbacks are cut off first, then the
// menu, the exported object and its bus name go, and the connection is released last.
TrayIcon::~TrayIcon() {
    // Comes first so that posted clicks, commands and registration replies still on their way find
    // the icon gone.
    m_alive.reset();
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    // These pointers are borrowed from the root, so the handlers must be disconnected before the
    // root is released. Anything else still holding an item could otherwise call into a destroyed
    // icon.
    for (DbusmenuMenuitem* mi : m_menuItems)
        g_signal_handlers_disconnect_by_data(mi, this);
    if (m_menuServer)
        g_object_unref(m_menuServer);
    if (m_menuRoot)
        g_object_unref(m_menuRoot);
    if (m_bus) {
        if (m_objectId)
            g_dbus_connection_unregister_object(m_bus, m_objectId);
        if (!m_busName.empty()) {
            GVariant* reply = g_dbus_connection_call_sync(
                m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", m_busName.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
        }
        g_object_unref(m_bus);
    }
    HideXEmbed();
}

// Posts the messages in order to the click handler, each as a delivery of its own.
void TrayIcon::Deliver(std::initializer_list<UINT> messages, CPoint screenPt) {
    std::weak_ptr<bool> alive = m_alive;
    // The array behind an initializer_list ends with the caller's expression, long before the
    // posted work runs, so it is copied.
    std::vector<UINT> list(messages);
    // After the current handler returns: the model may open a menu or remove this icon.
    PostToUiThread([this, alive, list, screenPt] {
        for (UINT m : list) {
            // Tested before each message, because handling the press may already have destroyed
            // the icon by the time the release is due. The test inside covers the moment of the
            // delivery itself.
            if (alive.expired())
                return;
            DeliverFromDesktop([this, alive, m, screenPt] {
                if (!alive.expired())
                    m_clicks(m, screenPt);
            });
        }
    });
}

// A menu choice takes the same posted path as a click, with the same check that the icon still
// exists.
void TrayIcon::DeliverCommand(UINT command) {
    std::weak_ptr<bool> alive = m_alive;
    PostToUiThread([this, alive, command] {
        DeliverFromDesktop([this, alive, command] {
            if (!alive.expired())
                m_commands(command);
        });
    });
}

// Shows the icon, or only refreshes it when it already has a form. The picture and tip are stored
// first because both forms are filled from the members.
bool TrayIcon::Show(const TrayPicture& picture, const std::u16string& tip) {
    m_picture = picture;
    m_tip = Utf16ToUtf8(tip);
    if (m_kind != Kind::None) {
        Update(picture, tip);
        return true;
    }
    if (!m_bus) {
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A session bus that goes away takes the icon, not the program: the window stays
        // reachable through a second start.
        if (m_bus)
            g_dbus_connection_set_exit_on_close(m_bus, FALSE);
    }
    if (m_bus) {
        // Asking for the watcher now, and waiting for the answer, lets the first form be the right
        // one. Relying on the watch alone would put up an XEmbed icon and replace it a moment
        // later.
        GVariant* owner = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, nullptr);
        if (owner) {
            const char* unique = nullptr;
            // "&s" borrows the string from `owner`, which is therefore released only after the
            // registration has copied it.
            g_variant_get(owner, "(&s)", &unique);
            RegisterWithWatcher(unique);
            g_variant_unref(owner);
        }
        // Panels start after the client (autostart has no order) and restart: follow them.
        m_watch = g_bus_watch_name_on_connection(m_bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 Bus::WatcherAppeared, Bus::WatcherVanished, this,
                                                 nullptr);
    }
    // Reached without a StatusNotifier item when there is no session bus, no watcher, or the
    // export failed.
    return m_kind == Kind::StatusNotifier || ShowXEmbed();
}

// Puts the item and its menu on the bus, once; later calls find m_objectId set and return. On
// failure nothing stays registered, so the next watcher can cause a fresh try.
bool TrayIcon::ExportItem() {
    if (m_objectId)
        return true;
    if (!m_bus)
        return false;
    static const GDBusInterfaceVTable vtable = {Bus::MethodCall, Bus::GetProperty, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name also finds
    // the object behind it.
    m_objectId = g_dbus_connection_register_object(m_bus, kItemPath, ItemInfo()->interfaces[0],
                                                   &vtable, this, nullptr, nullptr);
    if (!m_objectId)
        return false;
    // For process 1234 the first name is org.kde.StatusNotifierItem-1234-1.
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                       std::to_string(++g_itemCount);
    GVariant* request = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, nullptr);
    guint answer = 0;
    if (request) {
        g_variant_get(request, "(u)", &answer);
        g_variant_unref(request);
    }
    // A request that failed or timed out leaves `answer` at 0 and is treated like a refusal.
    if (answer != 1 /* primary owner */) {
        g_dbus_connection_unregister_object(m_bus, m_objectId);
        m_objectId = 0;
        return false;
    }
    m_busName = name;
    // The menu is filled from m_menu before the watcher hears of the item, so a SetMenu made
    // before the export is not lost.
    m_menuServer = dbusmenu_server_new(kMenuPath);
    m_menuRoot = dbusmenu_menuitem_new();
    BuildMenu();
    dbusmenu_server_set_root(m_menuServer, m_menuRoot);
    return true;
}

// Makes the bus item the current form and announces it without waiting. If the watcher refuses,
// Bus::Registered brings the XEmbed icon back.
void TrayIcon::RegisterWithWatcher(const std::string& watcherOwner) {
    if (!ExportItem())
        return;
    // Taken down only once the export has succeeded, so a failed export leaves the old icon in
    // place and a successful one never leaves two.
    HideXEmbed();
    m_kind = Kind::StatusNotifier;
    // Remembered so that the watch's first report of the same owner does not register a second
    // time.
    m_watcherOwner = watcherOwner;
    g_dbus_connection_call(m_bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", m_busName.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, Bus::Registered,
                           new Bus::Pending{this, m_alive});
}

// Falls back to the XEmbed tray when the watcher vanished or the registration failed.
void TrayIcon::WatcherGone() {
    // With no owner remembered, the next WatcherAppeared registers again whichever owner it names.
    m_watcherOwner.clear();
    // The item stays on the bus, so the next watcher only needs the registration.
    if (m_kind == Kind::StatusNotifier)
        ShowXEmbed();
}

// Creates the XEmbed icon from the stored tip and picture and makes it the current form; does
// nothing when there is one.
bool TrayIcon::ShowXEmbed() {
    if (m_statusIcon)
        return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    m_statusIcon = gtk_status_icon_new();
    gtk_status_icon_set_tooltip_text(m_statusIcon, m_tip.c_str());
    gtk_status_icon_set_title(m_statusIcon, m_tip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    // The tray tells the icon's size once it has placed it, and again when that changes.
    m_xembedSize = 0;
    // Gives the icon a picture before it becomes visible. Size 0 means not yet placed and selects
    // the 22 pixel picture.
    DrawXEmbedPicture(0);
    g_signal_connect(m_statusIcon, "size-changed", G_CALLBACK(Bus::SizeChanged), this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(m_statusIcon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(m_statusIcon, "button-press-event", G_CALLBACK(Bus::Button), this);
    g_signal_connect(m_statusIcon, "button-release-event", G_CALLBACK(Bus::Button), this);
    m_kind = Kind::XEmbed;
    return true;
}

// Removes the XEmbed icon, if there is one. m_kind is left alone: RegisterWithWatcher sets the new
// form itself.
void TrayIcon::HideXEmbed() {
    if (!m_statusIcon)
        return;
    // Disconnects first, so that hiding the icon cannot call back into this object.
    g_signal_handlers_disconnect_by_data(m_statusIcon, this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(m_statusIcon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(m_statusIcon);
    m_statusIcon = nullptr;
}

// Stores the menu and brings the exported one in line with it, touching as little as possible:
// nothing when equal, properties when the shape is the same, otherwise a rebuild.
void TrayIcon::SetMenu(const std::vector<MenuItem>& items) {
    if (items == m_menu)
        return;
    const bool sameShape = SameShape(items, m_menu);
    m_menu = items;
    // Not exported yet: ExportItem will build the menu from m_menu.
    if (!m_menuRoot)
        return;
    if (!sameShape || m_menuItems.size() != m_menu.size()) {
        BuildMenu();
        return;
    }
    // Property changes reach the host as one update each; the items keep their ids.
    for (size_t i = 0; i < m_menu.size(); ++i)
        ApplyMenuItem(m_menuItems[i], m_menu[i]);
}

// Replaces all children of the root with new items made from m_menu. The root itself stays, since
// the menu server holds it.
void TrayIcon::BuildMenu() {
    for (DbusmenuMenuitem* mi : m_menuItems)
        g_signal_handlers_disconnect_by_data(mi, this);
    m_menuItems.clear();
    // Taking the children hands over their references, which are then released with the list.
    GList* old = dbusmenu_menuitem_take_children(m_menuRoot);
    g_list_free_full(old, g_object_unref);
    for (const MenuItem& item : m_menu) {
        DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
        ApplyMenuItem(mi, item);
        if (!item.separator) {
            g_object_set_data(G_OBJECT(mi), kCommandKey, GUINT_TO_POINTER(item.id));
            g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(Bus::MenuActivated), this);
        }
        dbusmenu_menuitem_child_append(m_menuRoot, mi);
        // Separators are stored too, so that index i means the same item here and in m_menu, as
        // SetMenu relies on.
        m_menuItems.push_back(mi);
        g_object_unref(mi);  // the root holds it
    }
}

// Stores the new picture and tip and refreshes every form that exists.
void TrayIcon::Update(const TrayPicture& picture, const std::u16string& tip) {
    m_picture = picture;
    m_tip = Utf16ToUtf8(tip);
    // The signals carry no values; the host reads the properties again and gets them from the
    // members set above. They are sent in XEmbed form too, as the exported item stays on the bus.
    if (m_bus && m_objectId) {
        for (const char* signal : {"NewTitle", "NewIcon", "NewToolTip"})
            g_dbus_connection_emit_signal(m_bus, nullptr, kItemPath, kItemInterface, signal,
                                          nullptr, nullptr);
    }
    if (m_statusIcon) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(m_statusIcon, m_tip.c_str());
        gtk_status_icon_set_title(m_statusIcon, m_tip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        DrawXEmbedPicture(m_xembedSize);
    }
}

// Draws the picture for a place of `size` logical pixels. True means it was drawn exactly for that
// size; false leaves GTK to scale whatever picture the icon has.
bool TrayIcon::DrawXEmbedPicture(int size) {
    // Kept even when nothing can be drawn, so that a later Update draws for the right size.
    m_xembedSize = size;
    if (!m_statusIcon || !m_picture)
        return false;
    GtkImage* image = size > 0 ? StatusIconImage(m_statusIcon) : nullptr;
    if (!image) {
        // Until the tray has placed it, the icon asks for the usual place of 22 pixels.
        if (GdkPixbuf* pixbuf = PixbufOf(m_picture(22))) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_from_pixbuf(m_statusIcon, pixbuf);
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(pixbuf);
        }
        return false;
    }
    // The whole place, in the screen's pixels: drawn as the tray shows it, never scaled or cut.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(image));
    // A place of 24 on a screen with scale 2 asks for a picture of 48 pixels, which the surface
    // shows as 24 logical ones.
    cairo_surface_t* surface = SurfaceOf(m_picture(size * scale), scale);
    if (!surface)
        return false;
    gtk_image_set_from_surface(image, surface);
    // The image holds its own reference to the surface, so this one can go.
    cairo_surface_destroy(surface);
    return true;
}

// Whether a tray has really taken the XEmbed icon. False in StatusNotifier form, where there is no
// GtkStatusIcon.
bool TrayIcon::IsEmbedded() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return m_statusIcon && gtk_status_icon_is_embedded(m_statusIcon);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The icon's rectangle on the screen; `out` is written only when the result is true.
bool TrayIcon::XEmbedArea(CRect& out) const {
    if (!IsEmbedded())
        return false;
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool known = gtk_status_icon_get_geometry(m_statusIcon, nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!known)
        return false;
    // Right and bottom lie just outside: x 100 and width 24 give 100 to 124.
    out = CRect(area.x, area.y, area.x + area.width, area.y + area.height);
    return true;
}

// Answers the host's property reads with a new floating variant that GDBus takes over. Its type
// must match the one declared in kItemXml.
GVariant* TrayIcon::Property(const char* name) const {
    std::string p = name;
    if (p == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (p == "Id")
        return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "zelvo");
    if (p == "Title")
        return g_variant_new_string(m_tip.c_str());
    if (p == "Status")
        return g_variant_new_string("Active");
    if (p == "WindowId")
        return g_variant_new_int32(0);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName")
        return g_variant_new_string("");
    if (p == "IconPixmap")
        return PixmapVariant(m_picture);
    // The tip goes in the title field, with an empty list of pictures and no further text.
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", PixmapVariant(nullptr), m_tip.c_str(), "");
    if (p == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (p == "Menu")
        return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

// Sets the icons for windows that have none of their own. GTK keeps its own references to the
// pictures, so both lists are released here.
void UseProgramMarkForWindows() {
    // A packaged install has the desktop's own icon; a staged one draws the mark.
    if (GList* installed = InstalledIcons()) {
        gtk_window_set_default_icon_list(installed);
        g_list_free_full(installed, g_object_unref);
        return;
    }
    GList* list = nullptr;
    for (int size : {16, 32, 48, 64})
        list = g_list_append(list, PixbufOf(ProgramMark(size)));
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

TrayPicture TrayImage(int) {
    // One mark for every icon resource, drawn from its vector form at each size asked.
    return ProgramMark;
}

// Draws the mark at `size` by `size` pixels and returns it with straight alpha, the form
// PixmapVariant, PixbufOf and SurfaceOf expect.
Image ProgramMark(int size) {
    Image image;
    image.width = image.height = size;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    DrawProgramMark(cr, size);
    cairo_destroy(cr);
    // Finishes any pending drawing before the pixels are read directly.
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    image.pixels.resize(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            uint32_t a = p >> 24;
            // Cairo keeps premultiplied colour; the tray wants it straight.
            auto un = [a](uint32_t c) { return a ? std::min<uint32_t>(255, c * 255 / a) : 0; };
            // Alpha 128 with a stored red of 128 gives 128 * 255 / 128 = 255, full red again.
            // Fully transparent pixels become 0, which avoids dividing by zero, and the cap keeps
            // a colour from spilling into its neighbour.
            image.pixels[static_cast<size_t>(y) * size + x] =
                (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) |
                un(p & 0xFF);
        }
    cairo_surface_destroy(s);
    return image;
}

}  // namespace ui::gtk
