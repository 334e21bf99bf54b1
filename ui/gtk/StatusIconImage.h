// The picture widget inside a GtkStatusIcon's XEmbed plug. GtkStatusIcon sizes its picture by
// rounding the tray's place to the nearest stock icon size (11 pixels to 16), which a tray on a
// dense screen then cuts; the tray icon draws into this widget itself instead.
// User-interface thread only.
#pragma once

typedef struct _GtkImage GtkImage;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace ui::gtk {

// The image the status icon's plug holds (its one child), or null before the icon is placed
// in a tray or when the plug holds something else.
GtkImage* StatusIconImage(GtkStatusIcon* icon);

}  // namespace ui::gtk
