// The default skin: for each screen shape, every picture the client or the updater asks the
// theme for, with its place, its frame count and how its image is painted.
#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skingen {

// A picture's place in its window's client area, in pixels.
struct PicRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

enum class ImageKind {
    kNone,    // a place only: the theme names no file for it
    kBitmap,  // a BMP strip of numPic frames side by side
    kMovie,   // the HTML windows' loading movie (played only where a Flash runtime exists)
};

// One `pic` entry and, unless kNone, the file its `theme` attribute names.
struct PictureSpec {
    std::string name;
    PicRect rect;
    int numPic = 1;
    ImageKind kind = ImageKind::kNone;
    std::string file;  // file name inside the section's folder; several pictures may share one
    // Paints frame `frame` with the frame's top-left corner at the origin.
    std::function<void(cairo_t*, int frame)> paint;
    // Pixels left uncovered become the colour key, so the window shows what lies behind it.
    bool keyed = true;
};

// One `resolution1` of a theme.xml.
struct ThemeSection {
    std::string aspectClass;  // "4:3" or "16:9"
    std::string folder;       // image folder relative to the program folder, e.g. "/skin/16x9"
    std::vector<PictureSpec> pictures;
};

// The main window's size for a screen shape: a narrow strip at the right edge. 700 pixels fit
// screens down to 720 rows; shorter screens get the window 120 pixels shorter (580 rows on a
// 600-row screen), which the loading and offline pictures are laid out for.
struct MainWindowGeometry {
    int width = 0;
    int height = 700;
    int titleHeight = 40;
};
MainWindowGeometry MainWindowFor(std::string_view aspectClass);

// The texts of one language's skin: the message ids (the Chinese texts) for "zh", the
// language's catalogue of the interface texts for every other language.
class SkinTexts {
public:
    // The Chinese skin: the message ids as they are.
    SkinTexts();
    SkinTexts(std::string language, std::map<std::string, std::string> messages);
    // The texts of `language` from <catalogueFolder>/<language>/LC_MESSAGES/zelvo.mo, read
    // as the programs read it; nothing when a language other than zh has no catalogue there.
    static std::optional<SkinTexts> Load(const std::string& catalogueFolder,
                                         std::string_view language);

    const std::string& Language() const { return language_; }
    // msgid (UTF-8) in this language; the catalogue check collects the literals passed here.
    std::string Translate(std::string_view msgid) const;

private:
    std::string language_;
    std::shared_ptr<const std::map<std::string, std::string>> messages_;
};

// The languages the skins are drawn in: those the interface texts choose between.
inline constexpr std::string_view kSkinLanguages[] = {"en", "zh"};
// The theme file of a language's skin, relative to the program folder. English, the language
// of every locale but zh, is the folder's own "/theme.xml" with its pictures in /skin/<shape>,
// which the programs fall back to; another language has "/skin/<language>/theme.xml" with
// /skin/<language>/<shape>.
std::string ThemeFileFor(std::string_view language);

// The client's theme (program folder) and the updater's (its own subfolder), both shapes each,
// with the texts of `texts`.
std::vector<ThemeSection> ClientTheme(const SkinTexts& texts);
std::vector<ThemeSection> UpdaterTheme(const SkinTexts& texts);

}  // namespace skingen
