#include "ui/gtk/Backdrop.h"

#include <gtest/gtest.h>

namespace ui::gtk {
namespace {

// A half-transparent white window over a backdrop that is red in its left logical column and
// blue elsewhere, at both pixel scales: every pixel of the window's image, two per logical
// pixel each way at scale 2, is blended with the backdrop pixel beneath it.
TEST(Backdrop, AWindowBlendsOverWhatLiesBeneathAtItsOwnPixelScale) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const CRect area(100, 50, 104, 52);
        cairo_surface_t* beneath = RenderBackdrop(
            area,
            [&](cairo_t* cr, const CRect& at) {
                EXPECT_EQ(at, area);
                cairo_set_source_rgb(cr, 0, 0, 1);
                cairo_paint(cr);
                cairo_rectangle(cr, 0, 0, 1, 2);  // logical pixels
                cairo_set_source_rgb(cr, 1, 0, 0);
                cairo_fill(cr);
            },
            scale);
        ASSERT_NE(beneath, nullptr);
        ASSERT_EQ(cairo_image_surface_get_width(beneath), 4 * scale);
        ASSERT_EQ(cairo_image_surface_get_height(beneath), 2 * scale);
        Image image;
        image.scale = scale;
        image.width = 4 * scale;
        image.height = 2 * scale;
        image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0x80FFFFFFu);
        BlendOver(image, beneath);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const uint32_t expected = x < scale ? 0x80FF8080u : 0x808080FFu;
                EXPECT_EQ(image.At(x, y), expected) << x << "," << y;
            }
        cairo_surface_destroy(beneath);
    }
}

}  // namespace
}  // namespace ui::gtk
