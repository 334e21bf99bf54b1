/*
 * Renders the brand badge at each desktop icon size and saves it as PNG. WriteDesktopIcons loops
 * over the sizes, creates the folder for each, and owns the surface that RenderDesktopIcon hands
 * it. It stops at the first failure, so smaller icons may already be on disk.
 */
#include "tools/skingen/Icons.h"

#include <filesystem>

#include "tools/skingen/Draw.h"
#include "tools/skingen/Generator.h"

namespace skingen {

cairo_surface_t* RenderDesktopIcon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    cairo_t* cr = cairo_create(surface);
    // The badge's shadow reaches 0.14 of the badge beyond each side and sits 0.07 lower, so a
    // badge of size / 1.34 keeps the whole shadow inside the square.
    const double badge = size / 1.34;
    // The badge is raised by half of its shadow's 0.07 drop, so badge and shadow lie equally far
    // from the middle: about 6.7 pixels at size 256.
    BrandBadge(cr, size / 2.0, size / 2.0 - badge * 0.035, badge);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

int WriteDesktopIcons(const std::string& folder, const std::string& name) {
    for (int size : DesktopIconSizes()) {
        const std::string dims = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path apps =
            std::filesystem::path(folder) / "hicolor" / dims / "apps";
        std::error_code ec;
        std::filesystem::create_directories(apps, ec);
        if (ec)
            return kFolderFailed;
        cairo_surface_t* icon = RenderDesktopIcon(size);
        const bool drawn = cairo_surface_status(icon) == CAIRO_STATUS_SUCCESS;
        const bool written =
            drawn && cairo_surface_write_to_png(icon, (apps / (name + ".png")).c_str()) ==
                         CAIRO_STATUS_SUCCESS;
        // Both results are taken before this point so that the surface is freed on the failing
        // paths too.
        cairo_surface_destroy(icon);
        if (!drawn)
            return kRenderFailed;
        if (!written)
            return kFileWriteFailed;
    }
    return 0;
}

}  // namespace skingen
