#include "ui/gtk/ManagerFrame.h"

// Last: the X11 headers define macros (None, Status) that other headers use as names.
#include <gdk/gdkx.h>

namespace ui::gtk {

bool InManagerFrame(GtkWidget* window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return false;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), &root, &parent,
                    &children, &count))
        return true;  // gone or unknown: nothing the server said can be taken as its place
    if (children)
        XFree(children);
    return parent != root;
}

}  // namespace ui::gtk
