/*
 * Checks BMP decoding from memory, then loading, caching and drawing of BMP files, and PNG output.
 * A BmpSpec goes through Build to become file bytes, and Decode turns those into an Image whose
 * pixels are compared as 0xAARRGGBB, top row first. The file tests write the same bytes into a
 * folder of their own and use OpenCounter to tell a cached picture from one read again. Writing a
 * file opens it too, so those opens must be taken off the counter before a load is measured.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/text/Utf.h"
#include "ui/core/Bmp.h"
#include "ui/core/Dc.h"
#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first and overwrites in place; the buffer must already reach past the last
// byte written.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP with a 40-byte header, the given palette or masks, and rows as given (already padded).
struct BmpSpec {
    int32_t width = 0;
    // Positive means the rows are stored bottom up, negative top down.
    int32_t height = 0;
    uint16_t bpp = 24;
    // 0 is uncompressed, 3 takes the channel masks from `masks`.
    uint32_t compression = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> masks;    // BI_BITFIELDS
    std::vector<Bytes> rows;        // in file order
};

// Lays out a 14-byte file header, a 40-byte info header, the masks or palette, then the rows.
// Small24 has no table, so its pixels start at 54 and its 2 rows of 12 bytes make 78 bytes in all.
// Header fields not set here stay zero.
Bytes Build(const BmpSpec& s) {
    const size_t extra = s.palette.size() * 4 + s.masks.size() * 4;
    const size_t offset = 14 + 40 + extra;
    size_t data = 0;
    for (const Bytes& r : s.rows)
        data += r.size();
    // Sized in full before anything is written, because the Put functions and the copies below do
    // not grow it.
    Bytes b(offset + data, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, static_cast<uint32_t>(offset));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(s.width));
    Put32(b, 22, static_cast<uint32_t>(s.height));
    Put16(b, 26, 1);
    Put16(b, 28, s.bpp);
    Put32(b, 30, s.compression);
    Put32(b, 46, static_cast<uint32_t>(s.palette.size()));
    size_t at = 54;
    for (uint32_t m : s.masks)
        Put32(b, (at += 4) - 4, m);
    // A palette entry is stored as blue, green, red and a zero byte, the reverse of how 0x00RRGGBB
    // reads.
    for (uint32_t c : s.palette) {
        b[at++] = c & 0xFF;
        b[at++] = (c >> 8) & 0xFF;
        b[at++] = (c >> 16) & 0xFF;
        b[at++] = 0;
    }
    for (const Bytes& r : s.rows) {
        std::copy(r.begin(), r.end(), b.begin() + static_cast<long>(at));
        at += r.size();
    }
    return b;
}

// 3 x 2, 24 bits: bottom row blue, green, red; top row white, black, key colour.
BmpSpec Small24() {
    BmpSpec s;
    s.width = 3;
    s.height = 2;
    // Three pixels take 9 bytes and rows are padded to a multiple of 4, hence the three zeros at
    // the end of each. 251, 7, 191 are blue, green and red of the key colour, 0xFFBF07FB once
    // decoded.
    s.rows = {{0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0},
              {0xFF, 0xFF, 0xFF, 0, 0, 0, 251, 7, 191, 0, 0, 0}};
    return s;
}

bool Decode(const Bytes& b, Image& out) {
    return DecodeBmp(b.data(), b.size(), out);
}

TEST(Bmp, TwentyFourBitRowsArePaddedAndStoredBottomUp) {
    Image img;
    ASSERT_TRUE(Decode(Build(Small24()), img));
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    // At takes the column, then the row counted from the top, so (0, 0) comes from the second row
    // in the file and (0, 1) from the first.
    EXPECT_EQ(img.At(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(img.At(1, 0), 0xFF000000u);
    EXPECT_EQ(img.At(2, 0), 0xFFBF07FBu);
    EXPECT_EQ(img.At(0, 1), 0xFF0000FFu);
    EXPECT_EQ(img.At(1, 1), 0xFF00FF00u);
    EXPECT_EQ(img.At(2, 1), 0xFFFF0000u);
}

TEST(Bmp, OtherDepthsAndOrientations) {
    struct Case {
        const char* name;
        BmpSpec spec;
        std::vector<uint32_t> expected;  // row by row from the top
    };
    std::vector<Case> cases;
    {
        BmpSpec s;  // 32 bits, top-down; the fourth byte does not make pixels transparent
        s.width = 2;
        s.height = -1;
        s.bpp = 32;
        // Blue 1, green 2, red 3 give 0xFF030201. Alpha comes out as 0xFF whether the fourth byte
        // is 0 or 0x80.
        s.rows = {{1, 2, 3, 0, 4, 5, 6, 0x80}};
        cases.push_back({"32-bit top-down", s, {0xFF030201u, 0xFF060504u}});
    }
    {
        BmpSpec s;  // 8-bit palette
        s.width = 3;
        s.height = 1;
        s.bpp = 8;
        s.palette = {0x112233, 0x445566};
        // Three palette indexes and one padding byte.
        s.rows = {{1, 0, 1, 0}};
        cases.push_back({"8-bit", s, {0xFF445566u, 0xFF112233u, 0xFF445566u}});
    }
    {
        BmpSpec s;  // 4-bit: high nibble first
        s.width = 3;
        s.height = 1;
        s.bpp = 4;
        s.palette = {0x000000, 0xFF0000, 0x00FF00};
        // 0x12 holds index 1, then index 2: red, green. The high nibble of the next byte is the
        // third pixel, black; its low nibble lies past the width.
        s.rows = {{0x12, 0x00, 0, 0}};
        cases.push_back({"4-bit", s, {0xFFFF0000u, 0xFF00FF00u, 0xFF000000u}});
    }
    {
        BmpSpec s;  // 1-bit: most significant bit first
        s.width = 9;
        s.height = 1;
        s.bpp = 1;
        s.palette = {0x000000, 0xFFFFFF};
        // 0xA0 is 1010 0000, the first eight pixels; the ninth is the top bit of 0x80. A width of
        // 9 makes the decoder cross into a second byte.
        s.rows = {{0xA0, 0x80, 0, 0}};
        cases.push_back({"1-bit",
                         s,
                         {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u,
                          0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFFFFFFFFu}});
    }
    {
        BmpSpec s;  // 16-bit 5-5-5
        s.width = 1;
        s.height = 1;
        s.bpp = 16;
        // Low byte first this is 0x7C00, the five red bits all set, and a full 31 must widen to
        // 0xFF rather than 0xF8.
        s.rows = {{0x00, 0x7C, 0, 0}};
        cases.push_back({"16-bit 555", s, {0xFFFF0000u}});
    }
    {
        BmpSpec s;  // 16-bit 5-6-5 bit fields
        s.width = 2;
        s.height = 1;
        s.bpp = 16;
        s.compression = 3;
        s.masks = {0xF800, 0x07E0, 0x001F};
        // The values are 0x07E0 and 0x001F, each filling one mask completely, so green and blue
        // must reach 0xFF.
        s.rows = {{0xE0, 0x07, 0x1F, 0x00}};
        cases.push_back({"16-bit 565", s, {0xFF00FF00u, 0xFF0000FFu}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        ASSERT_TRUE(Decode(Build(c.spec), img));
        ASSERT_EQ(img.pixels.size(), c.expected.size());
        EXPECT_EQ(img.pixels, c.expected);
    }
}

// The 12-byte header has 16-bit fields: width at 18, height at 20, planes at 22, bits per pixel at
// 24. The pixels follow at 14 + 12 = 26, and 9, 8, 7 plus one padding byte decode to 0xFF070809.
TEST(Bmp, TheCoreHeaderIsRead) {
    Bytes b(14 + 12 + 4, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, 26);
    Put32(b, 14, 12);
    Put16(b, 18, 1);
    Put16(b, 20, 1);
    Put16(b, 22, 1);
    Put16(b, 24, 24);
    b[26] = 9;
    b[27] = 8;
    b[28] = 7;
    Image img;
    ASSERT_TRUE(Decode(b, img));
    EXPECT_EQ(img.At(0, 0), 0xFF070809u);
}

TEST(Bmp, EveryTruncationIsRefused) {
    const Bytes good = Build(Small24());
    Image img;
    // Runs through lengths 0 to 77 of the 78-byte file. Even a cut that loses only the final
    // padding is refused, and the image must stay empty after each failure.
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(Decode(cut, img)) << "length " << n;
        EXPECT_TRUE(img.pixels.empty());
    }
    EXPECT_TRUE(Decode(good, img));
}

TEST(Bmp, BadHeadersAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    // Each entry spoils one valid file by overwriting header fields at the offsets Build uses. The
    // most negative height has no positive 32-bit counterpart, so it cannot simply be negated into
    // a top-down row count.
    const std::vector<Case> cases = {
        {"magic", [](Bytes& b) { b[1] = 'N'; }},
        {"header size", [](Bytes& b) { Put32(b, 14, 20); }},
        {"planes", [](Bytes& b) { Put16(b, 26, 2); }},
        {"bits per pixel", [](Bytes& b) { Put16(b, 28, 7); }},
        {"run-length compression", [](Bytes& b) { Put32(b, 30, 1); }},
        {"bit fields at 24 bits", [](Bytes& b) { Put32(b, 30, 3); }},
        {"zero width", [](Bytes& b) { Put32(b, 18, 0); }},
        {"negative width", [](Bytes& b) { Put32(b, 18, static_cast<uint32_t>(-3)); }},
        {"zero height", [](Bytes& b) { Put32(b, 22, 0); }},
        {"most negative height", [](Bytes& b) { Put32(b, 22, 0x80000000u); }},
        {"huge width", [](Bytes& b) { Put32(b, 18, 100000); }},
        {"too many pixels", [](Bytes& b) { Put32(b, 18, 16384), Put32(b, 22, 16384); }},
        {"pixels beyond the end", [](Bytes& b) { Put32(b, 10, 0x7FFFFFF0u); }},
        {"pixels inside the header", [](Bytes& b) { Put32(b, 10, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so that one spoiled field is not carried into the next.
        Bytes b = Build(Small24());
        c.spoil(b);
        Image img;
        EXPECT_FALSE(Decode(b, img));
    }
    Image img;
    EXPECT_FALSE(DecodeBmp(nullptr, 0, img));

    BmpSpec paletted;
    paletted.width = 1;
    paletted.height = 1;
    paletted.bpp = 8;
    paletted.palette = {0x112233};
    paletted.rows = {{0, 0, 0, 0}};
    Bytes b = Build(paletted);
    ASSERT_TRUE(Decode(b, img));
    Put32(b, 46, 257);  // more colours than 8 bits can index
    EXPECT_FALSE(Decode(b, img));
    // 256 entries of 4 bytes need 1024 bytes after the 54 bytes of headers, while this file is 62
    // bytes long.
    Put32(b, 46, 256);  // a full table that the file does not hold
    EXPECT_FALSE(Decode(b, img));
}

class BmpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folder.
        dir = std::filesystem::temp_directory_path() /
              ("ui_bmp_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const std::string& name, const Bytes& b) {
        const std::string path = (dir / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the path is returned. An existing file is truncated and rewritten in place.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), b.size());
        return path;
    }
    std::filesystem::path dir;
};

// Counts the opens of the files in a folder, as the file system reports them.
class OpenCounter {
public:
    // Non-blocking, so that Take gets an error instead of waiting once no more events are queued.
    explicit OpenCounter(const std::filesystem::path& dir)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // Opens of `name` since the last call.
    int Take(const std::string& name) {
        // Empties the whole queue, so opens of other files in the folder are dropped as well.
        int opens = 0;
        // Aligned because the events are read in place through a cast pointer.
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name)
                    ++opens;
                // Events vary in size: a fixed part, then `len` bytes of name including its zero
                // padding. `len` is 0 when the event concerns the folder itself.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return opens;
    }

private:
    int m_fd;
};

TEST_F(BmpFiles, BitmapsLoadFromFilesAndDrawAtTheirOwnSize) {
    headless::ScopedHeadless ui;
    const std::string path = Write("title.bmp", Build(Small24()));
    CBitmap bmp;
    ASSERT_TRUE(bmp.LoadFromFile(path));
    BITMAP info;
    ASSERT_TRUE(bmp.GetBitmap(&info));
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmHeight, 2);
    EXPECT_FALSE(bmp.LoadFromFile((dir / "missing.bmp").string()));
    // A failed load also gives up the picture held before.
    EXPECT_FALSE(bmp.IsLoaded());
    EXPECT_FALSE(bmp.LoadFromFile(dir.string())) << "a folder is no bitmap";

    // Fills the window with black and draws the picture over it at (4, 5). The 3 x 2 picture
    // covers columns 4 to 6 and rows 5 and 6, so (6, 6) is its bottom right pixel, red, and (7, 6)
    // is still background.
    struct Skin : CWnd {
        std::u16string file;
        BOOL drawn = FALSE;
        BOOL OnEraseBkgnd(Dc* dc) override {
            dc->FillSolidRect(CRect(0, 0, 10, 10), RGB(0, 0, 0));
            drawn = DrawBitmapFileAt(dc, file, 4, 5);
            return TRUE;
        }
    } wnd;
    wnd.file = Utf8ToUtf16(path);
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, test::Rect(0, 0, 10, 10),
                             nullptr, 0));
    ui.backend.RunPending();
    EXPECT_TRUE(wnd.drawn);
    Image img;
    ASSERT_TRUE(headless::HeadlessBackend::Render(wnd, img));
    EXPECT_EQ(img.At(4, 5), 0xFFFFFFFFu);
    EXPECT_EQ(img.At(6, 5), 0xFFBF07FBu);
    EXPECT_EQ(img.At(6, 6), 0xFFFF0000u);
    EXPECT_EQ(img.At(7, 6), 0xFF000000u) << "nothing beyond the bitmap's own width";

    // Painting again draws the decoded picture without opening its file ...
    OpenCounter opens(dir);
    ASSERT_TRUE(opens.ok());
    // The counter was created after the first paint, so that first read is not in it. RedrawWindow
    // paints before it returns, since its default flags include RDW_UPDATENOW.
    for (int i = 0; i < 5; ++i) {
        // Cleared so that TRUE left from an earlier paint cannot pass the check.
        wnd.drawn = FALSE;
        wnd.RedrawWindow();
        EXPECT_TRUE(wnd.drawn);
    }
    EXPECT_EQ(opens.Take("title.bmp"), 0);
    // Released while nothing is shown, it is read once more at the next paint.
    ReleaseSkinPictures();
    wnd.RedrawWindow();
    EXPECT_TRUE(wnd.drawn);
    EXPECT_EQ(opens.Take("title.bmp"), 1);
    ASSERT_TRUE(headless::HeadlessBackend::Render(wnd, img));
    EXPECT_EQ(img.At(6, 6), 0xFFFF0000u);

    // ... and a changed file shows at the next paint.
    BmpSpec other = Small24();
    // rows[1] is the top row, as rows are in file order. Blue 0, green 0x80, red 0 turn its first
    // pixel into 0xFF008000.
    other.rows[1][0] = 0;
    other.rows[1][1] = 0x80;
    other.rows[1][2] = 0;
    Write("title.bmp", Build(other));
    wnd.RedrawWindow();
    ASSERT_TRUE(headless::HeadlessBackend::Render(wnd, img));
    EXPECT_EQ(img.At(4, 5), 0xFF008000u);
    std::filesystem::remove(path);
    wnd.RedrawWindow();
    // With its file gone the picture is not drawn from memory; the draw reports failure.
    EXPECT_FALSE(wnd.drawn);
}

TEST_F(BmpFiles, DecodedFilesAreKeptUntilTheFileChanges) {
    OpenCounter opens(dir);
    ASSERT_TRUE(opens.ok());
    const std::string path = Write("pic.bmp", Build(Small24()));
    // Discards the open made by writing the file, leaving only those of the load to count.
    opens.Take("pic.bmp");
    auto first = LoadBmpFileCached(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->At(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(opens.Take("pic.bmp"), 1);

    // Has exactly the size of the first picture, so the file size alone cannot reveal the change.
    BmpSpec green = Small24();
    green.rows[1][0] = 0;
    green.rows[1][1] = 0x80;
    green.rows[1][2] = 0;
    // The steps run in order and each starts from the file and cached result the previous one
    // left.
    const struct {
        const char* what;
        std::function<void()> change;  // null: the file stays as it is
        uint32_t topLeft;              // 0: no image
        int opensOfTheLoad;
    } steps[] = {
        {"unchanged", nullptr, 0xFFFFFFFFu, 0},
        {"rewritten in place at once, same size", [&] { Write("pic.bmp", Build(green)); },
         0xFF008000u, 1},
        {"unchanged again", nullptr, 0xFF008000u, 0},
        {"replaced by a renamed file",
         [&] {
             // Puts a different file under the same path without writing to the old one.
             Write("next.bmp", Build(Small24()));
             std::filesystem::rename(dir / "next.bmp", path);
         },
         0xFFFFFFFFu, 1},
        {"only its time changed",
         [&] {
             // Leaves the access time alone and sets the modification time to 12345 seconds after
             // the epoch. The content is the same, yet one new read is expected.
             timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         0xFFFFFFFFu, 1},
        {"removed", [&] { std::filesystem::remove(path); }, 0, 0},
        {"put back", [&] { Write("pic.bmp", Build(green)); }, 0xFF008000u, 1},
        {"no longer a bitmap",
         [&] {
             // Has the right magic but is far too short for the headers. The failure is remembered
             // too: the next step expects no image and no open.
             Write("pic.bmp", Bytes{'B', 'M', 1, 2});
         },
         0, 1},
        {"still not one: not read again", nullptr, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.change)
            step.change();
        // Drops the opens caused by the change itself, so the count below belongs to the load.
        opens.Take("pic.bmp");
        const auto image = LoadBmpFileCached(path);
        if (step.topLeft == 0) {
            EXPECT_EQ(image, nullptr);
        } else {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->At(0, 0), step.topLeft);
        }
        EXPECT_EQ(opens.Take("pic.bmp"), step.opensOfTheLoad);
    }
}

TEST_F(BmpFiles, RenderedImagesCanBeWrittenAsPng) {
    Image img;
    ASSERT_TRUE(Decode(Build(Small24()), img));
    const std::string path = (dir / "out.png").string();
    ASSERT_TRUE(WritePng(img, path));
    std::ifstream in(path, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    // Bytes 1 to 3 of the eight-byte PNG signature spell the name; byte 0 is not a text character.
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
}

}  // namespace
}  // namespace ui
