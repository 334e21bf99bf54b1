// What screen readers see of a top-level window's drawing: the canvas draws every control of
// the model, so its accessible object lists them (host::Controls): buttons as push buttons with
// their names, states, extents and a "click" action, texts as labels; and it tells of their
// changes as events (a focused button gains the focus with its window). User-interface thread
// only.
#pragma once

#include "ui/core/Types.h"

typedef struct _GtkWidget GtkWidget;

namespace ui::gtk {

// A drawing area whose accessible children are the shown buttons and texts of top-level
// `topLevel`.
GtkWidget* NewAccessibleCanvas(HWND topLevel);

// The model's controls of `canvas` may have changed: soon (once for many calls) the events a
// screen reader follows are sent for what changed since they were last told: buttons added and
// removed, names, sensitive and default states, and the focus moving (lost before gained).
// Nothing is sent before a screen reader has looked at the canvas.
void AnnounceControlChanges(GtkWidget* canvas);

}  // namespace ui::gtk
