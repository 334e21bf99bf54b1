/*
 * Drives windows through the headless backend and checks both the order of their paint calls and
 * the pixels that come out. Each test starts a ScopedHeadless, creates its windows, lets
 * RunPending deliver the queued painting, then renders a top-level window into an Image and reads
 * single pixels. Painted and OwnerButton record their calls in vectors, so a test can look at the
 * calls, at the picture, or at both. Rendering shows what was last painted, so a changed colour
 * becomes visible only after an invalidation and another RunPending. Rect takes x, y, width and
 * height, while CRect takes left, top, right and bottom.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/core/Dc.h"
#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::HeadlessBackend;
using headless::ScopedHeadless;
using test::RecordingWnd;
using test::Rect;

// The colour-key tests paint RGB(191, 7, 250) next to this, one step away in blue, so a key match
// with any tolerance would fail them.
constexpr COLORREF kKey = RGB(191, 7, 251);

// A COLORREF keeps red in its lowest byte, while an Image pixel has alpha on top and then red,
// green and blue. RGB(255, 0, 0) is 0x000000FF and comes out as 0xFFFF0000. The alpha is fixed at
// 255, so expectations for translucent windows are written out by hand instead.
uint32_t Argb(COLORREF c) {
    return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// A window that paints its background in one colour and counts its paints.
class Painted : public CWnd {
public:
    COLORREF color = RGB(0, 0, 0);
    std::vector<std::string> log;
    std::vector<CRect> paintRects;

protected:
    // Fills the whole client area whatever was invalidated, and leaves it to the Dc's clipping to
    // keep the other pixels. The colour is read at erase time, so a test sets it before the erase
    // it is meant for.
    BOOL OnEraseBkgnd(Dc* dc) override {
        log.push_back("erase");
        CRect rc;
        GetClientRect(&rc);
        dc->FillSolidRect(rc, color);
        return TRUE;
    }
    // The entry is logged after the CPaintDC is built, so an erase that building it sets off, as
    // BeginPaint does in Win32, comes first in the log. The rectangle has to be read while the
    // CPaintDC is alive.
    void OnPaint() override {
        CPaintDC dc(this);
        log.push_back("paint");
        paintRects.push_back(dc.m_rcPaint);
    }
};

// Keeps each state it is asked to draw and also turns it into a colour, blue when selected and
// green otherwise, so the state can be checked in the list and in the rendered pixels.
class OwnerButton : public CButton {
public:
    std::vector<UINT> states;
    void DrawItem(LPDRAWITEMSTRUCT dis) override {
        states.push_back(dis->itemState);
        Dc* dc = Dc::FromHandle(dis->hDC);
        dc->FillSolidRect(dis->rcItem,
                          (dis->itemState & ODS_SELECTED) ? RGB(0, 0, 255) : RGB(0, 255, 0));
    }
};

TEST(Painting, EraseComesBeforePaintAndOnlyWhenAsked) {
    ScopedHeadless ui;
    Painted wnd;
    ASSERT_TRUE(
        wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 40, 40), nullptr, 0));
    ui.backend.RunPending();
    EXPECT_EQ(wnd.log, (std::vector<std::string>{"erase", "paint"}));
    // Emptied after each step, so that the next comparison sees only the calls of its own step.
    wnd.log.clear();
    const CRect part(5, 5, 10, 10);
    // FALSE asks for no erase, which is why only "paint" is expected, with exactly this rectangle
    // as the area to paint.
    wnd.InvalidateRect(&part, FALSE);
    ui.backend.RunPending();
    EXPECT_EQ(wnd.log, (std::vector<std::string>{"paint"}));
    EXPECT_EQ(wnd.paintRects.back(), part);
    wnd.log.clear();
    // Redrawing "now" paints before the call returns, with no pump.
    wnd.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_EQ(wnd.log, (std::vector<std::string>{"erase", "paint"}));
    wnd.log.clear();
    wnd.ShowWindow(SW_HIDE);
    wnd.Invalidate();
    ui.backend.RunPending();
    EXPECT_TRUE(wnd.log.empty()) << "hidden windows are not painted";
}

TEST(Painting, AnInvalidatedRectangleIsAllThatChanges) {
    ScopedHeadless ui;
    Painted wnd;
    wnd.color = RGB(0, 0, 0);
    ASSERT_TRUE(
        wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 40, 40), nullptr, 0));
    ui.backend.RunPending();
    // The new colour alone changes nothing on screen. The erase below fills all 40 x 40 pixels in
    // red, but only 10 to 19 in each direction may change.
    wnd.color = RGB(255, 0, 0);
    const CRect part(10, 10, 20, 20);
    wnd.InvalidateRect(&part, TRUE);
    ui.backend.RunPending();
    Image image;
    ASSERT_TRUE(HeadlessBackend::Render(wnd, image));
    EXPECT_EQ(image.At(15, 15), Argb(RGB(255, 0, 0)));
    EXPECT_EQ(image.At(5, 5), Argb(RGB(0, 0, 0))) << "the erase handler's fill is clipped";
    // Right and bottom edges are exclusive, so (20, 20) is the first pixel outside the invalidated
    // part and stays black.
    EXPECT_EQ(image.At(20, 20), Argb(RGB(0, 0, 0)));
}

TEST(Painting, OwnerDrawnButtonsDrawThroughDrawItemWithTheirState) {
    ScopedHeadless ui;
    Painted parent;
    parent.color = RGB(255, 255, 255);
    ASSERT_TRUE(
        parent.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 100), nullptr, 0));
    OwnerButton button;
    ASSERT_TRUE(button.Create(u"Min", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, Rect(10, 10, 30, 20),
                              &parent, 1003));
    ui.backend.RunPending();
    // Stops the test here if nothing was drawn, because back() on an empty vector is undefined.
    ASSERT_FALSE(button.states.empty());
    EXPECT_EQ(button.states.back(), 0u);
    Image image;
    ASSERT_TRUE(HeadlessBackend::Render(parent, image));
    EXPECT_EQ(image.At(15, 15), Argb(RGB(0, 255, 0)));
    EXPECT_EQ(image.At(5, 5), Argb(RGB(255, 255, 255)));

    ui.backend.LeftDown(CPoint(15, 15));
    // There is no RunPending between the press and this check, so the button has to redraw within
    // LeftDown itself. The same holds for LeftUp below, while the change made by EnableWindow is
    // pumped first.
    EXPECT_TRUE(button.states.back() & ODS_SELECTED);
    ASSERT_TRUE(HeadlessBackend::Render(parent, image));
    EXPECT_EQ(image.At(15, 15), Argb(RGB(0, 0, 255)));
    ui.backend.LeftUp(CPoint(15, 15));
    EXPECT_FALSE(button.states.back() & ODS_SELECTED);
    button.EnableWindow(FALSE);
    ui.backend.RunPending();
    EXPECT_TRUE(button.states.back() & ODS_DISABLED);
}

TEST(Painting, AnIconStaticShowsTheProgramsMark) {
    ScopedHeadless ui;
    Painted parent;
    parent.color = RGB(240, 240, 240);
    ASSERT_TRUE(
        parent.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 60), nullptr, 0));
    CStatic icon;
    ASSERT_TRUE(
        icon.Create(u"", WS_CHILD | WS_VISIBLE | SS_ICON, Rect(10, 10, 44, 44), &parent, 1));
    ui.backend.RunPending();
    Image image;
    ASSERT_TRUE(HeadlessBackend::Render(parent, image));
    // Compares blue, green and red separately and allows each to be off by 2, so a wanted red of
    // 217 accepts 215 to 219. Alpha is not compared. The casts to int come before the subtraction
    // because an unsigned difference would wrap instead of going negative.
    const auto near = [&](int x, int y, uint32_t want) {
        const uint32_t got = image.At(x, y);
        for (int shift : {0, 8, 16})
            if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2)
                return false;
        return true;
    };
    // At twice the mark's 22-unit grid: its red edge, its white ticket, its red punch.
    EXPECT_TRUE(near(10 + 4, 10 + 22, Argb(RGB(217, 31, 38))));
    // An offset of 14 at two pixels a unit is grid point (7, 7). The offset of 22 on the next line
    // is (11, 11), the middle of the grid.
    EXPECT_TRUE(near(10 + 14, 10 + 14, Argb(RGB(255, 255, 255))));
    EXPECT_TRUE(near(10 + 22, 10 + 22, Argb(RGB(217, 31, 38))));
    EXPECT_TRUE(near(80, 30, Argb(RGB(240, 240, 240)))) << "the parent beside the icon";
}

TEST(Painting, StaticTextsTakeTheParentsColours) {
    struct Parent : Painted {
        // Has no initial value, so it is set before the window is created and OnCtlColor can first
        // be called.
        HBRUSH brush;
        std::vector<UINT> kinds;
        // The base class goes first, so nothing it sets on the Dc can replace the text colour and
        // mode chosen here. TRANSPARENT keeps the text from filling the boxes behind its letters,
        // which would hide the brush or the parent's background.
        HBRUSH OnCtlColor(Dc* dc, CWnd* wnd, UINT kind) override {
            HBRUSH def = Painted::OnCtlColor(dc, wnd, kind);
            kinds.push_back(kind);
            dc->SetTextColor(RGB(255, 255, 255));
            dc->SetBkMode(TRANSPARENT);
            return brush ? brush : def;
        }
    };
    // A null brush paints nothing, so the parent's black shows behind the text. The solid brush
    // has to cover that black with its own colour.
    for (bool nullBrush : {true, false}) {
        SCOPED_TRACE(nullBrush ? "null brush" : "solid brush");
        ScopedHeadless ui;
        Parent parent;
        parent.color = RGB(0, 0, 0);
        parent.brush = nullBrush ? GetStockBrush(NULL_BRUSH) : CreateSolidBrush(RGB(10, 20, 30));
        ASSERT_TRUE(parent.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 100, 50),
                                    nullptr, 0));
        CStatic text;
        ASSERT_TRUE(
            text.Create(u"(offline)", WS_CHILD | WS_VISIBLE, Rect(0, 0, 100, 50), &parent, 1021));
        ui.backend.RunPending();
        ASSERT_FALSE(parent.kinds.empty());
        EXPECT_EQ(parent.kinds.back(), CTLCOLOR_STATIC);
        Image image;
        ASSERT_TRUE(HeadlessBackend::Render(parent, image));
        // Far from the text, the background is the parent's (null brush) or the brush's.
        EXPECT_EQ(image.At(95, 45), nullBrush ? Argb(RGB(0, 0, 0)) : Argb(RGB(10, 20, 30)));
        bool whiteText = false;
        // Searches the top left corner for any bright pixel rather than testing a fixed one, so
        // the test does not depend on the shapes of the letters. Both backgrounds, 0x000000 and
        // 0x0A141E, lie far below the limit and cannot pass for text.
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 60; ++x)
                whiteText |= (image.At(x, y) & 0xFFFFFF) > 0xC0C0C0;
        EXPECT_TRUE(whiteText) << "the text is drawn in the parent's text colour";
    }
}

void TheColourKeyCutsAwayExactlyItsColourAt(int scale) {
    ScopedHeadless ui;
    struct Skin : CWnd {
        BOOL OnEraseBkgnd(Dc* dc) override {
            dc->FillSolidRect(CRect(0, 0, 10, 10), kKey);
            dc->FillSolidRect(CRect(10, 0, 20, 10), RGB(191, 7, 250));
            return TRUE;
        }
    } skin;
    ASSERT_TRUE(
        skin.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(100, 100, 20, 10), nullptr, 0));
    Painted child;
    child.color = kKey;
    ASSERT_TRUE(child.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(15, 5, 5, 5), &skin, 1));
    EXPECT_FALSE(skin.SetLayeredWindowAttributes(kKey, 218, LWA_COLORKEY)) << "needs WS_EX_LAYERED";
    skin.ModifyStyleEx(0, WS_EX_LAYERED);
    // The 218 has no effect because LWA_ALPHA is not among the flags; the neighbouring colour is
    // expected at full opacity below.
    ASSERT_TRUE(skin.SetLayeredWindowAttributes(kKey, 218, LWA_COLORKEY));
    ui.backend.RunPending();
    Image image;
    ASSERT_TRUE(HeadlessBackend::Render(skin, image));
    ASSERT_EQ(image.scale, scale);
    ASSERT_EQ(image.width, 20 * scale);
    // Takes logical coordinates and reads the top left pixel of that logical pixel: at scale 2,
    // (12, 2) is read at (24, 4).
    const auto at = [&](int x, int y) { return image.At(x * scale, y * scale); };
    EXPECT_EQ(at(2, 2) >> 24, 0u) << "key colour is cut away";
    EXPECT_EQ(at(12, 2), Argb(RGB(191, 7, 250))) << "a neighbouring colour stays, fully opaque";
    // At scale 2 this is column 39, an odd pixel that the helper above can never reach.
    EXPECT_EQ(image.At(20 * scale - 1, 0), at(12, 2)) << "to the last pixel";
    EXPECT_EQ(at(17, 7) >> 24, 0u) << "children painted in the key are cut away too";
    const TopLevelState* s = ui.backend.Presented(skin.m_hWnd);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->layered);
    EXPECT_EQ(s->colorKey, kKey);

    // The pointer passes through cut-away pixels to the window below.
    RecordingWnd below;
    ASSERT_TRUE(
        below.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 300, 300), nullptr, 0));
    // Topmost, so that the click on the window below (which activates it) leaves the order.
    skin.SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    below.events.clear();
    // The window starts at (100, 100), so this is its client point (2, 2), in the key colour. The
    // later click at (112, 102) is client point (12, 2), which is opaque and keeps the click.
    ui.backend.Click(CPoint(102, 102));
    EXPECT_TRUE(below.Has("ldown"));
    below.events.clear();
    ui.backend.Click(CPoint(112, 102));
    EXPECT_FALSE(below.Has("ldown"));
}

// At either pixel scale: the rendered pixels are the screen's (two per logical pixel each way
// at scale 2), and what is cut away and what the pointer reaches stay in logical pixels.
TEST(Painting, TheColourKeyCutsAwayExactlyItsColour) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        SetPixelScale(scale);
        TheColourKeyCutsAwayExactlyItsColourAt(scale);
    }
    // The scale outlives the helper's ScopedHeadless, so it is put back for the tests that follow.
    // A failed ASSERT in the helper returns only from the helper, so this line is still reached.
    SetPixelScale(1);
}

TEST(Painting, AnAlphaValueMakesTheWholeWindowTranslucent) {
    ScopedHeadless ui;
    Painted mask;
    ASSERT_TRUE(mask.CreateEx(WS_EX_LAYERED, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                              Rect(0, 0, 10, 10), nullptr, 0));
    ASSERT_TRUE(mask.SetLayeredWindowAttributes(0, 150, LWA_ALPHA));
    ui.backend.RunPending();
    Image image;
    ASSERT_TRUE(HeadlessBackend::Render(mask, image));
    EXPECT_EQ(image.At(0, 0), 150u << 24);
    EXPECT_EQ(image.At(9, 9), 150u << 24);
    // Colour key 0 is not applied without LWA_COLORKEY: black stays.
    RecordingWnd under;
    ASSERT_TRUE(
        under.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 10, 10), nullptr, 0));
    // The other window was created later and covers the same area, so the mask has to be raised
    // again before the click.
    mask.SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    under.events.clear();
    ui.backend.Click(CPoint(5, 5));
    EXPECT_FALSE(under.Has("ldown")) << "the veil takes the clicks aimed at what it covers";
}

TEST(Painting, ThePresentationIsToldWhatChangedAndRendersJustThatInPlace) {
    ScopedHeadless ui;
    Painted skin;
    skin.color = RGB(0, 0, 0);
    ASSERT_TRUE(skin.CreateEx(WS_EX_LAYERED, u"Plain", u"", WS_POPUP | WS_VISIBLE,
                              Rect(100, 100, 60, 40), nullptr, 0));
    ASSERT_TRUE(skin.SetLayeredWindowAttributes(kKey, 200, LWA_COLORKEY | LWA_ALPHA));
    Painted child;
    child.color = RGB(0, 0, 255);
    ASSERT_TRUE(child.Create(u"Plain", u"", WS_CHILD | WS_VISIBLE, Rect(30, 10, 20, 20), &skin, 1));
    ui.backend.RunPending();
    // Takes the area of the first paint, so that the first case below reports only its own.
    EXPECT_EQ(ui.backend.TakeInvalidatedArea(skin.m_hWnd), CRect(0, 0, 60, 40));

    const struct {
        const char* what;
        Painted* target;
        CRect invalidated;  // the target's client coordinates
        COLORREF color;
        CRect reported;  // the top-level window's client coordinates
    } cases[] = {
        {"a part of the window", &skin, CRect(5, 5, 15, 15), RGB(255, 0, 0), CRect(5, 5, 15, 15)},
        {"a part under a child, in the key colour", &skin, CRect(25, 5, 45, 25), kKey,
         CRect(25, 5, 45, 25)},
        {"a part of the child", &child, CRect(0, 0, 5, 5), kKey, CRect(30, 10, 35, 15)},
        {"reaching past the window's edge", &skin, CRect(50, 30, 80, 60), RGB(0, 255, 0),
         CRect(50, 30, 60, 40)},
    };
    // The cases run in order on the same two windows and each leaves its pixels behind. The checks
    // after the loop read the picture that all of them have built up, so reordering or changing a
    // case can break those checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.target->color = c.color;
        c.target->InvalidateRect(&c.invalidated, TRUE);
        ui.backend.RunPending();
        const CRect reported = ui.backend.TakeInvalidatedArea(skin.m_hWnd);
        EXPECT_EQ(reported, c.reported);
        // The area rendered alone is that area of the whole rendering.
        Image part, whole;
        ASSERT_TRUE(host::RenderTopLevelArea(skin.m_hWnd, reported, part));
        ASSERT_TRUE(host::RenderTopLevel(skin.m_hWnd, whole));
        // The sizes are settled first because the loop takes its bounds from the part and reads
        // the whole image at the matching offset, where pixel (0, 0) of the part is (left, top) of
        // the reported area.
        ASSERT_EQ(part.width, reported.Width());
        ASSERT_EQ(part.height, reported.Height());
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                ASSERT_EQ(part.At(x, y), whole.At(reported.left + x, reported.top + y))
                    << "at " << x << ", " << y;
    }
    Image whole;
    ASSERT_TRUE(host::RenderTopLevel(skin.m_hWnd, whole));
    EXPECT_EQ(whole.At(32, 12) >> 24, 0u) << "the child's keyed corner is cut";
    EXPECT_EQ(whole.At(27, 7) >> 24, 0u) << "the window's keyed part is cut";
    // The child begins at (30, 10) and its keyed part ends before (35, 15), so this is its first
    // pixel still blue. The blue stays at 255 beside an alpha of 200, which means colours are not
    // multiplied by alpha.
    EXPECT_EQ(whole.At(35, 15), (200u << 24) | 0x0000FFu) << "the child stays over its parent";
    EXPECT_EQ(whole.At(10, 10), (200u << 24) | 0xFF0000u);
    EXPECT_EQ(whole.At(2, 2), (200u << 24) | 0x000000u) << "outside every area: as first painted";
    Image outside;
    // The window is 60 wide, so this area lies wholly outside it. That counts as success with an
    // empty image, not as a failure.
    ASSERT_TRUE(host::RenderTopLevelArea(skin.m_hWnd, CRect(70, 0, 90, 10), outside));
    EXPECT_TRUE(outside.Empty());
}

TEST(Painting, MemoryContextsCopyWithBitBlt) {
    ScopedHeadless ui;
    struct Blitter : CWnd {
        BOOL OnEraseBkgnd(Dc* dc) override {
            Dc mem;
            mem.CreateCompatibleDC(dc);
            CBitmap bmp;
            bmp.CreateCompatibleBitmap(dc, 8, 8);
            CBitmap* old = mem.SelectObject(&bmp);
            // Fills only the left half of the 8 x 8 bitmap, so the right half shows what a new
            // bitmap holds.
            mem.FillSolidRect(CRect(0, 0, 4, 8), RGB(200, 0, 0));
            dc->FillSolidRect(CRect(0, 0, 20, 20), RGB(255, 255, 255));
            // Has to follow the white fill, which would otherwise cover it. The copy lands on
            // pixels 2 to 9 each way: (3, 3) comes from (1, 1) in the red half, (8, 8) from (6, 6)
            // in the untouched half, and (10, 10) is just past it.
            dc->BitBlt(2, 2, 8, 8, &mem, 0, 0, SRCCOPY);
            // The bitmap is declared after the memory context and so is destroyed before it.
            // Selecting the old one back means it is no longer in use by then.
            mem.SelectObject(old);
            return TRUE;
        }
    } wnd;
    ASSERT_TRUE(
        wnd.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(0, 0, 20, 20), nullptr, 0));
    ui.backend.RunPending();
    Image image;
    ASSERT_TRUE(HeadlessBackend::Render(wnd, image));
    EXPECT_EQ(image.At(1, 1), Argb(RGB(255, 255, 255)));
    EXPECT_EQ(image.At(3, 3), Argb(RGB(200, 0, 0)));
    EXPECT_EQ(image.At(8, 8), Argb(RGB(0, 0, 0))) << "a new compatible bitmap is black";
    EXPECT_EQ(image.At(10, 10), Argb(RGB(255, 255, 255)));
}

}  // namespace
}  // namespace ui
