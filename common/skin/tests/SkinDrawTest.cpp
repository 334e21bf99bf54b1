#include "common/skin/SkinDraw.h"

#include <gtest/gtest.h>

#include "common/skin/MemDC.h"
#include "common/skin/tests/SkinTestSupport.h"
#include "tests/support/Png.h"
#include "ui/core/Bmp.h"
#include "ui/core/Dc.h"

namespace {

using skintest::FrameworkTest;
using skintest::ToColorRef;
using skintest::WriteBmp;

SkinRect Rect(int width, int height) {
    return SkinRect{0, 0, width, height};
}

TEST(CenteredPositionTest, TruncatesTowardZeroForOddAndNegativeDifferences) {
    struct Case {
        SkinRect bg;
        SkinRect picture;
        ui::CPoint expected;
    };
    // The halves follow C++ integer division, which drops the fraction toward zero: (600 - 605) /
    // 2 is -2, where rounding down would give -3.
    const Case cases[] = {
        {Rect(300, 600), Rect(100, 50), {100, 275}},
        {Rect(300, 600), Rect(299, 599), {0, 0}},  // one pixel narrower: the half is dropped
        {Rect(300, 600), Rect(297, 600), {1, 0}},
        {Rect(300, 600), Rect(301, 601), {0, 0}},  // -1 / 2 truncates to 0, not -1
        {Rect(300, 600), Rect(303, 650), {-1, -25}},
        {Rect(300, 600), Rect(400, 605), {-50, -2}},
        // Only the sizes count, not where the theme places the two rectangles.
        {SkinRect{5, 7, 305, 607}, SkinRect{40, 40, 140, 90}, {100, 275}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CenteredPosition(c.bg, c.picture), c.expected)
            << c.picture.Width() << "x" << c.picture.Height() << " in " << c.bg.Width() << "x"
            << c.bg.Height();
    }
}

class SkinDrawTest : public FrameworkTest {
protected:
    // A memory surface of `width` x `height` filled with `fill`.
    struct Surface {
        // Members are destroyed in reverse order, so the DC goes before the bitmap that is
        // selected into it. Keep the bitmap declared first.
        ui::CBitmap bitmap;
        ui::Dc dc;
    };
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, not
    // the test that called it.
    static void MakeSurface(Surface& s, int width, int height, ui::COLORREF fill) {
        ASSERT_TRUE(s.dc.CreateCompatibleDC(nullptr));
        ASSERT_TRUE(s.bitmap.CreateCompatibleBitmap(&s.dc, width, height));
        s.dc.SelectObject(&s.bitmap);
        s.dc.FillSolidRect(0, 0, width, height, fill);
    }
};

// Cannot be mistaken for a Marker pixel, whose blue is 200 and whose red is at least 10 for the
// coordinates used here.
constexpr ui::COLORREF kFill = ui::RGB(1, 2, 3);

// Each pixel of the fixture tells where in the file it came from.
ui::COLORREF Marker(int x, int y) {
    return ui::RGB(10 + x, 20 + y, 200);
}

TEST_F(SkinDrawTest, DrawsTheFileAtItsOwnSizeAndPosition) {
    const std::string file = m_dir.Path("pic.bmp");
    ASSERT_TRUE(WriteBmp(file, 3, 2, Marker));
    Surface s;
    MakeSurface(s, 10, 10, kFill);
    EXPECT_TRUE(DrawBitmapFile(&s.dc, Utf8ToUtf16(file), 4, 5));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // The 3 x 2 picture at (4, 5) covers x 4 to 6 and y 5 to 6, so (6, 6) must show
            // Marker(2, 1). The whole surface is compared to catch drawing outside that area too.
            const bool inside = x >= 4 && x < 7 && y >= 5 && y < 7;
            EXPECT_EQ(s.dc.GetPixel(x, y), inside ? Marker(x - 4, y - 5) : kFill) << x << "," << y;
        }
    }
    // A negative position (a picture wider than its BG) cuts its left and top off.
    EXPECT_TRUE(DrawBitmapFile(&s.dc, Utf8ToUtf16(file), -1, -1));
    // Shifted by -1 both ways, file pixel (1, 1) lands on (0, 0) and (2, 1) on (1, 0). Target x =
    // 2 is already past the picture's right edge.
    EXPECT_EQ(s.dc.GetPixel(0, 0), Marker(1, 1));
    EXPECT_EQ(s.dc.GetPixel(1, 0), Marker(2, 1));
    EXPECT_EQ(s.dc.GetPixel(2, 0), kFill);
}

