// The program's mark, drawn from vector shapes at any size: the windows' icon, the tray's
// picture and the About box's icon are the same drawing.
#pragma once

typedef struct _cairo cairo_t;

namespace ui {

// Draws the mark into the square (0, 0)-(size, size) of `cr`'s user space.
void DrawProgramMark(cairo_t* cr, double size);

}  // namespace ui
