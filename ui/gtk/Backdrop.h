// Translucency where no compositor blends windows: a window drawn at partial opacity then
// blends what lies beneath it (the program's own windows below it, as they draw themselves)
// into its own pixels, so it shows on screen as a compositor would show it. Without this it
// would be an opaque slab of its own colour. User-interface thread only; BlendOver is pure.
#pragma once

#include <functional>

#include <cairo.h>

#include "ui/core/Backend.h"

namespace ui::gtk {

// Paints what lies beneath the screen rectangle `area` into `cr`, whose origin is the area's
// top-left; what it leaves unpainted is black.
using BackdropPainter = std::function<void(cairo_t* cr, const CRect& area)>;

// Whether a window blends itself: layered with an alpha below 255 on a screen that no
// compositor blends.
bool BlendsItself(const TopLevelState& state, bool composited);

// The colour of each pixel of `image` (ARGB, not premultiplied) laid by its alpha over the pixel
// of `backdrop` (an RGB24 image surface at least as large) beneath it: what the screen shows
// there. The alpha stays, for the shape to read.
void BlendOver(Image& image, cairo_surface_t* backdrop);

// What `paint` draws over black for the screen rectangle `area`: an RGB24 image surface of the
// area's size, `scale` pixels per logical pixel as the window's own image has (the caller
// destroys it), or null when none can be made.
cairo_surface_t* RenderBackdrop(const CRect& area, const BackdropPainter& paint, int scale = 1);

}  // namespace ui::gtk
