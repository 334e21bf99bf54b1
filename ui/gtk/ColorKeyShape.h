// The shape of a colour-keyed window: the region of a painted image whose pixels were not cut
// away. Pure functions of the pixels; any thread.
#pragma once

#include <cairo.h>
#include <cstdint>

#include "ui/core/Backend.h"

namespace ui::gtk {

// Region (in surface pixels) of every pixel of an ARGB32 or RGB24 image surface whose colour,
// alpha ignored, differs from `keyRgb` (0xRRGGBB). The caller owns the region
// (cairo_region_destroy). An unreadable surface gives an empty region.
cairo_region_t* RegionOutsideColorKey(cairo_surface_t* surface, uint32_t keyRgb);

// Region, in logical pixels, of a rendered window's logical pixels whose every pixel is shown
// (not fully transparent: the framework renders keyed pixels with alpha 0). A logical pixel
// only partly shown is left out: the window's pixels are opaque, so its keyed part would show
// the key colour. The caller owns the region.
cairo_region_t* RegionOfShownPixels(const Image& image);

}  // namespace ui::gtk
