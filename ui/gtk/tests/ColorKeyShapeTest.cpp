/*
 * Checks the shapes that RegionOutsideColorKey cuts from a cairo surface by colour and
 * RegionOfShownPixels cuts from an Image by alpha. In the colour tests one pixel function both
 * paints the surface and predicts the region, so the two cannot drift apart. The Image tests fill
 * the pixel vector directly and compare the region with its alpha, at scale 1 pixel for pixel and
 * at scale 2 by logical pixel. Regions and surfaces are plain cairo objects, so every test
 * destroys the ones it gets.
 */
#include "ui/gtk/ColorKeyShape.h"

#include <gtest/gtest.h>
#include <functional>

namespace ui::gtk {
namespace {

// Has no alpha byte: comparisons mask a pixel to its low 24 bits, and cases that want alpha OR it
// in themselves.
constexpr uint32_t kKey = 0xFF00FF;

cairo_surface_t* Paint(int w, int h, cairo_format_t format,
                       const std::function<uint32_t(int, int)>& pixel) {
    // Pixels are written as 32-bit words, so the format must have four bytes per pixel; ARGB32 and
    // RGB24 both do. The caller owns the returned surface.
    cairo_surface_t* s = cairo_image_surface_create(format, w, h);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // The stride is in bytes and may exceed 4 * w, so the row offset is added before the cast to
    // uint32_t.
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(data + y * stride)[x] = pixel(x, y);
    // Cairo must be told of pixels written behind its back, just as the flush above has to come
    // before them.
    cairo_surface_mark_dirty(s);
    return s;
}

// Every pixel is inside the region exactly when it is not the key colour.
void ExpectRegionMatches(cairo_surface_t* s, cairo_region_t* region,
                         const std::function<uint32_t(int, int)>& pixel) {
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(cairo_region_contains_point(region, x, y) != 0,
                      (pixel(x, y) & 0xFFFFFF) != kKey)
                << "at " << x << "," << y;
}

TEST(ColorKeyShape, RegionHoldsExactlyTheUnkeyedPixels) {
    struct Case {
        const char* name;
        std::function<uint32_t(int, int)> pixel;
    };
    const int w = 37, h = 23;
    const Case cases[] = {
        {"all key", [](int, int) { return 0xFF000000u | kKey; }},
        {"no key", [](int, int) { return 0xFF102030u; }},
        {"rounded corners",
         [](int x, int y) {
             // Distances to the nearest side and to the nearer of top and bottom: (3,0) gives 3
             // and is keyed, (4,0) gives 4 and is not, so each corner loses 4+3+2+1 = 10 pixels.
             int dx = std::min(x, w - 1 - x), dy = std::min(y, h - 1 - y);
             return dx + dy < 4 ? 0xFF000000u | kKey : 0xFFFF0000u;
         }},
        {"ring with hole",
         [](int x, int y) {
             // Both bounds are strict, so the hole covers x 11 to 19 and y 6 to 14, a 9 by 9
             // square.
             bool hole = x > 10 && x < 20 && y > 5 && y < 15;
             return hole ? kKey : 0x00AA00u;
         }},
        {"checkerboard", [](int x, int y) { return ((x + y) % 2) ? kKey : 0x0000FFu; }},
        {"key colour with other alpha still keyed",
         [](int x, int) { return x < 5 ? 0x12000000u | kKey : 0xFFFEFF00u | 0xFF; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (cairo_format_t format : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24}) {
            cairo_surface_t* s = Paint(w, h, format, c.pixel);
            cairo_region_t* region = RegionOutsideColorKey(s, kKey);
            // A mismatch ends only the helper, so the region and surface below are still released.
            ExpectRegionMatches(s, region, c.pixel);
            cairo_region_destroy(region);
            cairo_surface_destroy(s);
        }
    }
}

TEST(ColorKeyShape, UniformRowsMergeIntoFewRectangles) {
    cairo_surface_t* s = Paint(100, 100, CAIRO_FORMAT_RGB24,
                               [](int x, int y) { return (y < 3 && x < 3) ? kKey : 0x808080u; });
    cairo_region_t* region = RegionOutsideColorKey(s, kKey);
    // Rows 0 to 2 need one rectangle from x 3 to 99 and the other 97 rows one more, so two
    // suffice; one rectangle per row would give 100.
    EXPECT_LE(cairo_region_num_rectangles(region), 3);
    cairo_region_destroy(region);
    cairo_surface_destroy(s);
}

// A surface without colour to compare, or no surface, still yields a region object that has to be
// destroyed.
TEST(ColorKeyShape, UnreadableSurfaceGivesEmptyRegion) {
    cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 10, 10);
    cairo_region_t* region = RegionOutsideColorKey(a8, kKey);
    EXPECT_TRUE(cairo_region_is_empty(region));
    cairo_region_destroy(region);
    cairo_surface_destroy(a8);
    region = RegionOutsideColorKey(nullptr, kKey);
    EXPECT_TRUE(cairo_region_is_empty(region));
    cairo_region_destroy(region);
}

}  // namespace
}  // namespace ui::gtk

namespace ui::gtk {
namespace {

TEST(ColorKeyShape, RenderedImageRegionLeavesOutOnlyTransparentPixels) {
    Image image;
    image.width = 20;
    image.height = 10;
    image.pixels.resize(200);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            // Keyed corners have alpha 0; translucent pixels (alpha layering) stay in the shape.
            bool corner = (x < 3 || x >= 17) && (y < 2 || y >= 8);
            // Odd columns have alpha 1, the smallest that counts as shown, so a threshold any
            // higher would fail here.
            image.pixels[y * 20 + x] = corner ? 0x00FF00FFu : (x % 2 ? 0x01123456u : 0xFF654321u);
        }
    cairo_region_t* region = RegionOfShownPixels(image);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(cairo_region_contains_point(region, x, y) != 0, (image.At(x, y) >> 24) != 0)
                << x << "," << y;
    cairo_region_destroy(region);

    // Still claims 20 by 10 but holds 10 pixels; the size mismatch must give an empty region.
    Image truncated = image;
    truncated.pixels.resize(10);
    region = RegionOfShownPixels(truncated);
    EXPECT_TRUE(cairo_region_is_empty(region));
    cairo_region_destroy(region);
}

// At twice the pixel scale the region is in logical pixels, and a logical pixel is in it only
// when all four of its pixels are shown: its keyed part would otherwise show the key colour.
TEST(ColorKeyShape, ADoubleDensityImageGivesTheLogicalPixelsWhollyShown) {
    Image image;
    image.scale = 2;
    image.width = 8;
    image.height = 6;
    image.pixels.assign(48, 0xFF654321u);
    const struct {
        int x, y;  // a pixel cut away
    } cuts[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 2}, {6, 5}};
    for (const auto& c : cuts)
        image.pixels[c.y * 8 + c.x] = 0;
    cairo_region_t* region = RegionOfShownPixels(image);
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region, &extents);
    EXPECT_EQ(extents.width, 4);
    EXPECT_EQ(extents.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Halving the coordinates maps the first four cuts to (0,0), (3,2) to (1,1) and (6,5)
            // to (3,2); one missing pixel is enough to drop a logical one.
            const bool cut = (x == 0 && y == 0) || (x == 1 && y == 1) || (x == 3 && y == 2);
            EXPECT_EQ(cairo_region_contains_point(region, x, y) != 0, !cut) << x << "," << y;
        }
    cairo_region_destroy(region);
}

}  // namespace
}  // namespace ui::gtk
