// Arbitrary bytes as theme.xml: every lookup the windows make must answer 0 or -1018 and
// never read out of bounds, whatever the numbers and paths in the file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text/Utf.h"
#include "common/theme/ThemeCatalog.h"

namespace {

std::string g_strDir;

void RemoveDir() {
    std::remove((g_strDir + "/theme.xml").c_str());
    std::remove(g_strDir.c_str());
}

// One private folder per run, removed at exit.
const std::u16string& ThemeFile() {
    static const std::u16string path = [] {
        char pattern[] = "/tmp/themefuzz.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        g_strDir = pattern;
        std::atexit(RemoveDir);
        return Utf8ToUtf16(g_strDir + "/theme.xml");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string& path = ThemeFile();
    const std::string file = Utf16ToUtf8(path);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    for (const char16_t* aspect : {u"4:3", u"16:9"}) {
        for (const char16_t* name : {u"BG", u"MIN", u"CLOSE"}) {
            SkinPicture picture;
            const int pictureResult = ThemeCatalog::FindPicture(path, aspect, name, picture);
            std::u16string image;
            const int imageResult =
                ThemeCatalog::FindThemeImage(path, aspect, u"Default", name, image);
            if ((pictureResult != 0 && pictureResult != kResultSkinMissing) ||
                (imageResult != 0 && imageResult != kResultSkinMissing)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
