// skingen: draws the default skin into a program folder.
//   skingen --client <dir>    the client's theme.xml and pictures
//   skingen --updater <dir>   the updater's theme.xml and pictures (its own subfolder)
//   skingen --icons <dir>     the desktop icons, <dir>/hicolor/<n>x<n>/apps/zelvo.png
#include <cairo.h>

#include <cstdio>
#include <string_view>

#include "tools/skingen/Generator.h"
#include "tools/skingen/Icons.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: skingen --client|--updater|--icons <folder>\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    if (mode == "--icons") {
        const int rc = skingen::WriteDesktopIcons(argv[2], "zelvo");
        cairo_debug_reset_static_data();
        if (rc != 0) {
            std::fprintf(stderr, "skingen: writing the icons into %s failed (%d)\n", argv[2], rc);
            return 1;
        }
        return 0;
    }
    std::vector<skingen::ThemeSection> theme;
    if (mode == "--client") {
        theme = skingen::ClientTheme();
    } else if (mode == "--updater") {
        theme = skingen::UpdaterTheme();
    } else {
        std::fprintf(stderr, "skingen: unknown option %s\n", argv[1]);
        return 2;
    }
    const int rc = skingen::WriteTheme(argv[2], theme);
    theme.clear();
    cairo_debug_reset_static_data();
    if (rc != 0) {
        std::fprintf(stderr, "skingen: writing the skin into %s failed (%d)\n", argv[2], rc);
        return 1;
    }
    return 0;
}
