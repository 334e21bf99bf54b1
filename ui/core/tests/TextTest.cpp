// Text drawn by Dc: characters the selected face lacks (Chinese in a Latin face) come from
// another installed font instead of showing as empty boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/core/Dc.h"

namespace ui {
namespace {

constexpr int kWidth = 260;
constexpr int kHeight = 64;
constexpr int kOrigin = 4;
constexpr int kFontPixels = 32;

// True when fontconfig knows a font that covers Chinese.
bool HaveChineseFont() {
    FILE* pipe = popen("fc-list :lang=zh 2>/dev/null", "r");
    if (!pipe)
        return false;
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Which pixels of a column range are lit.
struct Ink {
    int width = 0;
    std::vector<bool> lit;  // kHeight rows of `width`
    int Count() const {
        int n = 0;
        for (bool b : lit)
            n += b ? 1 : 0;
        return n;
    }
    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < kHeight && lit[size_t(y) * width + x];
    }
};

// A black canvas with `text` drawn in white, transparent background, at (kOrigin, kOrigin).
class Canvas {
public:
    explicit Canvas(std::u16string_view text) {
        LOGFONT lf;
        lf.lfHeight = -kFontPixels;
        lf.lfFaceName = u"Sans";
        m_font.CreateFontIndirect(&lf);
        m_bitmap.CreateCompatibleBitmap(nullptr, kWidth, kHeight);
        m_dc.CreateCompatibleDC(nullptr);
        m_dc.SelectObject(&m_bitmap);
        m_dc.SelectObject(&m_font);
        m_dc.SetTextColor(RGB(255, 255, 255));
        m_dc.SetBkMode(TRANSPARENT);
        m_drawn = m_dc.TextOut(kOrigin, kOrigin, text);
    }
    bool Drawn() const { return m_drawn; }
    int Advance(std::u16string_view text) { return m_dc.GetTextExtent(text).cx; }
    Ink Cells(int left, int right) const {
        Ink ink;
        ink.width = std::max(0, right - left);
        ink.lit.resize(size_t(ink.width) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < ink.width; ++x)
                ink.lit[size_t(y) * ink.width + x] = GetGValue(m_dc.GetPixel(left + x, y)) > 128;
        return ink;
    }

private:
    CFont m_font;
    CBitmap m_bitmap;
    Dc m_dc;
    bool m_drawn = false;
};

// The fewest pixels that differ between two ink patterns, over small shifts of one of them.
int LeastDifference(const Ink& a, const Ink& b) {
    int best = -1;
    const int width = std::max(a.width, b.width);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int diff = 0;
            for (int y = -2; y < kHeight + 2; ++y)
                for (int x = -2; x < width + 2; ++x)
                    diff += a.At(x, y) != b.At(x + dx, y + dy) ? 1 : 0;
            if (best < 0 || diff < best)
                best = diff;
        }
    return best;
}

TEST(Text, ChineseCharactersAreDrawnWithAFontThatHasThem) {
    if (!HaveChineseFont())
        GTEST_SKIP() << "no font covering Chinese is installed (fc-list :lang=zh lists none)";
    Canvas canvas(u"(\u79bb\u7ebf)");  // "(离线)"
    ASSERT_TRUE(canvas.Drawn());
    const int open = kOrigin + canvas.Advance(u"(");
    const int li = kOrigin + canvas.Advance(u"(\u79bb");
    const int xian = kOrigin + canvas.Advance(u"(\u79bb\u7ebf");
    ASSERT_LT(kOrigin, open);
    // Each Chinese character is about a square of the font's size.
    EXPECT_GE(li - open, kFontPixels * 3 / 4);
    EXPECT_GE(xian - li, kFontPixels * 3 / 4);

    const Ink paren = canvas.Cells(kOrigin, open);
    const Ink first = canvas.Cells(open, li);
    const Ink second = canvas.Cells(li, xian);
    ASSERT_GT(paren.Count(), 0) << "the Latin parenthesis is drawn";
    EXPECT_GE(first.Count(), paren.Count()) << "the first character has ink like a glyph";
    EXPECT_GE(second.Count(), paren.Count()) << "the second character has ink like a glyph";

    // Two different characters drawn as the same missing-glyph box would look alike.
    const int most = std::max(first.Count(), second.Count());
    EXPECT_GT(LeastDifference(first, second), most / 4)
        << "the two characters are drawn alike: missing-glyph boxes";

    // Nor does the first look like what stands for an unassigned code point.
    Canvas unassigned(u"\u0378");
    ASSERT_TRUE(unassigned.Drawn());
    const Ink box = unassigned.Cells(kOrigin, kOrigin + std::max(1, unassigned.Advance(u"\u0378")));
    EXPECT_GT(LeastDifference(first, box), std::max(first.Count(), box.Count()) / 4)
        << "the first character is drawn as the missing-glyph box";
}

TEST(Text, AnOpaqueBackgroundCoversTheExtentOfMixedText) {
    if (!HaveChineseFont())
        GTEST_SKIP() << "no font covering Chinese is installed (fc-list :lang=zh lists none)";
    LOGFONT lf;
    lf.lfHeight = -kFontPixels;
    CFont font;
    font.CreateFontIndirect(&lf);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(nullptr, kWidth, kHeight));
    Dc dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&bitmap);
    dc.SelectObject(&font);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.SetBkColor(RGB(0, 0, 200));
    dc.SetBkMode(OPAQUE);
    const std::u16string text = u"(\u79bb\u7ebf)";
    const CSize extent = dc.GetTextExtent(text);
    ASSERT_GT(extent.cx, 2 * kFontPixels);
    ASSERT_GE(extent.cy, kFontPixels);
    ASSERT_LT(kOrigin + extent.cx + 1, kWidth);
    ASSERT_LT(kOrigin + extent.cy + 1, kHeight);
    ASSERT_TRUE(dc.TextOut(kOrigin, kOrigin, text));
    // The background colour fills the extent (its corners carry no ink) and nothing beyond.
    EXPECT_EQ(dc.GetPixel(kOrigin, kOrigin), RGB(0, 0, 200));
    EXPECT_EQ(dc.GetPixel(kOrigin + extent.cx - 1, kOrigin + extent.cy - 1), RGB(0, 0, 200));
    EXPECT_EQ(dc.GetPixel(kOrigin + extent.cx + 1, kOrigin), RGB(0, 0, 0));
    EXPECT_EQ(dc.GetPixel(kOrigin, kOrigin + extent.cy + 1), RGB(0, 0, 0));
}

}  // namespace
}  // namespace ui
