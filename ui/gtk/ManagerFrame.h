// What the window manager has done with a top-level window, asked of the X server.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "ui/core/Types.h"

namespace ui::gtk {

// Whether a manager has put the window into a frame of its own (its parent is not the root).
// Inside a frame the window's place on the screen is the manager's to report, by synthetic
// configure events in root coordinates; the server's own reports then follow the frame, which a
// manager may create at the origin and place only afterwards.
bool InManagerFrame(GtkWidget* window);

// The screen rectangles of the managed windows that other processes show always on top now
// (_NET_WM_STATE_ABOVE in the manager's client list, mapped, not hidden; a window whose
// _NET_WM_PID is this process is left out). Empty off X11 or without a manager's list.
std::vector<CRect> OtherProcessesWindowsAbove();

}  // namespace ui::gtk
