/*
 * Blends a partly transparent window with what lies below it. RenderBackdrop lets a painter draw
 * the area beneath into a new surface, and BlendOver then mixes that surface into the window's
 * image in place. Both count in device pixels, so the two must use the same scale.
 */
#include "ui/gtk/Backdrop.h"

#include <cstddef>

namespace ui::gtk {

bool BlendsItself(const TopLevelState& state, bool composited) {
    return !composited && state.layered && (state.layeredFlags & LWA_ALPHA) && state.alpha < 255;
}

// Leaves the image untouched when the backdrop is missing or smaller in either direction, so the
// loops cannot read past it.
void BlendOver(Image& image, cairo_surface_t* backdrop) {
    if (!backdrop || cairo_image_surface_get_width(backdrop) < image.width ||
        cairo_image_surface_get_height(backdrop) < image.height)
        return;
    cairo_surface_flush(backdrop);
    const unsigned char* data = cairo_image_surface_get_data(backdrop);
    const int stride = cairo_image_surface_get_stride(backdrop);
    for (int y = 0; y < image.height; ++y) {
        const auto* below =
            reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        uint32_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = row[x], b = below[x];
            const uint32_t a = p >> 24;
            uint32_t out = p & 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t top = (p >> shift) & 0xFF, under = (b >> shift) & 0xFF;
                // Adding 127 rounds to nearest: top 200, alpha 128, under 100 gives (25600 + 12700
                // + 127) / 255 = 150.
                out |= ((top * a + under * (255 - a) + 127) / 255) << shift;
            }
            row[x] = out;
        }
    }
}

cairo_surface_t* RenderBackdrop(const CRect& area, const BackdropPainter& paint, int scale) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.Width() * scale, area.Height() * scale);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // The painter keeps drawing in logical units: at scale 2, a 100x50 area fills 200x100 pixels.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (paint)
        paint(cr, area);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace ui::gtk
