// The default skin: exact BMP encoding, the colour-key edges, and the generated themes read
// back through the theme.xml format the programs use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "common/xml/XmlReader.h"
#include "tests/support/Files.h"
#include "tests/support/LocaleEnvironment.h"
#include "tests/support/TempDir.h"
#include "tools/skingen/Bmp.h"
#include "tools/skingen/Draw.h"
#include "tools/skingen/Generator.h"
#include "tools/skingen/HtmlWindowSkins.h"
#include "tools/skingen/Png.h"
#include "tools/skingen/Skins.h"
#include "tools/skingen/Words.h"
#include "ui/core/Bmp.h"
#include "ui/core/Png.h"

namespace skingen {
namespace {

namespace fs = std::filesystem;

// ---- Helpers ------------------------------------------------------------------------------

using zelvo::test::ReadBytes;

// A folder removed when the test process ends.
struct TempDir {
    // folder must stay declared before path: members are initialised in declaration order, and
    // path's initialiser calls folder.Path().
    zelvo::test::TempDir folder{"skingen"};
    fs::path path = folder.Path();
};

// Reads four bytes, lowest first, so 36 00 00 00 (hex) gives 54. The top byte is widened to
// unsigned before its shift, because a byte of 0x80 or more shifted by 24 would not fit a signed
// int. There is no bounds check: the caller makes sure that at + 3 lies inside the buffer.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The 16-bit counterpart, with the same precondition: 18 00 (hex) gives 24.
std::uint16_t Le16(const std::vector<std::uint8_t>& b, size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Reads back exactly the layout the skin loader expects: 24-bit, uncompressed, bottom-up,
// rows padded to 4 bytes, and a file no shorter than its headers say. Anything else is a
// failure (nullopt).
std::optional<RgbImage> ParseBmp24(const std::vector<std::uint8_t>& b) {
    // 54 bytes are the 14-byte file header plus the 40-byte info header. The length test has to
    // come first: it guards b[0] and b[1] here and the fixed-offset header reads below, the last
    // of which ends at byte 37.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return std::nullopt;
    // The file's stated size must be its real one, the pixels must start right behind the two
    // headers (offset 54), and the info header must be the 40-byte form.
    if (Le32(b, 2) != b.size() || Le32(b, 10) != 54 || Le32(b, 14) != 40)
        return std::nullopt;
    // Width and height are signed in the format. A top-down file stores a negative height, which
    // this cast keeps negative so that the h <= 0 test below refuses it.
    const std::int32_t w = static_cast<std::int32_t>(Le32(b, 18));
    const std::int32_t h = static_cast<std::int32_t>(Le32(b, 22));
    if (w <= 0 || h <= 0 || w > 100000 || h > 100000)
        return std::nullopt;
    // One plane, 24 bits per pixel, compression 0 (plain RGB).
    if (Le16(b, 26) != 1 || Le16(b, 28) != 24 || Le32(b, 30) != 0)
        return std::nullopt;
    // Rounds the row's bytes up to a multiple of 4. For w = 21 that is 63 + 3 = 66, masked to 64,
    // so one padding byte; for w = 4 it is 12 + 3 = 15, masked to 12, so none.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    // The image-size field must be filled in, although the format lets uncompressed files leave it
    // 0. Comparing the real length as well means that the pixel reads below stay inside b, and
    // that no image is allocated for dimensions the file does not back up.
    if (Le32(b, 34) != stride * h || b.size() != 54 + stride * h)
        return std::nullopt;
    RgbImage image(w, h);
    for (int y = 0; y < h; ++y) {
        // Image row 0 is the last one stored. With h = 3 and a stride of 12, y = 0 reads from 54 +
        // 24 = 78 and y = 2 reads from 54.
        const size_t row = 54 + stride * static_cast<size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = image.At(x, y);
            // The file stores blue, green, red; RgbImage holds red, green, blue, so the outer two
            // bytes swap places.
            px[0] = b[row + x * 3 + 2];
            px[1] = b[row + x * 3 + 1];
            px[2] = b[row + x * 3 + 0];
        }
        // Padding has to be zero, so stray bytes in it make the whole file count as unreadable
        // even when the pixels are right.
        for (size_t pad = static_cast<size_t>(w) * 3; pad < stride; ++pad) {
            if (b[row + pad] != 0)
                return std::nullopt;
        }
    }
    return image;
}

std::optional<RgbImage> LoadBmp(const fs::path& path) {
    return ParseBmp24(ReadBytes(path));
}

// The match is exact in all three channels. A pixel one step away from the key is an ordinary
// colour, which is why the edge tests cannot allow blends with it.
bool IsKey(const std::uint8_t* px) {
    return px[0] == kKeyRgb[0] && px[1] == kKeyRgb[1] && px[2] == kKeyRgb[2];
}

// The rectangle is not clipped to the image, so callers pass one that lies inside it. A rectangle
// of zero width or height counts 0.
int CountKeyPixels(const RgbImage& image, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            n += IsKey(image.At(x, y));
    return n;
}

// ---- Theme lookups through the programs' own catalogue -----------------------------------

struct Pic {
    // The place is in window pixels, and w is the width of a single frame: the picture's file is w
    // * frames wide.
    int x = 0, y = 0, w = 0, h = 0, frames = 0;
};

// A generated program folder read the way the windows read it: ThemeCatalog with the theme
// "Default", from the theme file of one language's skin.
class Theme {
public:
    // Only converts and stores the two paths. No file is read here, so a Theme can be built for a
    // folder without a skin and the lookups then report the failure.
    explicit Theme(fs::path folder, std::string_view language = "en")
        : folder_(Utf8ToUtf16(folder.string())), themeFile_(Utf8ToUtf16(ThemeFileFor(language))) {}

    bool WellFormed() const {
        XmlReader reader;
        return reader.LoadFile(Use());
    }

    std::optional<Pic> FindPicture(const std::string& aspect, const std::string& name) const {
        SkinPicture picture;
        // Whatever result other than kResultOk comes back is turned into nullopt, so the tests see
        // one kind of failure for a lookup.
        if (ThemeCatalog::FindPicture(Use(), Utf8ToUtf16(aspect), Utf8ToUtf16(name), picture) !=
            kResultOk) {
            return std::nullopt;
        }
        const SkinRect& r = picture.rect;
        return Pic{r.left, r.top, r.Width(), r.Height(), picture.numPic};
    }

    // The file that the theme names for `key`, or nullopt when it names none (the catalogue
    // then answers with the program folder itself).
    std::optional<fs::path> FindImage(const std::string& aspect, const std::string& key) const {
        std::u16string path;
        // Beyond a failed lookup, two answers count as no image: the bare program folder and a
        // path where no file exists. The last one makes a picture that is named in theme.xml but
        // was not written fail the tests.
        if (ThemeCatalog::FindThemeImage(Use(), Utf8ToUtf16(aspect),
                                         ThemeCatalog::GetDefaultThemeName(), Utf8ToUtf16(key),
                                         path) != kResultOk ||
            path == folder_ || !FileExists(path)) {
            return std::nullopt;
        }
        return fs::path(Utf16ToUtf8(path));
    }