// The pixel scale of a screen of double density while it lives.
struct DoubleDensity {
    DoubleDensity() { ui::SetPixelScale(2); }
    ~DoubleDensity() { ui::SetPixelScale(1); }
};

// A pixel of the sharper fixture, also telling where it came from.
ui::COLORREF SharpMarker(int x, int y) {
    return ui::RGB(100 + x, 120 + y, 50);
}

// At twice the pixel scale the picture's sharper file ("pic@2x.png") is drawn, pixel for pixel,
// over the picture's logical place; without one, or with one that does not load or has another
// size, the picture is drawn with each of its pixels doubled. Sizes and positions stay logical.
TEST_F(SkinDrawTest, AtDoubleDensityTheSharperFileIsDrawnWhereItHasTheScaledSize) {
    const DoubleDensity dense;
    const std::string file = m_dir.Path("pic.bmp");
    const std::string sharp = ui::ScaledPicturePath(file, 2);
    EXPECT_EQ(sharp, m_dir.Path("pic@2x.png"));
    ASSERT_TRUE(WriteBmp(file, 3, 2, Marker));
    const zelvo::test::PngBytes sharpFile = zelvo::test::RgbPng(6, 4, SharpMarker);
    const struct {
        const char* name;
        zelvo::test::PngBytes bytes;  // empty: no sharper file
        bool sharpDrawn;
        bool asBitmap = false;  // a bitmap of the right size under the sharper file's name
    } cases[] = {
        {"sharper file", sharpFile, true},
        {"no sharper file", {}, false},
        {"sharper file of another size", zelvo::test::RgbPng(5, 4, SharpMarker), false},
        {"truncated sharper file", zelvo::test::PngBytes(sharpFile.begin(), sharpFile.end() - 13),
         false},
        {"sharper file that is a bitmap", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(sharp.c_str());
        if (!c.bytes.empty()) {
            ASSERT_TRUE(zelvo::test::WritePngFile(sharp, c.bytes));
        }
        if (c.asBitmap) {
            ASSERT_TRUE(WriteBmp(sharp, 6, 4, SharpMarker));
        }
        Surface s;
        MakeSurface(s, 10, 10, kFill);
        EXPECT_TRUE(DrawBitmapFile(&s.dc, Utf8ToUtf16(file), 4, 5));
        ui::Image pixels;
        ui::SurfaceToImage(s.bitmap.Surface(), pixels);
        ASSERT_EQ(pixels.scale, 2);
        ASSERT_EQ(pixels.width, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 8 && x < 14 && y >= 10 && y < 14;
                const ui::COLORREF expected = !inside        ? kFill
                                              : c.sharpDrawn ? SharpMarker(x - 8, y - 10)
                                                             : Marker((x - 8) / 2, (y - 10) / 2);
                ASSERT_EQ(ToColorRef(pixels.At(x, y)), expected) << x << "," << y;
            }
        // A bitmap of the file has the picture's logical size and the pixels drawn above.
        ui::CBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(file));
        EXPECT_EQ(bitmap.Width(), 3);
        EXPECT_EQ(bitmap.Height(), 2);
        ui::Dc source;
        ASSERT_TRUE(source.CreateCompatibleDC(nullptr));
        source.SelectObject(&bitmap);
        EXPECT_EQ(source.GetPixel(2, 1), c.sharpDrawn ? SharpMarker(4, 2) : Marker(2, 1));
        EXPECT_EQ(source.GetPixel(3, 0), ui::COLORREF(0xFFFFFFFF)) << "outside: logical size";
        source.SelectObject(static_cast<ui::CBitmap*>(nullptr));
    }
    // A logical pixel set at this scale covers all four of its pixels.
    Surface s;
    MakeSurface(s, 4, 4, kFill);
    s.dc.SetPixel(1, 2, ui::RGB(9, 8, 7));
    ui::Image pixels;
    ui::SurfaceToImage(s.bitmap.Surface(), pixels);
    for (int y = 4; y < 6; ++y)
        for (int x = 2; x < 4; ++x)
            EXPECT_EQ(ToColorRef(pixels.At(x, y)), ui::RGB(9, 8, 7)) << x << "," << y;
    EXPECT_EQ(ToColorRef(pixels.At(4, 4)), kFill);
}

