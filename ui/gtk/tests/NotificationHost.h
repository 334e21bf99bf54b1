// A notification host for tests: a StatusNotifierWatcher that records registered items and
// clicks them, on a thread and bus connection of its own (as a panel is another process). Its
// calls wait for the item's answer while keeping the user-interface thread's loop running.
#pragma once

#include <gio/gio.h>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ui/gtk/GtkRuntime.h"

namespace ui::gtk::test {

// Limit in milliseconds for OnHost's wait, above the 5000 that one bus call made here may take.
inline constexpr int kHostWaitMs = 20000;

class NotificationHost {
public:
    // Run builds the context and connection on the new thread, so construction waits for m_ready;
    // from then on m_context is set and ok() is final. The wait also ends when no connection could
    // be made, with ok() false.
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

    // The service string of the latest registration, empty before the first. It is a copy, since
    // the host's thread may replace the original.
    std::string Registered() {
        std::lock_guard lock(m_mutex);
        return m_registered;
    }
    // How many registrations the host has taken.
    int Registrations() {
        std::lock_guard lock(m_mutex);
        return m_registrations;
    }

    // Runs `call` on the host's thread with its connection; returns once it has run.
    void OnHost(std::function<void(GDBusConnection*)> call) {
        std::unique_lock lock(m_mutex);
        bool done = false;
        // `call` runs before the lock is taken, so it may use methods that lock m_mutex, but not
        // OnHost: a nested call would wait for a queue this thread can't reach until `call`
        // returns.
        m_calls.push_back([&, call](GDBusConnection* c) {
            call(c);
            std::lock_guard inner(m_mutex);
            done = true;
            m_cv.notify_all();
        });
        g_main_context_wakeup(m_context);
        // The item answers on the user-interface thread: keep it running meanwhile.
        lock.unlock();
        // The lock has to be released by now: the host's thread needs it to fetch the call, and
        // the condition below takes the same non-recursive mutex.
        IterateUntil(
            [&] {
                std::lock_guard inner(m_mutex);
                return done;
            },
            kHostWaitMs);
    }

    // Returns a reference the caller must release, or null if the call fails or times out.
    GVariant* ItemProperty(const std::string& name) {
        GVariant* value = nullptr;
        std::string service = Registered();
        OnHost([&](GDBusConnection* c) {
            GVariant* reply = g_dbus_connection_call_sync(
                c, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                // "v" hands out a new reference, so the value outlives the reply.
                g_variant_get(reply, "(v)", &value);
                g_variant_unref(reply);
            }
        });
        return value;
    }

    bool CallItem(const char* method, int x = 10, int y = 20) {
        GVariant* reply = Call("/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                               g_variant_new("(ii)", x, y));
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }

    // Any method of the registered item's connection; the reply (null on error) is the caller's.
    GVariant* Call(const std::string& path, const char* interface, const char* method,
                   GVariant* params) {
        GVariant* reply = nullptr;
        std::string service = Registered();
        OnHost([&](GDBusConnection* c) {
            // A floating `params` is consumed by the call, so callers pass a fresh g_variant_new
            // and don't release it. With no reply type given, any signature is accepted.
            reply = g_dbus_connection_call_sync(c, service.c_str(), path.c_str(), interface, method,
                                                params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, nullptr);
        });
        return reply;
    }

private:
    void Run() {
        m_context = g_main_context_new();
        // GDBus delivers method calls to the context that is thread-default when the object is
        // registered, so this must come first; the handler then runs inside the loop below.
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
        // One static table serves every host; the handler finds its own through `data`, the `this`
        // given at registration.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<NotificationHost*>(data);
                const char* service = nullptr;
                // "&s" borrows the string from params, so it is copied into m_registered before
                // the invocation is completed.
                g_variant_get(params, "(&s)", &service);
                {
                    std::lock_guard lock(self->m_mutex);
                    self->m_registered = service;
                    ++self->m_registrations;
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        if (bus) {
            // The object is exported before the name is requested, so an item that sees the name
            // finds something to call.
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
            // A failed request leaves `answer` at 0 and ok() false. This is set before m_ready is
            // published under the mutex, which lets ok() read it without locking.
            m_owned = answer == 1;
        }
        {
            std::lock_guard lock(m_mutex);
            m_ready = true;
            m_cv.notify_all();
        }
        while (!m_stop) {
            // Sleeps until there is work or a wakeup, which OnHost sends after queuing a call. A
            // wakeup sent before the sleep begins isn't lost.
            g_main_context_iteration(m_context, TRUE);
            std::deque<std::function<void(GDBusConnection*)>> calls;
            {
                std::lock_guard lock(m_mutex);
                // Swapping the queue out lets the calls run unlocked, as each locks m_mutex to
                // report that it is done. One queued meanwhile waits for the next round.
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
    int m_registrations = 0;                                    // guarded by m_mutex
    std::deque<std::function<void(GDBusConnection*)>> m_calls;  // guarded by m_mutex
    bool m_owned = false;
};

}  // namespace ui::gtk::test