    std::optional<RgbImage> Image(const std::string& aspect, const std::string& key) const {
        // An empty result means either that the theme gives no existing file for the key or that
        // the file is not a BMP in the layout ParseBmp24 accepts.
        const auto path = FindImage(aspect, key);
        return path ? LoadBmp(*path) : std::nullopt;
    }

private:
    // Points the catalogue at this folder and returns the language's theme file.
    std::u16string Use() const {
        // The program folder is state shared by all Theme objects, and some tests keep several
        // alive and alternate between them. Setting it again before each lookup keeps one object
        // from reading through the folder another one set last.
        ThemeCatalog::SetProgramFolder(folder_);
        return MakeProgramPath(themeFile_);
    }

    std::u16string folder_;
    // Relative to folder_ and with a leading slash, as ThemeFileFor returns it, such as
    // /skin/zh/theme.xml.
    std::u16string themeFile_;
};

std::string StageDir() {
    // The environment variable wins over the folder compiled in. Unset and set but empty both fall
    // back to the latter; the null test has to precede the look at the first character.
    const char* fromEnv = std::getenv("ZELVO_STAGE_DIR");
    return fromEnv && *fromEnv ? fromEnv : SKINGEN_STAGE_DIR;
}

// The texts of a language from the catalogues the build staged, as skingen reads them.
const SkinTexts& Texts(std::string_view language) {
    // Loaded on the first call and kept until the process ends, so the returned reference stays
    // valid. Without a staged catalogue the message map is empty and the tests still run; the
    // "Retry" assertion in EveryLanguageHasTheSameLayoutInItsOwnFolders then names the cause.
    static const SkinTexts english =
        SkinTexts::Load(StageDir() + "/locale", "en").value_or(SkinTexts("en", {}));
    static const SkinTexts chinese;
    // Whatever is not "zh" gets the English texts, so a language added to kSkinLanguages needs its
    // own branch here.
    return language == "zh" ? chinese : english;
}

// Draws every language's skin into `dir`, as skingen does; true when all were written.
bool DrawAllLanguages(const TempDir& dir,
                      std::vector<ThemeSection> (*makeTheme)(const SkinTexts&)) {
    // A failed language is recorded but does not stop the loop, so one run reports each language
    // that could not be written. EXPECT is used because ASSERT returns without a value, which a
    // function returning bool cannot do.
    bool ok = true;
    for (std::string_view language : kSkinLanguages) {
        const int rc =
            WriteTheme(dir.path.string(), makeTheme(Texts(language)), ThemeFileFor(language));
        EXPECT_EQ(rc, 0) << language;
        ok = ok && rc == 0;
    }
    return ok;
}

const TempDir& ClientDir() {
    // The statics are initialised in this order on the first call: first the folder, then the
    // drawing into it. The costly drawing thus happens once per process and the tests share the
    // result, so they must not change the folder.
    static const TempDir dir;
    static const bool drawn = DrawAllLanguages(dir, ClientTheme);
    // Evaluated on each call, not just the first, so every test that relies on a failed drawing
    // fails too instead of only the one that happened to trigger it.
    EXPECT_TRUE(drawn);
    return dir;
}

const TempDir& UpdaterDir() {
    // Kept apart from the client's folder because both skins use the same relative theme paths:
    // drawn into one folder, the second /theme.xml would overwrite the first.
    static const TempDir dir;
    static const bool drawn = DrawAllLanguages(dir, UpdaterTheme);
    EXPECT_TRUE(drawn);
    return dir;
}

// Used as lookup keys, so the spelling has to match ThemeSection::aspectClass.
const std::array<std::string, 2> kAspects = {"4:3", "16:9"};
// Normal, hover, pressed, disabled.
constexpr int kStripFrames = 4;

// The names the programs look up by picture (place and frames) and those they also look up
// by image file.
const std::vector<std::string> kMainWindowPlaces = {"BG", "TXTOFFLINE", "PICLOADINGPICDRAW"};
// A name listed here must have a readable BMP of the size its entry states; a picture that is only
// a place belongs in kMainWindowPlaces.
const std::vector<std::string> kClientImages = {
    "AUTORUNBG", "AUTORUNOK", "AUTORUNCANCEL", "AUTORUNCLOSE",   "BGOFFLINE",
    "BGTITLE",   "HTML",      "PICLOADINGPIC", "PICLOADINGPIC2", "MIN",
    "CLOSE",     "ONLINE",    "ERRORMSG",      "ERRORMSGOK",     "SMALLLOADINGPIC"};
// Each of these must also stand in kClientImages: the image test looks up its frame count without
// a check of its own, after the loop over kClientImages has proved that the entry exists.
const std::vector<std::string> kButtons = {
    "MIN", "CLOSE", "ONLINE", "ERRORMSGOK", "AUTORUNOK", "AUTORUNCANCEL", "AUTORUNCLOSE"};
const std::vector<std::string> kUpdaterImages = {"MAINBG", "SETUPNOW", "ASKLATER"};

// Taken from the generator's own table, so a window added there is covered by the tests at once.
// Picture names are the prefix plus a suffix, for example "error" + "BG".
std::vector<std::string> HtmlPrefixes() {
    std::vector<std::string> prefixes;
    for (const HtmlWindowSkin& s : kHtmlWindowSkins)
        prefixes.emplace_back(s.prefix);
    return prefixes;
}

// ---- BMP writer -------------------------------------------------------------------------

TEST(SkinGenBmpWriter, PixelsReadBackExactlyForEveryRowPadding) {
    // Widths 1 to 5 cover row paddings of 1, 2, 3 and 0 bytes.
    for (int w = 1; w <= 5; ++w) {
        // One row checks the smallest file; three rows are enough to expose a wrong row order.
        for (int h : {1, 3}) {
            RgbImage image(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    std::uint8_t* px = image.At(x, y);
                    // Red depends on the column, green on the row and blue on both, so swapped
                    // columns, rows or channels show up in the comparison. The values stay in byte
                    // range: red reaches at most 170 (x = 4), green falls to 80 (y = 2) and blue
                    // reaches at most 91.
                    px[0] = static_cast<std::uint8_t>(10 + x * 40);
                    px[1] = static_cast<std::uint8_t>(200 - y * 60);
                    px[2] = static_cast<std::uint8_t>(x * 7 + y * 31 + 1);
                }
            const auto back = ParseBmp24(EncodeBmp24(image));
            ASSERT_TRUE(back) << w << "x" << h;
            EXPECT_EQ(back->width, w);
            EXPECT_EQ(back->height, h);
            EXPECT_EQ(back->rgb, image.rgb) << w << "x" << h;
        }
    }
}

TEST(SkinGenBmpWriter, StoresRowsBottomUpInBlueGreenRedOrder) {
    // Checks raw bytes without ParseBmp24, since an encoder and a parser that made the same
    // mistake would still agree in the round trip. A one-pixel row takes 3 bytes plus 1 of
    // padding, so the bottom row fills bytes 54 to 57 and the top row 58 to 61.
    RgbImage image(1, 2);
    image.At(0, 0)[0] = 0x11;  // top pixel: R
    image.At(0, 0)[1] = 0x22;
    image.At(0, 0)[2] = 0x33;
    image.At(0, 1)[0] = 0xAA;  // bottom pixel
    const auto bytes = EncodeBmp24(image);
    ASSERT_EQ(bytes.size(), 54u + 2 * 4);
    EXPECT_EQ(bytes[54 + 0], 0x00);  // first stored row is the bottom one: B, G, R
    EXPECT_EQ(bytes[54 + 2], 0xAA);
    EXPECT_EQ(bytes[58 + 0], 0x33);
    EXPECT_EQ(bytes[58 + 1], 0x22);
    EXPECT_EQ(bytes[58 + 2], 0x11);
    EXPECT_GT(static_cast<std::int32_t>(Le32(bytes, 22)), 0);  // positive height: bottom-up
}

TEST(SkinGenBmpWriter, WritesFilesAndRefusesWhatItCannotEncode) {
    TempDir dir;
    RgbImage image(3, 2);
    image.At(2, 1)[1] = 77;
    const fs::path path = dir.path / "x.bmp";
    ASSERT_EQ(WriteBmp24(path.string(), image), 0);
    const auto back = LoadBmp(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgb, image.rgb);

    RgbImage broken(3, 2);
    // Leaves 17 bytes where a 3 x 2 image needs 18. The encoder answers with an empty result, and
    // the writer has to fail before it creates a file.
    broken.rgb.pop_back();
    EXPECT_TRUE(EncodeBmp24(broken).empty());
    EXPECT_EQ(WriteBmp24((dir.path / "broken.bmp").string(), broken), kBmpWriteFailed);
    EXPECT_FALSE(fs::exists(dir.path / "broken.bmp"));
    // An image without dimensions is refused in the same way as one whose buffer is too short.
    EXPECT_TRUE(EncodeBmp24(RgbImage()).empty());
    // Missing parent folders are not created; the write fails.
    EXPECT_EQ(WriteBmp24((dir.path / "no" / "such" / "x.bmp").string(), image), kBmpWriteFailed);
}

// ---- Rendering and the colour key ----------------------------------------------------------

PictureSpec Disc(bool keyed) {
    PictureSpec p;
    p.name = "DISC";
    p.rect = {0, 0, 21, 21};
    p.kind = ImageKind::kBitmap;
    // The flag is the only difference between the two test discs, so what differs in their
    // rendering comes from the keying.
    p.keyed = keyed;
    p.paint = [](cairo_t* cr, int) {
        // The end angle lies just above a full turn (about 6.283), so the circle closes. A radius
        // of 9.3 around 10.5 leaves 1.2 pixels free on each side and puts the edge inside pixels,
        // which gives the partly covered ones the edge test is about.
        cairo_arc(cr, 10.5, 10.5, 9.3, 0, 6.3);
        cairo_set_source_rgb(cr, 228 / 255.0, 64 / 255.0, 43 / 255.0);
        cairo_fill(cr);
    };
    return p;
}

TEST(SkinGenRender, KeyedEdgesAreEitherKeyOrFullColourNeverABlend) {
    const RgbImage image = RenderPicture(Disc(true));
    ASSERT_EQ(image.width, 21);
    int key = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* px = image.At(x, y);
            if (IsKey(px)) {
                ++key;
                continue;
            }
            // The tolerance of 2 leaves room for rounding only. A half-covered edge pixel mixed
            // with black would be near 114, 32, 21 and fail.
            EXPECT_NEAR(px[0], 228, 2) << x << "," << y;
            EXPECT_NEAR(px[1], 64, 2) << x << "," << y;
            EXPECT_NEAR(px[2], 43, 2) << x << "," << y;
        }
    EXPECT_TRUE(IsKey(image.At(0, 0)));
    EXPECT_FALSE(IsKey(image.At(10, 10)));
    // A loose lower bound: the square has 441 pixels and the disc covers about 272 of them, so
    // some 169 stay uncovered.
    EXPECT_GT(key, 4 * 10);  // the four corners at least
}

TEST(SkinGenRender, UnkeyedPicturesNeverCarryTheKey) {
    const RgbImage image = RenderPicture(Disc(false));
    ASSERT_EQ(image.width, 21);
    // The corners outside the disc are uncovered here as well, but without keying they turn black
    // instead of taking the key colour.
    EXPECT_EQ(CountKeyPixels(image, 0, 0, 21, 21), 0);
    EXPECT_EQ(image.At(0, 0)[0], 0);
}

TEST(SkinGenRender, StripsHoldEachFrameSideBySide) {
    PictureSpec p;
    p.rect = {0, 0, 5, 4};
    p.numPic = 4;
    p.kind = ImageKind::kBitmap;
    p.paint = [](cairo_t* cr, int frame) {
        // The four frames get red 0, 1/3, 2/3 and 1, which are exactly 0, 85, 170 and 255 in
        // bytes, so the checks below need no tolerance.
        cairo_set_source_rgb(cr, frame / 3.0, 0, 0);
        cairo_paint(cr);  // clipped to the frame
    };
    const RgbImage image = RenderPicture(p);
    ASSERT_EQ(image.width, 20);
    ASSERT_EQ(image.height, 4);
    for (int f = 0; f < 4; ++f) {
        // Looks at the first and the last pixel of each frame. A frame shifted by one column, or
        // one that paints past its clip into its neighbour, changes one of them.
        EXPECT_EQ(image.At(f * 5, 0)[0], f * 85) << f;
        EXPECT_EQ(image.At(f * 5 + 4, 3)[0], f * 85) << f;
    }
}

// ---- PNG writer -------------------------------------------------------------------------

// The programs' reader (cairo's, whose pixels are premultiplied) gives back every pixel of the
// file skingen writes exactly, the colour key's and a keyed picture's edges included.
TEST(SkinGenPngWriter, ThePictureReaderGetsEveryPixelBackExactly) {
    RgbImage ramp(256, 3);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 3; ++y) {
            std::uint8_t* px = ramp.At(x, y);
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(255 - x);
            px[2] = static_cast<std::uint8_t>(x * 37 + y);
        }
    for (const RgbImage& image : {ramp, RenderPicture(Disc(true), 2), RgbImage(1, 1)}) {
        const std::vector<std::uint8_t> png = EncodePng(image);
        ui::Image back;
        ASSERT_TRUE(ui::DecodePng(png.data(), png.size(), back)) << image.width;
        ASSERT_EQ(back.width, image.width);
        ASSERT_EQ(back.height, image.height);
        int keyed = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t* px = image.At(x, y);
                ASSERT_EQ(back.At(x, y),
                          0xFF000000u | (px[0] << 16) | (px[1] << 8) | std::uint32_t(px[2]))
                    << x << "," << y;
                keyed += IsKey(px);
            }
        if (image.width == 42) {
            EXPECT_GT(keyed, 100) << "the disc's corners are keyed";
        }
    }
    RgbImage broken(3, 2);
    broken.rgb.pop_back();
    EXPECT_TRUE(EncodePng(broken).empty());
    EXPECT_TRUE(EncodePng(RgbImage()).empty());
}

