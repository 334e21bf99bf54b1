/*
 * Turns the shown pixels of an image into a cairo region. Both public functions check their input
 * and pass a per-pixel test to RegionOf, which scans the rows for runs and merges equal ones
 * downwards. Input that cannot be read yields an empty region, not null, so callers have a region
 * to destroy either way.
 */
#include "ui/gtk/ColorKeyShape.h"

#include <cstddef>
#include <vector>

namespace ui::gtk {
namespace {

// Rows with the same runs as the row above extend the rectangles already open, so a window
// with rounded corners costs a few rectangles per corner line, not one per row.
template <typename Shown>
cairo_region_t* RegionOf(int width, int height, Shown shown) {
    std::vector<cairo_rectangle_int_t> done;
    std::vector<cairo_rectangle_int_t> open;
    std::vector<cairo_rectangle_int_t> runs;
    for (int y = 0; y < height; ++y) {
        runs.clear();
        for (int x = 0; x < width;) {
            while (x < width && !shown(x, y))
                ++x;
            int start = x;
            while (x < width && shown(x, y))
                ++x;
            if (x > start)
                runs.push_back({start, y, x - start, 1});
        }
        // Runs match only if count, start and width all agree. Rows with runs 2-5, 2-5 and 1-6
        // give one rectangle of height 2, then a new one. A blank row has no runs, so it closes
        // whatever is open.
        bool same = runs.size() == open.size();
        for (std::size_t i = 0; same && i < runs.size(); ++i)
            same = runs[i].x == open[i].x && runs[i].width == open[i].width;
        if (same) {
            for (auto& r : open)
                ++r.height;
        } else {
            done.insert(done.end(), open.begin(), open.end());
            open = runs;
        }
    }
    // The rectangles still open after the last row have not been stored yet.
    done.insert(done.end(), open.begin(), open.end());
    return cairo_region_create_rectangles(done.data(), static_cast<int>(done.size()));
}

}  // namespace

cairo_region_t* RegionOutsideColorKey(cairo_surface_t* surface, uint32_t keyRgb) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return cairo_region_create();
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return cairo_region_create();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data)
        return cairo_region_create();
    const int stride = cairo_image_surface_get_stride(surface);
    return RegionOf(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
                    [&](int x, int y) {
                        const uint32_t p = reinterpret_cast<const uint32_t*>(
                            data + static_cast<std::size_t>(y) * stride)[x];
                        // The mask drops the top byte, which is alpha in ARGB32 and unused in
                        // RGB24, so one comparison serves both formats.
                        return (p & 0xFFFFFF) != keyRgb;
                    });
}

cairo_region_t* RegionOfShownPixels(const Image& image) {
    const int scale = image.scale;
    if (image.Empty() || scale < 1 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * image.height)
        return cairo_region_create();
    // The division drops an incomplete last block: at scale 2, a width of 5 gives 2 logical
    // columns and pixel column 4 is not looked at.
    return RegionOf(image.width / scale, image.height / scale, [&](int x, int y) {
        for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx)
                if ((image.At(x * scale + dx, y * scale + dy) >> 24) == 0)
                    return false;
        return true;
    });
}

}  // namespace ui::gtk
