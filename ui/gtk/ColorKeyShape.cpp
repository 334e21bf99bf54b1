#include "ui/gtk/ColorKeyShape.h"

#include <cstddef>
#include <vector>

namespace ui::gtk {

cairo_region_t* RegionOutsideColorKey(cairo_surface_t* surface, uint32_t keyRgb) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return cairo_region_create();
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return cairo_region_create();
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data)
        return cairo_region_create();

    // Rows with the same runs as the row above extend the rectangles already open, so a
    // window with rounded corners costs a few rectangles per corner line, not one per row.
    std::vector<cairo_rectangle_int_t> done;
    std::vector<cairo_rectangle_int_t> open;
    std::vector<cairo_rectangle_int_t> runs;
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        runs.clear();
        for (int x = 0; x < width;) {
            while (x < width && (row[x] & 0xFFFFFF) == keyRgb)
                ++x;
            int start = x;
            while (x < width && (row[x] & 0xFFFFFF) != keyRgb)
                ++x;
            if (x > start)
                runs.push_back({start, y, x - start, 1});
        }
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
    done.insert(done.end(), open.begin(), open.end());
    return cairo_region_create_rectangles(done.data(), static_cast<int>(done.size()));
}

}  // namespace ui::gtk
