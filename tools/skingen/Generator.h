// Renders a theme's pictures and writes them with their theme.xml into a program folder.
// Used by the skingen program at build time and by its tests; single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/skingen/Bmp.h"
#include "tools/skingen/Skins.h"

namespace skingen {

inline constexpr int kFolderFailed = -3;
inline constexpr int kRenderFailed = -4;
inline constexpr int kFileWriteFailed = -5;

// The colour key of the skinned windows, RGB(191, 7, 251).
inline constexpr std::uint8_t kKeyRgb[3] = {191, 7, 251};

// The theme.xml text (UTF-8): a `resolution` root with one `resolution1` per section, each
// with a `themeList` holding the theme "Default" (one attribute per image) and a `picList`
// (one `pic` per picture, in section order).
std::string ThemeXmlText(const std::vector<ThemeSection>& sections);

// The pixel scales every bitmap picture is drawn at: its BMP file as the theme names it (1), and
// beside it the sharper PNG file for screens of double density (ui::ScaledPicturePath), which
// readers that know nothing of it never open.
inline constexpr int kPictureScales[] = {1, 2};

// Draws all frames of a bitmap picture side by side, `scale` pixels per pixel of its place.
// Pixels the painting leaves less than half covered become the colour key when the picture is
// keyed (black otherwise); the others keep their colour at full strength, so a keyed edge
// never blends into the key colour. An empty image when cairo fails.
RgbImage RenderPicture(const PictureSpec& picture, int scale = 1);

// A minimal uncompressed Flash movie: one black frame of w x h pixels.
std::vector<std::uint8_t> EncodeLoadingMovie(int width, int height);

// Writes every image of the sections under `programFolder` (creating the folders; each bitmap
// at every scale of kPictureScales), then the
// theme file `themeFile` (relative to the folder, beginning with "/"), so a theme file on disk
// always has its images. 0 or a negative code.
int WriteTheme(const std::string& programFolder, const std::vector<ThemeSection>& sections,
               const std::string& themeFile = "/theme.xml");

}  // namespace skingen
