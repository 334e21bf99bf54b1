// The desktop icons of the client: the brand badge on a transparent square, as PNG files in the
// layout of a freedesktop icon theme (<folder>/hicolor/<n>x<n>/apps/<name>.png). Used by the
// skingen program at build time; single-threaded.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

namespace skingen {

// The sizes desktops ask an application icon in.
inline const std::vector<int>& DesktopIconSizes() {
    static const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
    return sizes;
}

// The icon drawn at `size` x `size` pixels (ARGB, transparent around the badge); the caller
// destroys it. A surface in an error state when cairo fails.
cairo_surface_t* RenderDesktopIcon(int size);

// Writes every size of DesktopIconSizes under `folder` as hicolor/<n>x<n>/apps/<name>.png.
// 0 or a negative code of Generator.h.
int WriteDesktopIcons(const std::string& folder, const std::string& name);

}  // namespace skingen