TEST_F(SkinDrawTest, AFileThatDoesNotLoadDrawsNothing) {
    const std::string notBmp = m_dir.Path("text.bmp");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // draw tries to read it.
    std::ofstream(notBmp) << "not a bitmap";
    Surface s;
    MakeSurface(s, 4, 4, kFill);
    EXPECT_FALSE(DrawBitmapFile(&s.dc, Utf8ToUtf16(m_dir.Path("missing.bmp")), 0, 0));
    EXPECT_FALSE(DrawBitmapFile(&s.dc, Utf8ToUtf16(notBmp), 0, 0));
    EXPECT_FALSE(DrawBitmapFile(nullptr, Utf8ToUtf16(notBmp), 0, 0));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(s.dc.GetPixel(x, y), kFill);
        }
    }
}

TEST_F(SkinDrawTest, MemDCReachesTheTargetInOneCopyAtTheEnd) {
    Surface target;
    MakeSurface(target, 20, 10, kFill);
    {
        // The inner block matters: the copy to the target happens when mem is destroyed at its
        // end.
        CMemDC mem(&target.dc, ui::CRect(0, 0, 20, 10));
        EXPECT_EQ(mem.GetPixel(0, 0), ui::GetSysColor(ui::COLOR_BTNFACE));
        // The arguments are x, y, width and height, so the fill covers x 2 to 5 and y 3 to 7.
        // Pixel (6, 4), checked below, is the first one to its right.
        mem.FillSolidRect(2, 3, 4, 5, ui::RGB(0, 0, 255));
        // Nothing reaches the target while the paint is under way.
        EXPECT_EQ(target.dc.GetPixel(0, 0), kFill);
        EXPECT_EQ(target.dc.GetPixel(3, 4), kFill);
    }
    EXPECT_EQ(target.dc.GetPixel(0, 0), ui::GetSysColor(ui::COLOR_BTNFACE));
    EXPECT_EQ(target.dc.GetPixel(19, 9), ui::GetSysColor(ui::COLOR_BTNFACE));
    EXPECT_EQ(target.dc.GetPixel(3, 4), ui::RGB(0, 0, 255));
    EXPECT_EQ(target.dc.GetPixel(6, 4), ui::GetSysColor(ui::COLOR_BTNFACE));
}

// A frameless window that paints its background from one skin bitmap.
class SkinnedWindow : public ui::CWnd {
public:
    std::u16string m_strBgFile;

protected:
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override { return DrawBitmapFile(pDC, m_strBgFile, 0, 0); }
};

constexpr ui::COLORREF kBody = ui::RGB(30, 90, 150);
// The key read back below is 0x00FB07BF, that is red 191, green 7, blue 251. This colour differs
// by one in blue only, so a key match with any tolerance would wrongly cut it.
constexpr ui::COLORREF kNearKey = ui::RGB(191, 7, 250);