// ---- The generated client theme ------------------------------------------------------------

TEST(SkinGenClientTheme, IsWellFormedAndEveryNameResolvesInBothShapes) {
    const Theme theme(ClientDir().path);
    ASSERT_TRUE(theme.WellFormed());
    std::vector<std::string> names = kClientImages;
    names.insert(names.end(), kMainWindowPlaces.begin(), kMainWindowPlaces.end());
    for (const std::string& p : HtmlPrefixes()) {
        // Each HTML window needs these three entries: its background, the place of its page and
        // its loading movie.
        for (const char* suffix : {"BG", "HTML", "SWFLOADING"})
            names.push_back(p + suffix);
    }
    for (const std::string& aspect : kAspects) {
        for (const std::string& name : names) {
            const auto pic = theme.FindPicture(aspect, name);
            // Stops at the first name that does not resolve, because the checks below read through
            // pic.
            ASSERT_TRUE(pic) << aspect << " " << name;
            EXPECT_GT(pic->w, 0) << aspect << " " << name;
            EXPECT_GT(pic->h, 0) << aspect << " " << name;
            EXPECT_GE(pic->frames, 1) << aspect << " " << name;
        }
    }
}

TEST(SkinGenClientTheme, TheSystemsOwnPopupKindsAreAmongThePrefixes) {
    const auto prefixes = HtmlPrefixes();
    for (const char* needed : {"getTicket", "error", "clientVersion"}) {
        EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), needed), prefixes.end()) << needed;
    }
    // A set drops repeats, so equal sizes mean that no prefix occurs twice; two windows with one
    // prefix would claim the same picture names.
    EXPECT_EQ(std::set<std::string>(prefixes.begin(), prefixes.end()).size(), prefixes.size());
}

