// skingen: draws the default skin into a program folder.
//   skingen --client <dir> <locale dir>    the client's skins and pictures
//   skingen --updater <dir> <locale dir>   the updater's (its own subfolder)
//   skingen --icons <dir>                  the desktop icons, <dir>/hicolor/<n>x<n>/apps/zelvo.png
// Each skin is drawn once per language the interface texts choose between, with the texts of
// the catalogues under <locale dir> (<language>/LC_MESSAGES/zelvo.mo, as the programs read them).
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tools/skingen/Draw.h"
#include "tools/skingen/Generator.h"
#include "tools/skingen/Icons.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: skingen --client|--updater <folder> <locale folder>\n"
                 "       skingen --icons <folder>\n");
    return 2;
}

int DrawSkins(std::string_view mode, const std::string& folder, const std::string& locale) {
    for (std::string_view language : skingen::kSkinLanguages) {
        const std::optional<skingen::SkinTexts> texts = skingen::SkinTexts::Load(locale, language);
        if (!texts) {
            std::fprintf(stderr, "skingen: no %.*s catalogue under %s\n",
                         static_cast<int>(language.size()), language.data(), locale.c_str());
            return 1;
        }
        const std::string themeFile = skingen::ThemeFileFor(language);
        const int rc = skingen::WriteTheme(
            folder,
            mode == "--client" ? skingen::ClientTheme(*texts) : skingen::UpdaterTheme(*texts),
            themeFile);
        if (rc != 0) {
            std::fprintf(stderr, "skingen: writing the skin %s%s failed (%d)\n", folder.c_str(),
                         themeFile.c_str(), rc);
            return 1;
        }
    }
    // A box in a picture is a text the user cannot read: no font for it is installed.
    if (const int missing = skingen::MissingGlyphsDrawn(); missing != 0) {
        std::fprintf(stderr,
                     "skingen: %d characters of the skins in %s have no font (the Chinese texts "
                     "need Droid Sans Fallback, fonts-droid-fallback)\n",
                     missing, folder.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    int rc = 0;
    if (mode == "--icons" && argc == 3) {
        rc = skingen::WriteDesktopIcons(argv[2], "zelvo");
        if (rc != 0) {
            std::fprintf(stderr, "skingen: writing the icons into %s failed (%d)\n", argv[2], rc);
            rc = 1;
        }
    } else if ((mode == "--client" || mode == "--updater") && argc == 4) {
        rc = DrawSkins(mode, argv[2], argv[3]);
    } else {
        return Usage();
    }
    return rc;
}