TEST_F(SkinDrawTest, ColourKeyCutsItsPixelsAndKeepsEveryOther) {
    const std::string file = m_dir.Path("bg.bmp");
    // Keyed 2x2 corners, one pixel a single step away from the key in the middle.
    ASSERT_TRUE(WriteBmp(file, 20, 10, [](int x, int y) {
        const bool corner = (x < 2 || x >= 18) && (y < 2 || y >= 8);
        if (corner) {
            return kSkinColorKey;
        }
        return x == 10 && y == 5 ? kNearKey : kBody;
    }));
    SkinnedWindow wnd;
    wnd.m_strBgFile = Utf8ToUtf16(file);
    ASSERT_TRUE(wnd.CreateEx(0, u"SkinnedWindow", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                             ui::CRect(50, 60, 70, 70), nullptr, 0));
    ApplyColorKeyLayering(&wnd);
    // A second call must leave the key in force.
    ApplyColorKeyLayering(&wnd);
    EXPECT_TRUE(wnd.GetExStyle() & ui::WS_EX_LAYERED);
    ui::COLORREF key = 0;
    ui::BYTE alpha = 0;
    ui::DWORD flags = 0;
    ASSERT_TRUE(wnd.GetLayeredWindowAttributes(&key, &alpha, &flags));
    EXPECT_EQ(key, 0x00FB07BFu);
    // An alpha of 218 is stored, but the flags hold LWA_COLORKEY alone, so it must not dim the
    // window: the pixels that are kept are expected at 255 below.
    EXPECT_EQ(alpha, 218);
    EXPECT_EQ(flags, ui::LWA_COLORKEY);

    wnd.RedrawWindow();
    const ui::Image image = Render(wnd);
    ASSERT_EQ(image.width, 20);
    ASSERT_EQ(image.height, 10);
    for (const ui::CPoint corner : {ui::CPoint(0, 0), ui::CPoint(1, 1), ui::CPoint(19, 0),
                                    ui::CPoint(0, 9), ui::CPoint(18, 8)}) {
        // The top byte of an image pixel is its alpha; 0 means the key cut it out.
        EXPECT_EQ(image.At(corner.x, corner.y) >> 24, 0u) << corner.x << "," << corner.y;
    }
    EXPECT_EQ(image.At(10, 5) >> 24, 255u);
    EXPECT_EQ(ToColorRef(image.At(10, 5)), kNearKey);
    // The first pixel right of the 2 x 2 corner block, which shows that the cut ends where the
    // block does.
    EXPECT_EQ(image.At(2, 0) >> 24, 255u);
    EXPECT_EQ(ToColorRef(image.At(2, 0)), kBody);
}

// Records the system commands it receives and the presses that follow them.
class DragWindow : public ui::CWnd {
public:
    std::vector<ui::WPARAM> commands;

    // Recording does not consume the command: it still goes to the base class.
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == ui::WM_SYSCOMMAND) {
            commands.push_back(wParam);
        }
        return ui::CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST_F(SkinDrawTest, BeginWindowDragRunsTheSystemMove) {
    DragWindow wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"DragWindow", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                             ui::CRect(100, 100, 200, 150), nullptr, 0));
    // Put the pointer in place before the drag, because the recorded move must start from the
    // pointer's position.
    Backend().MoveTo(ui::CPoint(120, 110));
    BeginWindowDrag(&wnd);
    ASSERT_EQ(wnd.commands.size(), 1u);
    EXPECT_EQ(wnd.commands[0], 0xF012u);
    const auto& moves = Backend().SystemMoves();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].hwnd, wnd.GetSafeHwnd());
    EXPECT_EQ(moves[0].start, ui::CPoint(120, 110));
    // A null window is ignored, so the number of recorded moves stays at one.
    BeginWindowDrag(nullptr);
    EXPECT_EQ(Backend().SystemMoves().size(), 1u);
}

}  // namespace