TEST(SkinGenClientTheme, EveryImageExistsWithTheSizeItsEntryClaims) {
    const Theme theme(ClientDir().path);
    for (const std::string& aspect : kAspects) {
        for (const std::string& name : kClientImages) {
            const auto pic = theme.FindPicture(aspect, name);
            ASSERT_TRUE(pic) << aspect << " " << name;
            const auto image = theme.Image(aspect, name);
            ASSERT_TRUE(image) << aspect << " " << name << ": no readable BMP";
            // The file holds the frames side by side while the entry gives the width of one: four
            // frames of 30 pixels need a file 120 wide.
            EXPECT_EQ(image->width, pic->w * pic->frames) << aspect << " " << name;
            EXPECT_EQ(image->height, pic->h) << aspect << " " << name;
        }
        for (const std::string& name : kButtons) {
            EXPECT_EQ(theme.FindPicture(aspect, name)->frames, kStripFrames)
                << aspect << " " << name;
        }
        for (const std::string& prefix : HtmlPrefixes()) {
            const auto movie = theme.FindImage(aspect, prefix + "SWFLOADING");
            ASSERT_TRUE(movie) << prefix;
            const auto bytes = ReadBytes(*movie);
            // The header fields read below fill the first 8 bytes, so the length is checked first.
            // "FWS" marks an uncompressed movie, and the 32-bit number at offset 4 is the length
            // of the whole file.
            ASSERT_GE(bytes.size(), 8u) << prefix;
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "FWS");
            EXPECT_EQ(Le32(bytes, 4), bytes.size());
        }
    }
}

TEST(SkinGenClientTheme, MainWindowLayoutFitsTallAndShortScreens) {
    const Theme theme(ClientDir().path);
    for (const std::string& aspect : kAspects) {
        const Pic bg = *theme.FindPicture(aspect, "BG");
        const Pic title = *theme.FindPicture(aspect, "BGTITLE");
        const Pic html = *theme.FindPicture(aspect, "HTML");
        EXPECT_EQ(bg.x, 0);
        EXPECT_EQ(bg.y, 0);
        EXPECT_EQ(title.w, bg.w);
        // The page starts right under the title strip and, shown 2 pixels wider on each side,
        // covers the window to its edges and its bottom.
        EXPECT_EQ(html.y, title.h);
        // Together with the next check this fixes the page at x = 2 and a width of bg.w - 4. In a
        // window 320 wide the page would be 316, and widened by 2 on each side it covers columns 0
        // to 319.
        EXPECT_EQ(html.x - 2, 0);
        EXPECT_EQ(html.x + html.w + 2, bg.w);
        EXPECT_EQ(html.y + html.h, bg.h);
        // A window on a screen shorter than BG loses 120 rows at the bottom: what the user
        // must see of the loading and offline pictures stays above that.
        const int shortBottom = bg.h - 120;
        for (const char* name : {"PICLOADINGPICDRAW", "TXTOFFLINE", "ONLINE"}) {
            const Pic p = *theme.FindPicture(aspect, name);
            // These places are in window coordinates, so they compare with the window's height
            // directly. For a BG of 700 rows the limit is 580.
            EXPECT_LE(p.y + p.h, shortBottom) << aspect << " " << name;
            EXPECT_GE(p.x, 0) << aspect << " " << name;
            EXPECT_LE(p.x + p.w, bg.w) << aspect << " " << name;
        }
        // Both title buttons sit inside the strip.
        for (const char* name : {"MIN", "CLOSE"}) {
            const Pic p = *theme.FindPicture(aspect, name);
            EXPECT_GE(p.y, 0) << name;
            EXPECT_LE(p.y + p.h, title.h) << name;
            EXPECT_LE(p.x + p.w, bg.w) << name;
        }
        // The window fits 1024 pixels wide screens with room to spare.
        EXPECT_LE(bg.w, 320);
        // 715 - 120 = 595, which still fits into 600 rows.
        EXPECT_LE(bg.h, 715);  // on 600-row screens the shortened window still fits
    }
}

TEST(SkinGenClientTheme, TheLoadingPicturesDifferOnlyWhereTheAnimationRepaints) {
    const Theme theme(ClientDir().path);
    for (const std::string& aspect : kAspects) {
        const Pic pic = *theme.FindPicture(aspect, "PICLOADINGPIC");
        const Pic draw = *theme.FindPicture(aspect, "PICLOADINGPICDRAW");
        const auto one = theme.Image(aspect, "PICLOADINGPIC");
        const auto two = theme.Image(aspect, "PICLOADINGPIC2");
        ASSERT_TRUE(one && two);
        // The loop below uses the first picture's dimensions to read both, so their buffers have
        // to be equally long.
        ASSERT_EQ(one->rgb.size(), two->rgb.size());
        int inside = 0;
        for (int y = 0; y < one->height; ++y)
            for (int x = 0; x < one->width; ++x) {
                if (std::equal(one->At(x, y), one->At(x, y) + 3, two->At(x, y)))
                    continue;
                // Window coordinates of the differing pixel.
                const int wx = pic.x + x;
                const int wy = pic.y + y;
                const bool inDraw =
                    wx >= draw.x && wx < draw.x + draw.w && wy >= draw.y && wy < draw.y + draw.h;
                EXPECT_TRUE(inDraw) << aspect << " pixel " << wx << "," << wy;
                // One report is enough: without this return, a text shifted outside the rectangle
                // would print a failure for each of its pixels.
                if (!inDraw)
                    return;
                ++inside;
            }
        // Guards against the opposite mistake: two identical pictures would pass the loop above,
        // but the animation would stand still.
        EXPECT_GT(inside, 20) << aspect << ": the two frames must differ";
    }
}

