// Process-wide start of GTK on X11 and the main-context helpers the backend builds on: bounded
// waits that keep the GLib main loop running, nested loops, and a wake-up usable from any
// thread. Everything here runs on the user-interface thread (the thread that called StartGtk)
// unless it says otherwise.
#pragma once

#include <functional>

namespace ui::gtk {

// Opens the display once per process; false when there is none. Before GTK starts it sets what
// the web view's helper processes need here: no sandbox when running as root (bubblewrap refuses
// to nest namespaces for root) and no compositing mode (no GPU on a virtual X server).
bool StartGtk();

// Runs the main context until `done` returns true or `timeoutMs` passes; true when done.
bool IterateUntil(const std::function<bool()>& done, int timeoutMs);

// The same for a call that looks synchronous to the window model (a cookie read, the
// interactive move): while it runs, DeliverFromDesktop holds what it is given.
bool BlockingWait(const std::function<bool()>& done, int timeoutMs);

// Delivers an event from the desktop (input, a page's event) to the window model: at once, or,
// during BlockingWait, after it in arrival order.
void DeliverFromDesktop(std::function<void()> event);

// Runs `task` once on the user-interface thread from the main loop, never synchronously, even
// when called on that thread. Safe to call from any thread.
void PostToUiThread(std::function<void()> task);

}  // namespace ui::gtk
