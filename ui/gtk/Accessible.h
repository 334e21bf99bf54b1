// What screen readers see of a top-level window's drawing: the canvas draws every control of
// the model, so its accessible object lists them (host::Controls) as push buttons with their
// names, states, extents and a "click" action. User-interface thread only.
#pragma once

#include "ui/core/Types.h"

typedef struct _GtkWidget GtkWidget;

namespace ui::gtk {

// A drawing area whose accessible children are the shown buttons of top-level `topLevel`.
GtkWidget* NewAccessibleCanvas(HWND topLevel);

}  // namespace ui::gtk
