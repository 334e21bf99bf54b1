#include "ui/gtk/ManagerFrame.h"

#include <unistd.h>

#include <algorithm>

// Last: the X11 headers define macros (None, Status) that other headers use as names.
#include <X11/Xatom.h>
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

namespace {

// The CARDINAL or ATOM list of `property` on `window` (32-bit items), empty when it is missing.
std::vector<unsigned long> ListProperty(Display* display, ::Window window, const char* property,
                                        Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4096, False,
                           type, &actualType, &format, &count, &after, &data) == Success &&
        data && format == 32 && actualType == type) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

}  // namespace

std::vector<CRect> OtherProcessesWindowsAbove() {
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay))
        return {};
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    const ::Window root = DefaultRootWindow(display);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    const unsigned long self = static_cast<unsigned long>(getpid());
    std::vector<CRect> found;
    // A listed window may go at any moment: its errors are taken here, not by GDK's handler.
    gdk_x11_display_error_trap_push(gdkDisplay);
    for (unsigned long client : ListProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        const std::vector<unsigned long> pid =
            ListProperty(display, client, "_NET_WM_PID", XA_CARDINAL);
        if (!pid.empty() && pid.front() == self)
            continue;
        const std::vector<unsigned long> state =
            ListProperty(display, client, "_NET_WM_STATE", XA_ATOM);
        const auto has = [&state](Atom a) {
            return std::find(state.begin(), state.end(), a) != state.end();
        };
        if (!has(above) || has(hidden))
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, client, &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XTranslateCoordinates(display, client, root, 0, 0, &x, &y, &child))
            continue;
        found.emplace_back(x, y, x + attributes.width, y + attributes.height);
    }
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    return found;
}

}  // namespace ui::gtk