// Buttons are copied opaquely over their window: each frame's border must be the pixels of
// the background it covers, or the button shows as a patch.
void ExpectSeamless(const Theme& theme, const std::string& aspect, const std::string& button,
                    const RgbImage& background, int bgX, int bgY) {
    const Pic b = *theme.FindPicture(aspect, button);
    const auto strip = theme.Image(aspect, button);
    // On failure this returns from the helper only; the calling test goes on with its next button.
    ASSERT_TRUE(strip) << button;
    for (int f = 0; f < b.frames; ++f) {
        // Four corner pixels per frame stand for the border. The interior is the button's own
        // picture and is meant to differ from the background.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{b.w - 1, 0}, std::pair{0, b.h - 1},
                                   std::pair{b.w - 1, b.h - 1}}) {
            const std::uint8_t* s = strip->At(f * b.w + x, y);
            // b.x and b.y are window coordinates, and subtracting the background's own position
            // turns them into its pixels. A button at x = 100 over a background placed at x = 40
            // starts at background column 60.
            const std::uint8_t* g = background.At(b.x - bgX + x, b.y - bgY + y);
            EXPECT_TRUE(std::equal(s, s + 3, g))
                << aspect << " " << button << " frame " << f << " at " << x << "," << y;
        }
    }
}

TEST(SkinGenClientTheme, ButtonsBlendIntoTheBackgroundTheySitOn) {
    const Theme theme(ClientDir().path);
    for (const std::string& aspect : kAspects) {
        const auto title = theme.Image(aspect, "BGTITLE");
        const auto offline = theme.Image(aspect, "BGOFFLINE");
        const auto autorun = theme.Image(aspect, "AUTORUNBG");
        ASSERT_TRUE(title && offline && autorun);
        const Pic offlinePic = *theme.FindPicture(aspect, "BGOFFLINE");
        ExpectSeamless(theme, aspect, "MIN", *title, 0, 0);
        ExpectSeamless(theme, aspect, "CLOSE", *title, 0, 0);
        // The offline picture does not have to start at the window's corner, so its own place is
        // passed along; the title strip and the prompt are taken to start at 0, 0.
        ExpectSeamless(theme, aspect, "ONLINE", *offline, offlinePic.x, offlinePic.y);
        for (const char* name : {"AUTORUNOK", "AUTORUNCANCEL", "AUTORUNCLOSE"}) {
            ExpectSeamless(theme, aspect, name, *autorun, 0, 0);
        }
        // The error button sits on the HTML window's black background.
        const Pic ok = *theme.FindPicture(aspect, "ERRORMSGOK");
        // A new RgbImage is all zero, hence black. It is made just large enough to contain the
        // button's bottom right corner, the furthest pixel ExpectSeamless reads.
        RgbImage black(ok.x + ok.w, ok.y + ok.h);
        ExpectSeamless(theme, aspect, "ERRORMSGOK", black, 0, 0);
    }
}

TEST(SkinGenClientTheme, ErrorPictureAndButtonFitEveryHtmlWindow) {
    const Theme theme(ClientDir().path);
    for (const std::string& aspect : kAspects) {
        const Pic error = *theme.FindPicture(aspect, "ERRORMSG");
        const Pic ok = *theme.FindPicture(aspect, "ERRORMSGOK");
        const Pic loading = *theme.FindPicture(aspect, "SMALLLOADINGPIC");
        for (const std::string& prefix : HtmlPrefixes()) {
            const Pic bg = *theme.FindPicture(aspect, prefix + "BG");
            // The windows centre the error picture and put the button 20 pixels below
            // (BG height - button height) / 2 + the picture's height.
            const int buttonTop = (bg.h - ok.h) / 2 + error.h + 20;
            // For example, a window 400 high with a button of 40 and a picture of 100 gives a top
            // of 180 + 100 + 20 = 300 and a bottom of 340, which fits.
            EXPECT_LE(buttonTop + ok.h, bg.h) << aspect << " " << prefix;
            EXPECT_GE((bg.h - error.h) / 2, 0) << prefix;
            EXPECT_LE(error.w, bg.w) << prefix;
            EXPECT_LE(ok.w, bg.w) << prefix;
            EXPECT_LE(loading.w, bg.w) << prefix;
            EXPECT_LE(loading.h, bg.h) << prefix;
        }
    }
}

TEST(SkinGenClientTheme, WindowCornersCarryTheColourKey) {
    const Theme theme(ClientDir().path);
    for (const std::string& aspect : kAspects) {
        const auto title = theme.Image(aspect, "BGTITLE");
        const auto autorun = theme.Image(aspect, "AUTORUNBG");
        ASSERT_TRUE(title && autorun);
        // The title strip rounds the main window's top; its bottom row joins the body.
        const int tw = title->width;
        const int th = title->height;
        EXPECT_TRUE(IsKey(title->At(0, 0)));
        EXPECT_TRUE(IsKey(title->At(tw - 1, 0)));
        EXPECT_FALSE(IsKey(title->At(0, th - 1)));
        EXPECT_FALSE(IsKey(title->At(tw - 1, th - 1)));
        // The rounding may take up at most 12 columns at either end. Between them the strip has to
        // be solid over its full height, top row included.
        EXPECT_EQ(CountKeyPixels(*title, 12, 0, tw - 24, th), 0);
        // The prompt is rounded at all four corners and solid inside.
        const int aw = autorun->width;
        const int ah = autorun->height;
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{aw - 1, 0}, std::pair{0, ah - 1},
                                   std::pair{aw - 1, ah - 1}}) {
            EXPECT_TRUE(IsKey(autorun->At(x, y))) << aspect << " " << x << "," << y;
        }
        // Here the 12-pixel margin applies to all four sides, because the prompt is rounded at the
        // bottom too.
        EXPECT_EQ(CountKeyPixels(*autorun, 12, 12, aw - 24, ah - 24), 0);
        // Pictures inside the windows never punch holes into them.
        for (const char* name : {"BGOFFLINE", "PICLOADINGPIC", "PICLOADINGPIC2", "HTML", "ONLINE",
                                 "MIN", "CLOSE", "ERRORMSG", "ERRORMSGOK", "SMALLLOADINGPIC",
                                 "AUTORUNOK", "AUTORUNCANCEL", "AUTORUNCLOSE"}) {
            const auto image = theme.Image(aspect, name);
            ASSERT_TRUE(image) << name;
            // The width is that of the whole strip, so the hover, pressed and disabled frames are
            // searched as well as the normal one.
            EXPECT_EQ(CountKeyPixels(*image, 0, 0, image->width, image->height), 0)
                << aspect << " " << name;
        }
    }
}

// ---- The generated updater theme -----------------------------------------------------------

