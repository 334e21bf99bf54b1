// The mask window: black at alpha 150 all over, no colour key, laid over the main window below
// its title strip, and taking the presses aimed at what it covers.
#include <gtest/gtest.h>

#include "client/skin/MaskDlg.h"
#include "client/skin/tests/SkinWindowFixture.h"

namespace skinwnd {
namespace {

class MaskDlgTest : public SkinWindowTest {
protected:
    // Where the main window lays it: over its area below the title strip.
    void PlaceOverMain() {
        mask.MoveWindow(kMainRect.left, kMainRect.top + kTitleStrip, kMainRect.Width(),
                        kMainRect.Height() - kTitleStrip, TRUE);
        mask.ShowWindow(ui::SW_SHOW);
        Backend().RunPending();
    }
    // Source-over of one rendered pixel on an opaque one, per channel.
    static ui::COLORREF Over(uint32_t top, uint32_t bottom) {
        const int a = Alpha(top);
        auto mix = [a](int t, int b) { return (t * a + b * (255 - a) + 127) / 255; };
        return ui::RGB(mix((top >> 16) & 0xFF, (bottom >> 16) & 0xFF),
                       mix((top >> 8) & 0xFF, (bottom >> 8) & 0xFF),
                       mix(top & 0xFF, bottom & 0xFF));
    }
};

TEST_F(MaskDlgTest, CreatedHiddenAndTranslucentWithoutColourKey) {
    EXPECT_FALSE(mask.IsWindowVisible());
    EXPECT_NE(mask.GetExStyle() & ui::WS_EX_LAYERED, 0u);
    ui::COLORREF key = 1;
    ui::BYTE alpha = 0;
    ui::DWORD flags = 0;
    ASSERT_TRUE(mask.GetLayeredWindowAttributes(&key, &alpha, &flags));
    EXPECT_EQ(alpha, 150);
    EXPECT_EQ(flags, ui::LWA_ALPHA);
    for (int id : {ui::IDOK, ui::IDCANCEL}) {
        ASSERT_NE(mask.GetDlgItem(id), nullptr);
        EXPECT_FALSE(mask.GetDlgItem(id)->IsWindowVisible());
    }
}

TEST_F(MaskDlgTest, VeilsTheWhitePageInUniformDarkGreyAndLeavesTheTitleStrip) {
    PlaceOverMain();
    const ui::Image veil = Render(mask);
    ASSERT_EQ(veil.width, kMainRect.Width());
    ASSERT_EQ(veil.height, kMainRect.Height() - kTitleStrip);
    for (uint32_t p : veil.pixels)
        ASSERT_EQ(p, 0x96000000u);  // black at alpha 150, even the skin's key colour is not cut

    // What the screen shows: the veil over the main window's white body, the strip untouched.
    const ui::Image page = Render(main);
    ASSERT_EQ(page.width, kMainRect.Width());
    ui::CRect maskRect;
    mask.GetWindowRect(&maskRect);
    for (const ui::CPoint pt :
         {ui::CPoint(0, 0), ui::CPoint(287, kTitleStrip - 1), ui::CPoint(0, kTitleStrip),
          ui::CPoint(150, 400), ui::CPoint(287, 739)}) {
        SCOPED_TRACE(testing::Message() << pt.x << "," << pt.y);
        const ui::CPoint screen(kMainRect.left + pt.x, kMainRect.top + pt.y);
        const uint32_t below = page.At(pt.x, pt.y);
        ASSERT_EQ(Rgb(below), kWhite);
        const ui::COLORREF seen =
            maskRect.PtInRect(screen)
                ? Over(veil.At(screen.x - maskRect.left, screen.y - maskRect.top), below)
                : Rgb(below);
        if (pt.y < kTitleStrip)
            EXPECT_EQ(seen, kWhite);
        else
            EXPECT_EQ(seen, ui::RGB(105, 105, 105));
    }
}

TEST_F(MaskDlgTest, TakesThePressesAimedAtWhatItCovers) {
    // (150, 700) is the main window's own surface, below its browser.
    PlaceOverMain();
    Backend().Click({kMainRect.left + 150, kMainRect.top + 700});
    EXPECT_TRUE(main.presses.empty());
    Backend().Click({kMainRect.left + 150, kMainRect.top + 10});
    EXPECT_EQ(main.presses, std::vector<ui::CPoint>{ui::CPoint(150, 10)});
    mask.ShowWindow(ui::SW_HIDE);
    Backend().Click({kMainRect.left + 150, kMainRect.top + 700});
    EXPECT_EQ(main.presses, (std::vector<ui::CPoint>{ui::CPoint(150, 10), ui::CPoint(150, 700)}));
}

}  // namespace
}  // namespace skinwnd
