#include "ui/core/ProgramMark.h"

#include <cairo.h>

#include <numbers>

namespace ui {

void DrawProgramMark(cairo_t* cr, double size) {
    // A red rounded square with a white ticket notch, drawn on a 22-unit grid.
    constexpr double kPi = std::numbers::pi;
    cairo_save(cr);
    cairo_scale(cr, size / 22.0, size / 22.0);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 17, 5, 4, -kPi / 2, 0);
    cairo_arc(cr, 17, 17, 4, 0, kPi / 2);
    cairo_arc(cr, 5, 17, 4, kPi / 2, kPi);
    cairo_arc(cr, 5, 5, 4, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.85, 0.12, 0.15);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 6, 6, 10, 10);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.85, 0.12, 0.15);
    cairo_arc(cr, 11, 11, 2.5, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace ui
