// The tray icon against a notification host on a private session bus, and against an XEmbed
// tray on a private X server.
#include "ui/gtk/TrayIcon.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/tests/XSession.h"

namespace ui::gtk {
namespace {

constexpr int kWaitMs = 20000;

// The desktop's side: a StatusNotifierWatcher and the host that clicks items, on a thread and
// connection of its own (as a panel is another process).
class NotificationHost {
public:
    NotificationHost() {
        m_thread = std::thread([this] { Run(); });
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_ready; });
    }
    ~NotificationHost() {
        m_stop = true;
        if (m_context)
            g_main_context_wakeup(m_context);
        m_thread.join();
    }
    bool ok() const { return m_owned; }

    std::string Registered() {
        std::lock_guard lock(m_mutex);
        return m_registered;
    }

    // Runs `call` on the host's thread with its connection; returns once it has run.
    void OnHost(std::function<void(GDBusConnection*)> call) {
        std::unique_lock lock(m_mutex);
        bool done = false;
        m_calls.push_back([&, call](GDBusConnection* c) {
            call(c);
            std::lock_guard inner(m_mutex);
            done = true;
            m_cv.notify_all();
        });
        g_main_context_wakeup(m_context);
        // The item answers on the user-interface thread: keep it running meanwhile.
        lock.unlock();
        IterateUntil(
            [&] {
                std::lock_guard inner(m_mutex);
                return done;
            },
            kWaitMs);
    }

    GVariant* ItemProperty(const std::string& name) {
        GVariant* value = nullptr;
        std::string service = Registered();
        OnHost([&](GDBusConnection* c) {
            GVariant* reply = g_dbus_connection_call_sync(
                c, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                g_variant_get(reply, "(v)", &value);
                g_variant_unref(reply);
            }
        });
        return value;
    }

    bool CallItem(const char* method) {
        bool ok = false;
        std::string service = Registered();
        OnHost([&](GDBusConnection* c) {
            GVariant* reply = g_dbus_connection_call_sync(
                c, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                g_variant_new("(ii)", 10, 20), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            ok = reply != nullptr;
            if (reply)
                g_variant_unref(reply);
        });
        return ok;
    }

private:
    void Run() {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static const char xml[] =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<NotificationHost*>(data);
                const char* service = nullptr;
                g_variant_get(params, "(&s)", &service);
                {
                    std::lock_guard lock(self->m_mutex);
                    self->m_registered = service;
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        if (bus) {
            g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            m_owned = answer == 1;
        }
        {
            std::lock_guard lock(m_mutex);
            m_ready = true;
            m_cv.notify_all();
        }
        while (!m_stop) {
            g_main_context_iteration(m_context, TRUE);
            std::deque<std::function<void(GDBusConnection*)>> calls;
            {
                std::lock_guard lock(m_mutex);
                calls.swap(m_calls);
            }
            for (auto& call : calls)
                call(bus);
        }
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    std::thread m_thread;
    GMainContext* m_context = nullptr;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ready = false;                                       // guarded by m_mutex
    std::string m_registered;                                   // guarded by m_mutex
    std::deque<std::function<void(GDBusConnection*)>> m_calls;  // guarded by m_mutex
    bool m_owned = false;
};

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XSession::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_x.Start());
        ASSERT_TRUE(m_x.StartSessionBus());
        ASSERT_TRUE(StartGtk());
    }
    test::XSession m_x;
    std::vector<UINT> m_clicks;
};

TEST_F(TrayIconTest, StatusNotifierItemRegistersAndReportsClicks) {
    NotificationHost host;
    ASSERT_TRUE(host.ok());
    TrayIcon icon([this](UINT m) { m_clicks.push_back(m); });
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::StatusNotifier);
    ASSERT_TRUE(IterateUntil([&] { return !host.Registered().empty(); }, kWaitMs));
    EXPECT_EQ(host.Registered(), icon.busName());
    EXPECT_EQ(
        icon.busName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0),
        0u);

    ASSERT_TRUE(host.CallItem("Activate"));
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_clicks, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    m_clicks.clear();
    ASSERT_TRUE(host.CallItem("ContextMenu"));
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_clicks, (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
}

TEST_F(TrayIconTest, StatusNotifierItemShowsTitleTipAndPicture) {
    NotificationHost host;
    ASSERT_TRUE(host.ok());
    TrayIcon icon([](UINT) {});
    Image picture = TrayImage(136);
    ASSERT_TRUE(icon.Show(picture, u"Pinvo"));
    ASSERT_TRUE(IterateUntil([&] { return !host.Registered().empty(); }, kWaitMs));

    GVariant* title = host.ItemProperty("Title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(g_variant_get_string(title, nullptr), "Pinvo");
    g_variant_unref(title);

    GVariant* pixmaps = host.ItemProperty("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 22);
    EXPECT_EQ(h, 22);
    gsize n = 0;
    const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, 22u * 22u * 4u);
    // Network byte order ARGB: the centre pixel of the picture, byte by byte.
    uint32_t centre = picture.At(11, 11);
    const guchar* p = data + (11 * 22 + 11) * 4;
    EXPECT_EQ((uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], centre);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    icon.Update(picture, u"Pinvo 2");
    GVariant* tip = host.ItemProperty("ToolTip");
    ASSERT_NE(tip, nullptr);
    const char* text = nullptr;
    g_variant_get_child(tip, 2, "&s", &text);
    EXPECT_STREQ(text, "Pinvo 2");
    g_variant_unref(tip);
}

TEST_F(TrayIconTest, WithoutAWatcherTheIconGoesToTheXEmbedTray) {
    // trayer: a system tray (XEmbed) host on the private display.
    ASSERT_TRUE(m_x.StartWindowManager());
    ASSERT_TRUE(m_x.StartHelper({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "100", "--height", "24"}));
    TrayIcon icon([this](UINT m) { m_clicks.push_back(m); });
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::XEmbed);
    EXPECT_TRUE(icon.busName().empty());
    // The tray may start after the icon: the icon embeds once it appears.
    EXPECT_TRUE(IterateUntil([&] { return icon.IsEmbedded(); }, kWaitMs));
}

}  // namespace
}  // namespace ui::gtk
