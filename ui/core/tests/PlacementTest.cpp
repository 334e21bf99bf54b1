#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ui/core/Placement.h"
#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::RecordingWnd;
using test::Rect;

int64_t OverlapWith(const CRect& a, const std::vector<CRect>& taken) {
    int64_t sum = 0;
    for (const CRect& t : taken) {
        CRect both;
        if (both.IntersectRect(a, t))
            sum += int64_t{both.Width()} * both.Height();
    }
    return sum;
}

// The updater's prompt (420 x 240) and the ticket window (420 x 320) both want the work area's
// centre; the other windows are what lies there already.
TEST(Placement, AWindowOpensOffTheWindowsAlreadyAboveOrCoversTheLeastOfThem) {
    const CRect topPanel(0, 28, 1280, 720);
    const CRect leftPanel(28, 0, 1280, 720);
    const CRect ticketUnderTopPanel = Rect(430, 214, 420, 320);
    struct Case {
        const char* what;
        CRect wanted;
        CRect area;
        std::vector<CRect> taken;
        CRect want;
    } cases[] = {
        {"nothing above: where it asked",
         Rect(430, 254, 420, 240),
         topPanel,
         {},
         Rect(430, 254, 420, 240)},
        {"nothing in the way: where it asked",
         Rect(430, 254, 420, 240),
         topPanel,
         {Rect(0, 28, 300, 200)},
         Rect(430, 254, 420, 240)},
        {"asked past the area, nothing in the way: the caller's place stands",
         Rect(1000, 600, 420, 240),
         topPanel,
         {},
         Rect(1000, 600, 420, 240)},
        {"asked past the area and over a window: moved inside and off it",
         Rect(1000, 600, 420, 240),
         topPanel,
         {Rect(1100, 650, 100, 50)},
         Rect(860, 402, 420, 240)},
        {"the ticket window in the centre: beside it on its row, the nearer side first",
         Rect(430, 254, 420, 240),
         topPanel,
         {ticketUnderTopPanel},
         Rect(2, 254, 420, 240)},
        {"the updater in the centre: the ticket window beside it",
         Rect(430, 214, 420, 320),
         topPanel,
         {Rect(430, 254, 420, 240)},
         Rect(2, 214, 420, 320)},
        {"a second message where the first sits: just above it",
         Rect(500, 300, 200, 100),
         topPanel,
         {Rect(500, 300, 200, 100)},
         Rect(500, 192, 200, 100)},
        {"left taken too: the right side",
         Rect(430, 254, 420, 240),
         topPanel,
         {ticketUnderTopPanel, Rect(0, 28, 428, 692)},
         Rect(858, 254, 420, 240)},
        {"both sides and the middle taken: above or below it",
         Rect(500, 300, 200, 100),
         topPanel,
         {Rect(0, 300, 1280, 100)},
         Rect(500, 192, 200, 100)},
    };
    for (const Case& c : cases) {
        const CRect placed = PlaceClearOf(c.wanted, c.area, c.taken);
        EXPECT_EQ(placed, c.want) << c.what;
        EXPECT_EQ(OverlapWith(placed, c.taken), 0) << c.what;
    }

    // At 1280 x 720 with a left panel the two do not fit side by side or one above the other:
    // the prompt covers the least of the ticket window it can (4 x 40 px of its top left
    // corner), never its middle, where the page's message is.
    const CRect ticket = Rect(444, 200, 420, 320);
    const CRect placed = PlaceClearOf(Rect(444, 240, 420, 240), leftPanel, {ticket});
    EXPECT_EQ(placed, Rect(28, 0, 420, 240));
    EXPECT_EQ(OverlapWith(placed, {ticket}), 4 * 40);
}

TEST(Placement, WindowsAboveAreThisProgramsShownTopmostOnesAndOtherProgramsOnes) {
    ScopedHeadless ui;
    RecordingWnd topmost, hidden, plain, self;
    ASSERT_TRUE(topmost.CreateEx(WS_EX_TOPMOST, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                                 Rect(10, 10, 100, 50), nullptr, 0));
    ASSERT_TRUE(hidden.CreateEx(WS_EX_TOPMOST, u"Plain", u"", WS_POPUP, Rect(200, 10, 100, 50),
                                nullptr, 0));
    ASSERT_TRUE(plain.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(400, 10, 100, 50),
                               nullptr, 0));
    ASSERT_TRUE(
        self.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(600, 10, 100, 50), nullptr, 0));
    // Made topmost the way the programs do it, after creation.
    self.SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ui.backend.SetOtherProgramsWindowsAbove({Rect(700, 300, 80, 80)});

    EXPECT_EQ(WindowsAbove(self.m_hWnd),
              (std::vector<CRect>{Rect(10, 10, 100, 50), Rect(700, 300, 80, 80)}));
    const std::vector<CRect> all = WindowsAbove(0);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_NE(std::find(all.begin(), all.end(), Rect(600, 10, 100, 50)), all.end());
}

TEST(Placement, ACentredWindowOpensOffTheWindowsAboveButStaysOverItsOwner) {
    ScopedHeadless ui;
    ui.backend.SetScreen(CSize(1024, 768));
    // Another program's always-on-top window in the middle of the screen.
    ui.backend.SetOtherProgramsWindowsAbove({Rect(362, 284, 300, 200)});
    RecordingWnd lone, topmostOwner, owned;
    ASSERT_TRUE(lone.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 200, 100), nullptr, 0));
    lone.CenterWindow();
    CRect r;
    lone.GetWindowRect(&r);
    // Centred it would lie at 412, 334: the nearest clear place is above the other window.
    EXPECT_EQ(r, Rect(412, 176, 200, 100));

    // A message of an always-on-top window lies over it all the same.
    ASSERT_TRUE(topmostOwner.CreateEx(WS_EX_TOPMOST, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                                      Rect(10, 10, 400, 300), nullptr, 0));
    ASSERT_TRUE(owned.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 200, 100), &topmostOwner, 0));
    owned.CenterWindow();
    owned.GetWindowRect(&r);
    EXPECT_EQ(r, Rect(110, 110, 200, 100));
}

}  // namespace
}  // namespace ui