TEST(SkinGenUpdaterTheme, ResolvesItsThreeNamesWithImagesOfTheirSize) {
    const Theme theme(UpdaterDir().path);
    ASSERT_TRUE(theme.WellFormed());
    for (const std::string& aspect : kAspects) {
        // MAINBG is the window itself; its entry supplies the limits that the buttons are checked
        // against below.
        const Pic window = *theme.FindPicture(aspect, "MAINBG");
        for (const std::string& name : kUpdaterImages) {
            const auto pic = theme.FindPicture(aspect, name);
            ASSERT_TRUE(pic) << aspect << " " << name;
            const auto image = theme.Image(aspect, name);
            ASSERT_TRUE(image) << aspect << " " << name;
            EXPECT_EQ(image->width, pic->w * pic->frames) << name;
            EXPECT_EQ(image->height, pic->h) << name;
            // The updater's window has no colour key: a key pixel would show as a spot.
            EXPECT_EQ(CountKeyPixels(*image, 0, 0, image->width, image->height), 0) << name;
            // The buttons lie inside the window.
            EXPECT_LE(pic->x + pic->w, window.w) << name;
            EXPECT_LE(pic->y + pic->h, window.h) << name;
        }
        const auto bg = theme.Image(aspect, "MAINBG");
        ASSERT_TRUE(bg);
        EXPECT_EQ(theme.FindPicture(aspect, "SETUPNOW")->frames, kStripFrames);
        EXPECT_EQ(theme.FindPicture(aspect, "ASKLATER")->frames, kStripFrames);
        // The offsets are 0 because the buttons' places are measured from the top left corner of
        // MAINBG.
        ExpectSeamless(theme, aspect, "SETUPNOW", *bg, 0, 0);
        ExpectSeamless(theme, aspect, "ASKLATER", *bg, 0, 0);
    }
}

// ---- The sharper pictures for dense screens -----------------------------------------------

// How a picture's sharper file compares with the picture: the mean difference of the sharper
// one's 2x2 blocks, averaged, from the pixels they stand for (blocks touching the colour key
// left out, as keyed edges fall on other pixels), and how many of its blocks are not one colour,
// which a picture merely doubled never has.
struct Sharpness {
    double meanDifference = 0;
    int detailedBlocks = 0;
    int detailedPixels = 0;  // pixels of the picture unlike their right neighbour
};

// The pictures as the programs' own reader decodes them (0xFFRRGGBB).
Sharpness Compare(const ui::Image& plain, const ui::Image& sharp) {
    constexpr std::uint32_t kKey =
        0xFF000000u | (kKeyRgb[0] << 16) | (kKeyRgb[1] << 8) | kKeyRgb[2];
    auto channel = [](std::uint32_t p, int c) {
        return static_cast<int>((p >> (16 - 8 * c)) & 0xFF);
    };
    Sharpness out;
    double difference = 0;
    int compared = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x) {
            const std::uint32_t p = plain.At(x, y);
            const std::uint32_t block[4] = {sharp.At(2 * x, 2 * y), sharp.At(2 * x + 1, 2 * y),
                                            sharp.At(2 * x, 2 * y + 1),
                                            sharp.At(2 * x + 1, 2 * y + 1)};
            out.detailedBlocks +=
                block[1] != block[0] || block[2] != block[0] || block[3] != block[0];
            if (x + 1 < plain.width)
                out.detailedPixels += std::abs(channel(p, 1) - channel(plain.At(x + 1, y), 1)) > 16;
            if (p == kKey || std::find(block, block + 4, kKey) != block + 4)
                continue;
            for (int c = 0; c < 3; ++c) {
                const int mean = (channel(block[0], c) + channel(block[1], c) +
                                  channel(block[2], c) + channel(block[3], c) + 2) /
                                 4;
                difference += std::abs(mean - channel(p, c));
            }
            compared += 3;
        }
    out.meanDifference = compared ? difference / compared : 0;
    return out;
}

// Every picture either program's theme names has its sharper file beside it: twice the size
// each way, the same drawing (averaged down it is the picture), and finer wherever the picture
// has edges, in both languages and shapes.
TEST(SkinGenSharpPictures, EveryPictureHasATwiceAsSharpFileOfTheSameDrawing) {
    struct Program {
        const TempDir& dir;
        std::vector<std::string> images;
    } programs[] = {{ClientDir(), kClientImages}, {UpdaterDir(), kUpdaterImages}};
    int pictures = 0;
    for (const Program& program : programs)
        for (std::string_view language : kSkinLanguages) {
            const Theme theme(program.dir.path, language);
            for (const std::string& aspect : kAspects)
                for (const std::string& name : program.images) {
                    const auto path = theme.FindImage(aspect, name);
                    ASSERT_TRUE(path) << aspect << " " << name;
                    ui::Image plain, sharp;
                    ASSERT_TRUE(ui::LoadBmpFile(path->string(), plain)) << *path;
                    ASSERT_TRUE(ui::LoadPngFile(ui::ScaledPicturePath(path->string(), 2), sharp))
                        << *path;
                    ASSERT_EQ(sharp.width, plain.width * 2) << *path;
                    ASSERT_EQ(sharp.height, plain.height * 2) << *path;
                    const Sharpness s = Compare(plain, sharp);
                    EXPECT_LT(s.meanDifference, 10.0) << *path;  // text is hinted to each grid
                    if (s.detailedPixels > 0) {
                        EXPECT_GT(s.detailedBlocks, s.detailedPixels / 2) << *path;
                    }
                    ++pictures;
                }
        }
    EXPECT_EQ(pictures, 2 * 2 * static_cast<int>(kClientImages.size() + kUpdaterImages.size()));
}

// The sharper drawing keeps the colour key's rule: keyed or full colour, never a blend.
TEST(SkinGenSharpPictures, KeyedEdgesStayUnblendedAtTwiceTheScale) {
    const RgbImage plain = RenderPicture(Disc(true));
    const RgbImage sharp = RenderPicture(Disc(true), 2);
    ASSERT_EQ(sharp.width, 42);
    ASSERT_EQ(sharp.height, 42);
    for (int y = 0; y < sharp.height; ++y)
        for (int x = 0; x < sharp.width; ++x) {
            const std::uint8_t* px = sharp.At(x, y);
            if (!IsKey(px)) {
                EXPECT_NEAR(px[0], 228, 2) << x << "," << y;
            }
        }
    // The disc's edge is finer: keyed pixels of the sharper picture are about four times the
    // picture's, not a count that only doubling would give exactly.
    const int plainKey = CountKeyPixels(plain, 0, 0, 21, 21);
    const int sharpKey = CountKeyPixels(sharp, 0, 0, 42, 42);
    EXPECT_NEAR(sharpKey, 4 * plainKey, plainKey / 4);
    EXPECT_NE(sharpKey, 4 * plainKey);
    EXPECT_TRUE(RenderPicture(Disc(true), 0).rgb.empty());
}

// ---- The build's staged skin -------------------------------------------------------------

