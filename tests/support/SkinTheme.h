// A program folder's skin made at run time for the tests of skinned windows: theme.xml with the
// same picture list for both aspect classes, and one solid-colour bitmap per picture that has
// a file. A picture without a file only gives a place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Bmp.h"
#include "tests/support/Files.h"
#include "ui/core/Types.h"

namespace zelvo::test {

struct SkinPicture {
    std::string name;
    int left, top, width, height, numPic;
    std::string file;  // empty: a place only
    ui::COLORREF colour = 0;
};

// The three pictures of an HTML window's skin named `prefix`: its background, its browser's
// place and, centred, its 140 x 64 loading movie.
inline void AddHtmlWindowSkin(std::vector<SkinPicture>& pictures, const std::string& prefix,
                              int width, int height) {
    pictures.push_back({prefix + "BG", 0, 0, width, height, 1, "", 0});
    pictures.push_back({prefix + "HTML", 0, 0, width, height, 1, "", 0});
    pictures.push_back({prefix + "SWFLOADING", (width - 140) / 2, (height - 64) / 2, 140, 64, 1,
                        "loading.swf", 0});
}

// Writes `folder`/theme.xml and the bitmaps it names under `folder`/skin; a picture's bitmap
// holds its numPic frames side by side. Movies are named but not written.
inline void WriteSkinTheme(const std::string& folder, const std::vector<SkinPicture>& pictures) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resolution>\n";
    for (const char* aspect : {"4:3", "16:9"}) {
        xml += std::string("<resolution1 type=\"") + aspect + "\">\n<themeList>\n";
        xml += "<theme name=\"Default\"";
        for (const SkinPicture& p : pictures)
            if (!p.file.empty())
                xml += " " + p.name + "=\"/skin/" + p.file + "\"";
        xml += "/>\n</themeList>\n<picList>\n";
        for (const SkinPicture& p : pictures) {
            xml += "<pic name=\"" + p.name + "\" posL=\"" + std::to_string(p.left) + "\" posT=\"" +
                   std::to_string(p.top) + "\" width=\"" + std::to_string(p.width) +
                   "\" height=\"" + std::to_string(p.height) + "\" numPic=\"" +
                   std::to_string(p.numPic) + "\"/>\n";
        }
        xml += "</picList>\n</resolution1>\n";
    }
    xml += "</resolution>\n";
    WriteText(folder + "/theme.xml", xml);
    std::filesystem::create_directories(folder + "/skin");
    for (const SkinPicture& p : pictures) {
        if (p.file.empty() || p.file.ends_with(".swf"))
            continue;
        const ui::COLORREF colour = p.colour;
        WriteBmp(folder + "/skin/" + p.file, p.width * p.numPic, p.height,
                 [colour](int, int) { return colour; });
    }
}

}  // namespace zelvo::test
