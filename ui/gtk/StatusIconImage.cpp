/*
 * Finds the picture by going from the icon's X window id to its GdkWindow, then to the widget GTK
 * stores as that window's user data, then to its child.
 */
#include "ui/gtk/StatusIconImage.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace ui::gtk {

GtkImage* StatusIconImage(GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const guint32 xid = icon ? gtk_status_icon_get_x11_window_id(icon) : 0;
    G_GNUC_END_IGNORE_DEPRECATIONS
    GdkDisplay* display = gdk_display_get_default();
    if (!xid || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    GdkWindow* window = gdk_x11_window_lookup_for_display(GDK_X11_DISPLAY(display), xid);
    gpointer plug = nullptr;
    if (window)
        gdk_window_get_user_data(window, &plug);
    // GTK's type checks are false for null, so an unknown window or an empty plug falls through to
    // a null result.
    GtkWidget* child = GTK_IS_BIN(plug) ? gtk_bin_get_child(GTK_BIN(plug)) : nullptr;
    return GTK_IS_IMAGE(child) ? GTK_IMAGE(child) : nullptr;
}

}  // namespace ui::gtk
