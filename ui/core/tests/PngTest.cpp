#include "ui/core/Png.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Png.h"
#include "tests/support/TempDir.h"
#include "ui/core/Bmp.h"

namespace ui {
namespace {

using zelvo::test::PngBytes;
using zelvo::test::PngChunk;
using zelvo::test::PngFile;
using zelvo::test::PngHeader;
using zelvo::test::PngImageData;

constexpr uint32_t kKey = 0xFFBF07FBu;

// 3 x 2: white, black, the colour key; blue, green, red.
COLORREF Small(int x, int y) {
    static const COLORREF colours[2][3] = {{RGB(255, 255, 255), RGB(0, 0, 0), RGB(191, 7, 251)},
                                           {RGB(0, 0, 255), RGB(0, 255, 0), RGB(255, 0, 0)}};
    return colours[y][x];
}
const std::vector<uint32_t> kSmallPixels = {0xFFFFFFFFu, 0xFF000000u, kKey,
                                            0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};

// A file of one header and the rows given (each behind its filter byte).
PngBytes Png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
             const PngBytes& rows, const std::vector<PngBytes>& before = {}) {
    std::vector<PngBytes> chunks = {PngHeader(width, height, depth, colourType)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(PngChunk("IDAT", PngImageData(rows)));
    chunks.push_back(PngChunk("IEND", {}));
    return PngFile(chunks);
}

// A whole black file of one bit per pixel, small however large its size.
PngBytes BlackPng(uint32_t width, uint32_t height) {
    return Png(width, height, 1, 0, PngBytes(size_t((width + 7) / 8 + 1) * height, 0));
}

bool Decode(const PngBytes& b, Image& out) {
    return DecodePng(b.data(), b.size(), out);
}

// Every colour type and depth reads as the opaque pixels it stores; an alpha channel is fine
// where every pixel is opaque, and the colour key comes through it exactly.
TEST(Png, EveryColourTypeReadsAsTheOpaquePixelsItStores) {
    const struct {
        const char* name;
        PngBytes file;
        std::vector<uint32_t> pixels;  // row by row from the top
    } cases[] = {
        {"8-bit RGB", zelvo::test::RgbPng(3, 2, Small), kSmallPixels},
        {"8-bit RGBA, all opaque",
         Png(3, 2, 8, 6, {0, 255, 255, 255, 255, 0,   0,
                          0, 255, 191, 7,   251, 255,  //
                          1, 0,   0,   255, 255, 0,   255,
                          1, 0,   0,   0,   0,   0}),  // the second row as differences
         {0xFFFFFFFFu, 0xFF000000u, kKey, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u}},
        {"16-bit RGB", Png(1, 1, 16, 2, {0, 0xBF, 0x12, 0x07, 0x34, 0xFB, 0x56}), {kKey}},
        {"8-bit grey", Png(2, 1, 8, 0, {0, 0x00, 0x80}), {0xFF000000u, 0xFF808080u}},
        {"1-bit grey", Png(3, 1, 1, 0, {0, 0b10100000}), {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu}},
        {"palette",
         Png(2, 1, 8, 3, {0, 1, 0}, {PngChunk("PLTE", {191, 7, 251, 10, 20, 30})}),
         {0xFF0A141Eu, kKey}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        ASSERT_TRUE(Decode(c.file, img));
        ASSERT_EQ(img.pixels.size(), c.pixels.size());
        EXPECT_EQ(img.width * img.height, static_cast<int>(c.pixels.size()));
        EXPECT_EQ(img.pixels, c.pixels);
        EXPECT_EQ(img.scale, 1);
    }
}

// Whatever is refused leaves no picture: a caller draws its fallback instead.
TEST(Png, TruncatedCorruptTranslucentOrOversizedFilesAreRefused) {
    const PngBytes good = zelvo::test::RgbPng(3, 2, Small);
    PngBytes badCrc = good;
    badCrc[good.size() - 20] ^= 0x40;  // inside the image data
    std::vector<std::pair<std::string, PngBytes>> cases = {
        {"not a PNG", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a corrupt chunk", badCrc},
        {"a translucent pixel", Png(1, 1, 8, 6, {0, 191, 7, 251, 254})},
        {"a transparent palette entry",
         Png(1, 1, 8, 3, {0, 0}, {PngChunk("PLTE", {191, 7, 251}), PngChunk("tRNS", {0})})},
        {"too little image data", Png(3, 2, 8, 2, {0, 1, 2, 3})},
        {"no header first", PngFile({PngChunk("IEND", {})})},
        {"a chunk longer than the file",
         [&] {
             PngBytes file = good;
             file[33] = 0x7F;  // the length of the chunk after the header: 2 GB
             return file;
         }()},
        {"no end", PngBytes(good.begin(), good.end() - 12)},
        {"no width", Png(0, 1, 8, 2, {0})},
        // Whole files, refused by their header alone: pixels for them are never allocated.
        {"a side over the bound", BlackPng(kBmpMaxSide + 1, 1)},
        {"more pixels than the bound", BlackPng(4097, 4097)},
        {"the largest size the format holds", Png(0x7FFFFFFF, 0x7FFFFFFF, 8, 2, {})},
    };
    for (size_t n = 0; n < good.size(); ++n)
        cases.emplace_back("cut after " + std::to_string(n) + " bytes",
                           PngBytes(good.begin(), good.begin() + static_cast<long>(n)));
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        Image img;
        img.width = 1;
        img.pixels = {1};
        EXPECT_FALSE(Decode(file, img));
        EXPECT_TRUE(img.pixels.empty());
        EXPECT_EQ(img.width, 0);
    }
    Image img;
    EXPECT_FALSE(DecodePng(nullptr, 0, img));
    EXPECT_TRUE(Decode(good, img)) << "the file the cases spoil is a good one";
    EXPECT_TRUE(Decode(BlackPng(kBmpMaxSide, 1024), img)) << "the largest size within the bounds";
}

TEST(Png, FilesAreReadWholeAndKeptUntilTheyChange) {
    const zelvo::test::TempDir dir;
    const std::string path = dir.Path("pic@2x.png");
    Image img;
    EXPECT_FALSE(LoadPngFile(path, img));
    ASSERT_TRUE(zelvo::test::WritePngFile(path, zelvo::test::RgbPng(3, 2, Small)));
    ASSERT_TRUE(LoadPngFile(path, img));
    EXPECT_EQ(img.pixels, kSmallPixels);
    EXPECT_FALSE(LoadPngFile(dir.Path(), img)) << "a folder is no picture";

    const auto cached = LoadPngFileCached(path);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->pixels, kSmallPixels);
    // The same path read as the other format is decoded as that one: a PNG is no bitmap.
    EXPECT_EQ(LoadBmpFileCached(path), nullptr);
    ASSERT_NE(LoadPngFileCached(path), nullptr);
    ASSERT_TRUE(zelvo::test::WritePngFile(path, {0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(LoadPngFileCached(path), nullptr);
}

}  // namespace
}  // namespace ui