TEST(SkinGenStaged, TheBuildStagedTheCurrentThemesOfEveryLanguage) {
    const std::string stage = StageDir();
    for (std::string_view language : kSkinLanguages) {
        // The leading slash has to go: joining a path with "/theme.xml" would treat it as absolute
        // and drop the stage folder.
        const std::string themeFile = ThemeFileFor(language).substr(1);
        const auto client = ReadBytes(fs::path(stage) / themeFile);
        const auto updater = ReadBytes(fs::path(stage) / "Ravelo" / themeFile);
        // Compares the staged text byte for byte with what the current code produces, so a changed
        // layout fails here until the stage is built again.
        EXPECT_EQ(std::string(client.begin(), client.end()),
                  ThemeXmlText(ClientTheme(Texts(language))))
            << language;
        EXPECT_EQ(std::string(updater.begin(), updater.end()),
                  ThemeXmlText(UpdaterTheme(Texts(language))))
            << language;
        const Theme staged(stage, language);
        const Theme stagedUpdater(fs::path(stage) / "Ravelo", language);
        for (const std::string& aspect : kAspects) {
            // For the pictures it is enough that they exist and can be read; their pixels are not
            // compared with a new drawing.
            EXPECT_TRUE(staged.Image(aspect, "BGTITLE")) << language << " " << aspect;
            EXPECT_TRUE(stagedUpdater.Image(aspect, "MAINBG")) << language << " " << aspect;
        }
    }
}

// The programs pick the staged skin by the texts' locale table: zh_CN the Chinese one, en_US
// and C the English one (the folder's own theme.xml).
TEST(SkinGenStaged, TheLocaleTableChoosesTheStagedSkin) {
    const std::string stage = StageDir();
    struct Case {
        const char* lang;
        const char* themeFile;
    } cases[] = {
        {"zh_CN.UTF-8", "/skin/zh/theme.xml"},
        {"en_US.UTF-8", "/theme.xml"},
        {"C", "/theme.xml"},
    };
    for (const char* folder : {"", "/Ravelo"}) {
        for (const Case& c : cases) {
            // Has to be in place before GetThemeFilePath is called, since the locale decides which
            // file it returns. The object lives for one case, so each case sets its own.
            zelvo::test::LocaleEnvironment locale(c.lang);
            ThemeCatalog::SetProgramFolder(Utf8ToUtf16(stage + folder));
            // Both folders must give the same relative choice, so the client and the updater show
            // the same language.
            EXPECT_EQ(Utf16ToUtf8(ThemeCatalog::GetThemeFilePath()), stage + folder + c.themeFile)
                << c.lang;
        }
    }
}

// ---- The languages ---------------------------------------------------------------------------

TEST(SkinGenLanguages, EveryLanguageHasTheSameLayoutInItsOwnFolders) {
    EXPECT_EQ(ThemeFileFor("en"), "/theme.xml");
    EXPECT_EQ(ThemeFileFor("zh"), "/skin/zh/theme.xml");
    // An ASSERT, because a comparison between languages says nothing if the English texts are not
    // there.
    ASSERT_EQ(Texts("en").Translate("重试"), "Retry") << "no English catalogue staged";
    for (const auto& makeTheme : {ClientTheme, UpdaterTheme}) {
        std::string english = ThemeXmlText(makeTheme(Texts("en")));
        const std::string chinese = ThemeXmlText(makeTheme(Texts("zh")));
        // Rewrites the English image folders into the Chinese ones so that the rest can be
        // compared as it stands. The pattern is 7 characters long, so the insertion turns
        // "/skin/16x9 into "/skin/zh/16x9. The search resumes one character further on and cannot
        // hit the same place again, because the pattern starts with the quote.
        for (size_t at = english.find("\"/skin/"); at != std::string::npos;
             at = english.find("\"/skin/", at + 1)) {
            english.insert(at + 7, "zh/");
        }
        // Equality of the whole text means that places, sizes, frame counts and file names agree;
        // only the folder may differ.
        EXPECT_EQ(chinese, english);
    }
}

// Pictures with texts differ between the languages; those without any are the same.
TEST(SkinGenLanguages, OnlyThePicturesWithTextsDifferBetweenLanguages) {
    // The first two objects share one program folder and differ only in the theme file they read;
    // the same holds for the updater's pair.
    const Theme english(ClientDir().path, "en");
    const Theme chinese(ClientDir().path, "zh");
    const Theme englishUpdater(UpdaterDir().path, "en");
    const Theme chineseUpdater(UpdaterDir().path, "zh");
    struct Case {
        const Theme* en;
        const Theme* zh;
        const char* name;
        bool hasText;
    } cases[] = {
        {&english, &chinese, "PICLOADINGPIC", true},
        {&english, &chinese, "PICLOADINGPIC2", true},
        {&english, &chinese, "BGOFFLINE", true},
        {&english, &chinese, "ONLINE", true},
        {&english, &chinese, "ERRORMSG", true},
        {&english, &chinese, "ERRORMSGOK", true},
        {&english, &chinese, "SMALLLOADINGPIC", true},
        {&english, &chinese, "AUTORUNBG", true},
        {&english, &chinese, "AUTORUNOK", true},
        {&english, &chinese, "AUTORUNCANCEL", true},
        {&english, &chinese, "BGTITLE", false},       // the product name only
        {&english, &chinese, "AUTORUNCLOSE", false},  // on the prompt's title strip
        {&english, &chinese, "MIN", false},
        {&english, &chinese, "CLOSE", false},
        {&english, &chinese, "HTML", false},
        {&englishUpdater, &chineseUpdater, "MAINBG", true},
        {&englishUpdater, &chineseUpdater, "SETUPNOW", true},
        {&englishUpdater, &chineseUpdater, "ASKLATER", true},
    };
    for (const std::string& aspect : kAspects) {
        for (const Case& c : cases) {
            const auto en = c.en->Image(aspect, c.name);
            const auto zh = c.zh->Image(aspect, c.name);
            ASSERT_TRUE(en && zh) << aspect << " " << c.name;
            ASSERT_EQ(en->width, zh->width) << c.name;
            ASSERT_EQ(en->height, zh->height) << c.name;
            // Works in both directions: a picture with text must differ in at least one pixel, and
            // one without text must be identical, so a translated text slipping into a shared
            // picture is noticed.
            EXPECT_EQ(en->rgb != zh->rgb, c.hasText) << aspect << " " << c.name;
        }
        // Each language's buttons still sit seamlessly on its own background.
        const auto autorun = chinese.Image(aspect, "AUTORUNBG");
        // The backgrounds come from the Chinese themes like the buttons do, because each language
        // has its own copy of both.
        const auto prompt = chineseUpdater.Image(aspect, "MAINBG");
        ASSERT_TRUE(autorun && prompt);
        for (const char* name : {"AUTORUNOK", "AUTORUNCANCEL", "AUTORUNCLOSE"})
            ExpectSeamless(chinese, aspect, name, *autorun, 0, 0);
        ExpectSeamless(chineseUpdater, aspect, "SETUPNOW", *prompt, 0, 0);
        ExpectSeamless(chineseUpdater, aspect, "ASKLATER", *prompt, 0, 0);
    }
}

