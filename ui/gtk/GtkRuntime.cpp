/*
 * Starts GTK once and pumps the default GLib context for callers that must wait. The wait depth
 * and the held queue link the functions: while a BlockingWait runs, DeliverFromDesktop queues
 * events, and the outermost wait hands the queue to PostToUiThread when it ends. Neither variable
 * is locked, so only the posting function may be called from other threads.
 */
#include "ui/gtk/GtkRuntime.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace ui::gtk {

bool StartGtk() {
    static const bool started = [] {
        // The web process sandbox cannot be set up for root; everyone else keeps it.
        if (geteuid() == 0)
            setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
        // The final 0 keeps a value already in the environment.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return started;
}

namespace {
int g_waitDepth = 0;
std::vector<std::function<void()>> g_held;
}  // namespace

void DeliverFromDesktop(std::function<void()> event) {
    if (g_waitDepth > 0)
        g_held.push_back(std::move(event));
    else
        event();
}

bool IterateUntil(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A periodic source guarantees the blocking iteration wakes up to look at the clock.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    // The condition is tested before the clock, so a timeout of 0 still returns true if it already
    // holds.
    while (!(ok = done()) && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return ok;
}

bool BlockingWait(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A periodic source guarantees the blocking iteration wakes up to look at the clock.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    ++g_waitDepth;
    while (!(ok = done()) && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    --g_waitDepth;
    g_source_remove(tick);
    // An inner wait leaves the queue alone; with depth 2, only the drop from 1 to 0 releases it.
    if (g_waitDepth == 0 && !g_held.empty()) {
        // Replay goes through DeliverFromDesktop again, so a batch that runs inside a later wait
        // is held once more.
        PostToUiThread([held = std::move(g_held)] {
            for (const auto& event : held)
                DeliverFromDesktop(event);
        });
        g_held.clear();
    }
    return ok;
}

void PostToUiThread(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace ui::gtk