// The Chinese texts are drawn with a CJK face, never as missing-glyph boxes.
TEST(SkinGenLanguages, ChineseTextsAreDrawnWithTheCjkFaceNotBoxes) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
    cairo_t* cr = cairo_create(surface);
    // The lists are compared as a whole, so an additional family or another order fails too.
    const std::vector<std::string> latin = {"DejaVu Sans"};
    const std::vector<std::string> han = {"Droid Sans Fallback"};
    const std::vector<std::string> both = {"DejaVu Sans", "Droid Sans Fallback"};
    EXPECT_EQ(FontFamiliesOf(cr, "Retry", 12, Weight::kBold), latin);
    EXPECT_EQ(FontFamiliesOf(cr, "重试", 12, Weight::kBold), han);
    EXPECT_EQ(FontFamiliesOf(cr, "Pinvo 升级", 16, Weight::kNormal), both);

    // A character no face has counts as a box; then every picture of the Chinese skins draws
    // none.
    const int before = MissingGlyphsDrawn();
    // U+F0001 lies in a private use plane, where Unicode assigns no characters. The counter is a
    // running total for the process, so the checks are made relative to its value before this
    // call.
    DrawText(cr, "\U000F0001", 12, Weight::kNormal, palette::kInk, 0, 20);
    EXPECT_EQ(MissingGlyphsDrawn(), before + 1);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    for (const auto& makeTheme : {ClientTheme, UpdaterTheme}) {
        for (const ThemeSection& section : makeTheme(Texts("zh"))) {
            for (const PictureSpec& picture : section.pictures) {
                // Only bitmaps are rendered into strips; places have no image, and the movies are
                // not drawn by RenderPicture.
                if (picture.kind == ImageKind::kBitmap) {
                    EXPECT_GT(RenderPicture(picture).width, 0) << picture.name;
                }
            }
        }
    }
    // The one extra box is the deliberate one from above: rendering both Chinese themes must not
    // have added another.
    EXPECT_EQ(MissingGlyphsDrawn(), before + 1);
}

// The coverage (alpha) of what `draw` paints on a clear 64 x 40 surface.
std::vector<std::uint8_t> Coverage(const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 40);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so the surface has to be flushed before its pixels are read
    // directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> alpha;
    for (int y = 0; y < 40; ++y) {
        // The stride counts bytes, so it is applied to the byte pointer before the cast. An ARGB32
        // pixel is one native 32-bit value with alpha in its top 8 bits, so the shift below works
        // for either byte order.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < 64; ++x)
            alpha.push_back(static_cast<std::uint8_t>(row[x] >> 24));
    }
    // The pixel memory belongs to the surface, so it is released only after the alpha values have
    // been copied out.
    cairo_surface_destroy(surface);
    return alpha;
}

// The pixels DrawText paints for a Chinese character are the fallback face's own glyph, as
// cairo draws it from that face alone, and not the box of a character no face has.
TEST(SkinGenLanguages, ChinesePixelsAreTheFallbackFacesGlyph) {
    // Colour plays no part, because only alpha is kept. Position and size have to be the same in
    // the three drawings, since they are compared pixel by pixel.
    const auto drawn = Coverage(
        [](cairo_t* cr) { DrawText(cr, "重", 24, Weight::kNormal, palette::kBlack, 8, 30); });
    const auto fallbackFace = Coverage([](cairo_t* cr) {
        cairo_select_font_face(cr, "Droid Sans Fallback", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 24);
        cairo_font_options_t* options = cairo_font_options_create();
        // The comparison is exact, so antialiasing and hinting must match what DrawText uses. If
        // its font options change, these have to follow.
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        cairo_set_font_options(cr, options);
        // cairo_set_font_options takes a copy, so the options can be freed before the text is
        // drawn.
        cairo_font_options_destroy(options);
        cairo_move_to(cr, 8, 30);
        cairo_show_text(cr, "重");
    });
    const auto box = Coverage([](cairo_t* cr) {
        DrawText(cr, "\U000F0001", 24, Weight::kNormal, palette::kBlack, 8, 30);
    });
    const auto inked = [](const std::vector<std::uint8_t>& alpha) {
        return std::count_if(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a > 0; });
    };
    // Two blank surfaces would also be equal, so this first makes sure that a glyph was painted at
    // all.
    EXPECT_GT(inked(drawn), 40);
    EXPECT_EQ(drawn, fallbackFace);
    EXPECT_NE(drawn, box);
}

// Chinese lines break between characters, which have no spaces between them, and stay within
// the width; English ones break at spaces.
TEST(SkinGenLanguages, LongTextsWrapWithinTheirWidthInBothLanguages) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(surface);
    struct Case {
        std::string text;
        std::string language;
        size_t minLines;
    } cases[] = {
        {"现在安装升级，获取最新的优惠券和更快的 Pinvo。", "zh", 2},
        {"Install the update now to get the newest coupons and a faster Pinvo.", "en", 2},
        {"短句", "zh", 1},
    };
    for (const Case& c : cases) {
        const auto lines = WrapText(cr, c.text, 12, Weight::kNormal, 160, c.language);
        EXPECT_GE(lines.size(), c.minLines) << c.text;
        std::string joined;
        for (const std::string& line : lines) {
            EXPECT_LE(TextWidth(cr, line, 12, Weight::kNormal), 160) << line;
            EXPECT_NE(line.back(), ' ') << line;
            joined += line;
        }
        std::string withoutSpaces = c.text;
        std::erase(withoutSpaces, ' ');
        std::erase(joined, ' ');
        EXPECT_EQ(joined, withoutSpaces) << "a wrapped text loses nothing";
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Chinese lines break between words, never inside one, at every width the text is wrapped
// to: the break between 划 and 算 is one the script alone would allow.
TEST(SkinGenLanguages, ChineseLinesNeverBreakInsideAWord) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(surface);
    struct Case {
        std::string text;
        std::vector<std::string> words;  // each must stay on one line
    } cases[] = {
        {"Pinvo 会安静地待在屏幕边缘，为您送上今日最划算的优惠券。",
         {"划算", "安静", "屏幕", "边缘", "今日", "优惠"}},
        {"现在安装升级，获取最新的优惠券和更快的 Pinvo。", {"安装", "升级", "获取", "最新"}},
    };
    for (const Case& c : cases) {
        size_t mostLines = 0;
        for (int width = 40; width <= 300; width += 2) {
            const auto lines = WrapText(cr, c.text, 12, Weight::kNormal, width, "zh");
            mostLines = std::max(mostLines, lines.size());
            std::string joined;
            for (const std::string& line : lines)
                joined += line + "\n";
            for (const std::string& word : c.words)
                EXPECT_NE(joined.find(word), std::string::npos)
                    << word << " is cut at width " << width << ":\n"
                    << joined;
        }
        EXPECT_GE(mostLines, 5u) << "narrow widths still break the text between words";
    }
    // Nothing to divide, or nothing it can read: no words, no failure.
    EXPECT_TRUE(WordsOf("", "zh").empty());
    EXPECT_TRUE(WordsOf("\xff\xfe划算", "zh").empty());
    const auto words = WordsOf("最划算的", "zh");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(std::string("最划算的").substr(words[0].begin, words[0].end - words[0].begin),
              "划算");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace skingen
