/*
 * Drives skinned push buttons and image check boxes with simulated pointer input and checks which
 * pixels they show. The fixture writes a theme file and strip bitmaps to the temporary program
 * folder, creates an owner window with two neighbouring buttons, and skins them through the theme
 * lookup. Strip pixels encode their own position, so a rendered button reveals the exact frame
 * offset it was cut from. Hovering involves state shared between buttons, the global
 * g_nHoverButtonId, which the fixture clears before each test. The check box tests reuse the same
 * owner window and pointer helpers with single-colour images.
 */
#include "common/skin/WBButton.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/skin/BmpCheckboxButton.h"
#include "common/skin/tests/SkinTestSupport.h"

namespace {

using skintest::FrameworkTest;
using skintest::WriteBmp;

constexpr int kIdA = 1001;
constexpr int kIdB = 1002;
constexpr ui::CPoint kParentOrigin(100, 100);
// Initialised before main, so the colour is read before a fixture has set up the headless backend.
const ui::COLORREF kFace = ui::GetSysColor(ui::COLOR_BTNFACE);

// Every strip pixel tells its own x (and y), so a cut shows exactly where it was taken.
ui::COLORREF StripPixel(int x, int y) {
    // Strips are wider than one byte can count, so x is split over red and green: x = 330 gives
    // red 74 and green 1. Blue carries the row, 100 to 129 for a strip 30 high.
    return ui::RGB(x & 0xFF, x >> 8, 100 + y);
}

// The owner window: records the clicks its buttons send.
class OwnerWindow : public ui::CWnd {
public:
    std::vector<int> clicks;

protected:
    ui::BOOL OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override {
        // The high word of wParam is the notification code and the low word the control's id, so
        // clicks lists the ids in the order they were clicked.
        if (ui::HIWORD(wParam) == ui::BN_CLICKED) {
            clicks.push_back(ui::LOWORD(wParam));
        }
        return TRUE;
    }
};

class WBButtonTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The id is a global that outlives a test, so a hover left by an earlier test would
        // otherwise leak into this one.
        g_nHoverButtonId = 0;
        ASSERT_TRUE(m_owner.CreateEx(0, u"Owner", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                                     ui::CRect(kParentOrigin, ui::CSize(300, 200)), nullptr, 0));
        // Placeholders; the skin moves the buttons to the theme's rectangles.
        ASSERT_TRUE(m_a.Create(u"", kButtonStyle, ui::CRect(0, 0, 10, 10), &m_owner, kIdA));
        ASSERT_TRUE(m_b.Create(u"", kButtonStyle, ui::CRect(0, 0, 10, 10), &m_owner, kIdB));
    }

    // Writes a theme whose two pictures A (at 10,20) and B (at 110,20, right next to A) are
    // 100 x 30 with `frames` frames, taken from strips of `stripWidth` pixels.
    void WriteButtonTheme(int frames, int stripWidth) {
        // GONE names a bitmap that is not written below, and NOIMAGE has a picture entry but no
        // file attribute in the theme. The image paths start with a slash because they are
        // appended directly to the program folder.
        const std::string f = std::to_string(frames);
        WriteTheme(R"(<?xml version="1.0" encoding="utf-8"?>
<resolution><resolution1 type="4:3">
  <themeList><theme name="Default" A="/a.bmp" B="/b.bmp" GONE="/gone.bmp"/></themeList>
  <picList>
    <pic name="A" posL="10" posT="20" width="100" height="30" numPic=")" +
                   f + R"("/>
    <pic name="B" posL="110" posT="20" width="100" height="30" numPic=")" +
                   f + R"("/>
    <pic name="GONE" posL="10" posT="60" width="100" height="30" numPic="4"/>
    <pic name="NOIMAGE" posL="10" posT="100" width="100" height="30" numPic="4"/>
  </picList>
</resolution1></resolution>)");
        ASSERT_TRUE(WriteBmp(m_dir.Path("a.bmp"), stripWidth, 30, StripPixel));
        ASSERT_TRUE(WriteBmp(m_dir.Path("b.bmp"), stripWidth, 30, StripPixel));
    }
    // Skins A and B alike, so that they differ only in place and id. Pass frames * 100 as
    // stripWidth for frames as wide as the picture; another width tests how the cut deals with a
    // mismatch.
    void SkinBoth(int frames, int stripWidth) {
        WriteButtonTheme(frames, stripWidth);
        ASSERT_EQ(ApplyButtonSkin(u"4:3", u"Default", &m_a, u"A"), 0);
        ASSERT_EQ(ApplyButtonSkin(u"4:3", u"Default", &m_b, u"B"), 0);
    }

    // Pointer input at a point of the owner's client area, and what it causes.
    void Mouse(ui::UINT message, ui::CPoint clientPt) {
        // The owner is a popup without a frame, so its client origin is its window origin and
        // adding kParentOrigin is enough: kOnA (50, 30) becomes screen point (150, 130).
        const ui::CPoint screen(kParentOrigin.x + clientPt.x, kParentOrigin.y + clientPt.y);
        switch (message) {
            case ui::WM_LBUTTONDOWN:
                Backend().LeftDown(screen);
                break;
            case ui::WM_LBUTTONUP:
                Backend().LeftUp(screen);
                break;
            default:
                Backend().MoveTo(screen);
                break;
        }
    }
    // In client coordinates A covers x 10 to 109 and B x 110 to 209, both y 20 to 49. The third
    // point lies outside A and B but still inside the 300 x 200 owner.
    static constexpr ui::CPoint kOnA{50, 30};
    static constexpr ui::CPoint kOnB{150, 30};
    static constexpr ui::CPoint kOffButtons{250, 150};

    // Whether every pixel of the button shows the strip from `frameX` on.
    void ExpectFrame(const CWBButton& button, int frameX, const char* what) {
        // The size is asserted before any pixel is read, since the loops assume 100 x 30.
        // Mismatches are counted rather than reported singly, which keeps a wrong frame to one
        // message instead of up to 3000.
        const ui::Image image = Render(button);
        ASSERT_EQ(image.width, 100) << what;
        ASSERT_EQ(image.height, 30) << what;
        int wrong = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 100; ++x) {
                wrong += PixelOf(image, x, y) != StripPixel(frameX + x, y);
            }
        }
        EXPECT_EQ(wrong, 0) << what << ": not the frame at x = " << frameX << ", first pixel "
                            << std::hex << PixelOf(image, 0, 0);
    }
    void ExpectUniform(const CWBButton& button, ui::COLORREF colour, const char* what) {
        const ui::Image image = Render(button);
        // Without this check an empty image would pass, because the loops would find no wrong
        // pixel in it.
        ASSERT_FALSE(image.Empty()) << what;
        int wrong = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                wrong += PixelOf(image, x, y) != colour;
            }
        }
        EXPECT_EQ(wrong, 0) << what;
    }

    static constexpr ui::DWORD kButtonStyle = ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW;
    // Declared before the buttons so that it is destroyed after them; they are its child windows.
    OwnerWindow m_owner;
    CWBButton m_a;
    CWBButton m_b;
};

TEST_F(WBButtonTest, FourFrameStripGivesEachStateItsQuarter) {
    SkinBoth(4, 400);
    ui::CRect rc;
    m_a.GetWindowRect(&rc);
    // The picture at (10, 20), 100 x 30, is relative to the owner, while GetWindowRect answers in
    // screen coordinates: 100 + 10 = 110 and 100 + 20 = 120.
    EXPECT_EQ(rc, ui::CRect(110, 120, 210, 150)) << "placed at the picture's rectangle";
    EXPECT_EQ(m_a.GetStripWidth(), 400);
    EXPECT_EQ(m_a.GetFrameHeight(), 30);
    EXPECT_EQ(m_a.GetFrameCount(), 4);

    ExpectFrame(m_a, 0, "normal");
    Mouse(ui::WM_MOUSEMOVE, kOnA);
    ExpectFrame(m_a, 100, "hover");
    Mouse(ui::WM_LBUTTONDOWN, kOnA);
    ExpectFrame(m_a, 200, "pressed");
    Mouse(ui::WM_LBUTTONUP, kOnA);
    ExpectFrame(m_a, 100, "hover after the release");
    EXPECT_EQ(m_owner.clicks, std::vector<int>{kIdA});
    // The pointer has to leave before the button is disabled, because a hovered button keeps its
    // hover frame even when disabled.
    Mouse(ui::WM_MOUSEMOVE, kOffButtons);
    ExpectFrame(m_a, 0, "normal after leaving");
    m_a.EnableWindow(FALSE);
    m_a.RedrawWindow();
    ExpectFrame(m_a, 300, "disabled");
}

TEST_F(WBButtonTest, ThreeFrameStripCutsByTheBitmapsFrameWidth) {
    // 330 / 3 = 110: frames start at 0, 110 and 220; the disabled cut starts at 330, past the
    // strip's end, and has no strip pixels at all.
    SkinBoth(3, 330);
    // This is three times the picture's width of 100, not the bitmap's 330. The cuts still step by
    // 110, so a 100-wide button shows the first 100 columns of a frame and the last 10 stay
    // unseen.
    EXPECT_EQ(m_a.GetStripWidth(), 300);
    ExpectFrame(m_a, 0, "normal");
    Mouse(ui::WM_MOUSEMOVE, kOnA);
    ExpectFrame(m_a, 110, "hover");
    Mouse(ui::WM_LBUTTONDOWN, kOnA);
    ExpectFrame(m_a, 220, "pressed");
    Mouse(ui::WM_LBUTTONUP, kOnA);
    Mouse(ui::WM_MOUSEMOVE, kOffButtons);
    m_a.EnableWindow(FALSE);
    m_a.RedrawWindow();
    ExpectUniform(m_a, ui::RGB(0, 0, 0), "disabled, cut beyond the strip");
}

// Each case starts from the normal state, runs its steps and names the frame it must end on: 0
// normal, 1 hover, 2 pressed, 3 disabled. The reset at the end of the loop is what keeps the cases
// independent; a new case that leaves other state behind must be undone there as well.
TEST_F(WBButtonTest, StateTable) {
    SkinBoth(4, 400);
    struct Case {
        const char* name;
        std::function<void()> steps;
        int frame;
    };
    const Case cases[] = {
        {"normal at rest", [] {}, 0},
        {"pointer moves in", [&] { Mouse(ui::WM_MOUSEMOVE, kOnA); }, 1},
        {"a second move keeps hover",
         [&] {
             Mouse(ui::WM_MOUSEMOVE, kOnA);
             Mouse(ui::WM_MOUSEMOVE, {kOnA.x + 3, kOnA.y});
         },
         1},
        {"left button down",
         [&] {
             Mouse(ui::WM_MOUSEMOVE, kOnA);
             Mouse(ui::WM_LBUTTONDOWN, kOnA);
         },
         2},
        {"moving while pressed stays pressed",
         [&] {
             Mouse(ui::WM_MOUSEMOVE, kOnA);
             Mouse(ui::WM_LBUTTONDOWN, kOnA);
             Mouse(ui::WM_MOUSEMOVE, {kOnA.x + 5, kOnA.y});
         },
         2},
        {"left button up",
         [&] {
             Mouse(ui::WM_MOUSEMOVE, kOnA);
             Mouse(ui::WM_LBUTTONDOWN, kOnA);
             Mouse(ui::WM_LBUTTONUP, kOnA);
         },
         1},
        {"hover, then the pointer leaves",
         [&] {
             Mouse(ui::WM_MOUSEMOVE, kOnA);
             Mouse(ui::WM_MOUSEMOVE, kOffButtons);
         },
         0},
        {"pressed, then the leave notification",
         [&] {
             Mouse(ui::WM_MOUSEMOVE, kOnA);
             Mouse(ui::WM_LBUTTONDOWN, kOnA);
             // The notification is posted by hand while the button is still pressed, and
             // RunPending delivers it. It must clear the pressed look even though no button-up has
             // arrived.
             m_a.PostMessage(ui::WM_MOUSELEAVE);
             Backend().RunPending();
         },
         0},
        {"disabled at rest", [&] { m_a.EnableWindow(FALSE); }, 3},
        {"hover wins over disabled",
         [&] {
             Mouse(ui::WM_MOUSEMOVE, kOnA);
             m_a.EnableWindow(FALSE);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.steps();
        m_a.RedrawWindow();
        // Frames are 100 wide in this strip, so frame index 2 is expected to start at x = 200.
        ExpectFrame(m_a, c.frame * 100, c.name);
        // Back to a clean normal state for the next case.
        if (ui::CWnd::GetCapture() != nullptr) {
            Mouse(ui::WM_LBUTTONUP, kOffButtons);
        }
        m_a.EnableWindow(TRUE);
        Mouse(ui::WM_MOUSEMOVE, kOffButtons);
        // Sent directly as well, so that the hover state is cleared even if the pointer move above
        // brought no leave notification.
        m_a.SendMessage(ui::WM_MOUSELEAVE);
        Backend().RunPending();
    }
}

TEST_F(WBButtonTest, StateChangesAreDrawnAtOnce) {
    SkinBoth(4, 400);
    // What the screen shows right after each handler, before any queued paint could run.
    auto shown = [](const CWBButton& button) {
        ui::Image image;
        EXPECT_TRUE(ui::headless::HeadlessBackend::Render(button, image));
        return PixelOf(image, 0, 0);
    };
    // Button client coordinates, packed as the mouse messages expect them. SendMessage returns
    // after the handler has run, so the pixel is read straight after it.
    const ui::LPARAM inside = ui::MAKELPARAM(5, 5);
    m_a.SendMessage(ui::WM_MOUSEMOVE, 0, inside);
    EXPECT_EQ(shown(m_a), StripPixel(100, 0)) << "hover";
    m_a.SendMessage(ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, inside);
    EXPECT_EQ(shown(m_a), StripPixel(200, 0)) << "pressed";
    m_a.SendMessage(ui::WM_LBUTTONUP, 0, inside);
    EXPECT_EQ(shown(m_a), StripPixel(100, 0)) << "released";
    m_a.SendMessage(ui::WM_MOUSELEAVE);
    EXPECT_EQ(shown(m_a), StripPixel(0, 0)) << "left";
    m_a.SendMessage(ui::WM_MOUSEMOVE, 0, inside);
    // A gets no leave notification here. B's move alone must reset A and repaint it at once.
    m_b.SendMessage(ui::WM_MOUSEMOVE, 0, inside);
    EXPECT_EQ(shown(m_a), StripPixel(0, 0)) << "the sibling reset";
    EXPECT_EQ(shown(m_b), StripPixel(100, 0));
}

TEST_F(WBButtonTest, PointerJumpingOntoASiblingResetsTheOneThatMissedItsLeave) {
    SkinBoth(4, 400);
    Mouse(ui::WM_MOUSEMOVE, kOnA);
    ASSERT_TRUE(m_a.IsHover());
    EXPECT_EQ(g_nHoverButtonId, kIdA);
    // A loses its leave notification, then the pointer jumps straight onto B.
    ui::TRACKMOUSEEVENT cancel;
    // Cancelling the tracking request reproduces a lost leave: A still believes it is hovered when
    // B gets its first move, and only B's handling can put that right.
    cancel.dwFlags = ui::TME_CANCEL | ui::TME_LEAVE;
    cancel.hwndTrack = m_a.GetSafeHwnd();
    ASSERT_TRUE(ui::TrackMouseEvent(&cancel));
    Mouse(ui::WM_MOUSEMOVE, kOnB);
    EXPECT_FALSE(m_a.IsHover());
    EXPECT_TRUE(m_b.IsHover());
    EXPECT_EQ(g_nHoverButtonId, kIdB);
    ExpectFrame(m_a, 0, "A back to normal");
    ExpectFrame(m_b, 100, "B hover");

    // The ordinary way across: A leaves, B hovers.
    Mouse(ui::WM_MOUSEMOVE, kOnA);
    EXPECT_TRUE(m_a.IsHover());
    EXPECT_FALSE(m_b.IsHover());
    Mouse(ui::WM_MOUSEMOVE, kOnB);
    EXPECT_FALSE(m_a.IsHover());
    EXPECT_TRUE(m_b.IsHover());
}

TEST_F(WBButtonTest, AHeldButtonKeepsItsSiblingsFromHovering) {
    SkinBoth(4, 400);
    Mouse(ui::WM_MOUSEMOVE, kOnA);
    Mouse(ui::WM_LBUTTONDOWN, kOnA);
    ASSERT_TRUE(m_a.IsHeld());

    // Through the pointer: the held button has the capture.
    Mouse(ui::WM_MOUSEMOVE, kOnB);
    EXPECT_FALSE(m_b.IsHover());
    // And when B sees the move itself.
    m_b.SendMessage(ui::WM_MOUSEMOVE, ui::MK_LBUTTON, ui::MAKELPARAM(5, 5));
    EXPECT_FALSE(m_b.IsHover());
    EXPECT_FALSE(m_b.IsTracking());
    EXPECT_EQ(g_nHoverButtonId, kIdA);
    ExpectFrame(m_b, 0, "B stays normal");

    // The release arrives over B while A has the capture. It ends the hold but sends no click,
    // because the pointer is no longer on A.
    Mouse(ui::WM_LBUTTONUP, kOnB);
    EXPECT_FALSE(m_a.IsHeld());
    EXPECT_TRUE(m_owner.clicks.empty()) << "released away from A";
    // The point is one pixel further on, so this is a real pointer movement, and with A released
    // it gives B its hover.
    Mouse(ui::WM_MOUSEMOVE, {kOnB.x + 1, kOnB.y});
    EXPECT_TRUE(m_b.IsHover());
    ExpectFrame(m_b, 100, "B hovers once A is released");
}

TEST_F(WBButtonTest, AnUnloadedStripDrawsAFlatFaceInEveryState) {
    WriteButtonTheme(4, 400);
    struct Case {
        const char* picture;
        const char16_t* theme;
        int result;
    };
    // GONE: its file is missing; NOIMAGE: the theme names no file for it; then a theme and a
    // picture that do not exist.
    const Case cases[] = {{"GONE", u"Default", 0},
                          {"NOIMAGE", u"Default", 0},
                          {"A", u"NoSuchTheme", -1018},
                          {"MISSING", u"Default", -1018}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        CWBButton button;
        ASSERT_TRUE(
            button.Create(u"", kButtonStyle, ui::CRect(200, 150, 260, 170), &m_owner, 1100));
        EXPECT_EQ(ApplyButtonSkin(u"4:3", c.theme, &button, Utf8ToUtf16(c.picture)), c.result);
        EXPECT_FALSE(button.IsLoaded());
        ui::CRect rc;
        // Applying a skin can move the button, so its place is read back instead of assumed.
        // Subtracting the owner's origin gives the client point that Mouse expects, 5 pixels
        // inside the corner.
        button.GetWindowRect(&rc);
        ExpectUniform(button, kFace, "normal");
        const ui::CPoint on(rc.left - kParentOrigin.x + 5, rc.top - kParentOrigin.y + 5);
        Mouse(ui::WM_MOUSEMOVE, on);
        EXPECT_TRUE(button.IsHover());
        ExpectUniform(button, kFace, "hover");
        Mouse(ui::WM_LBUTTONDOWN, on);
        ExpectUniform(button, kFace, "pressed");
        Mouse(ui::WM_LBUTTONUP, on);
        Mouse(ui::WM_MOUSEMOVE, kOffButtons);
        button.EnableWindow(FALSE);
        button.RedrawWindow();
        ExpectUniform(button, kFace, "disabled");
        // The next case creates its button under the same owner with the same id, 1100.
        button.DestroyWindow();
    }
}

TEST_F(WBButtonTest, StripsThatCannotBeCutAreRefused) {
    ASSERT_TRUE(WriteBmp(m_dir.Path("s.bmp"), 400, 30, StripPixel));
    m_a.MoveWindow(0, 0, 100, 30);
    const std::u16string strip = Utf8ToUtf16(m_dir.Path("s.bmp"));
    EXPECT_FALSE(m_a.LoadStrip(0, strip, 0, 30)) << "no frames";
    // -400 / -4 is 100, a believable frame width, so the division alone would not reveal the bad
    // count.
    EXPECT_FALSE(m_a.LoadStrip(-400, strip, -4, 30)) << "negative frame count";
    EXPECT_FALSE(m_a.IsLoaded());
    // A button without a window has nothing to cut for.
    CWBButton detached;
    EXPECT_FALSE(detached.LoadStrip(400, strip, 4, 30));
    EXPECT_FALSE(detached.IsLoaded());
    // The same file loads with a valid count, which shows that the refusals above came from the
    // arguments, and that a refused load does not stop a later one.
    EXPECT_TRUE(m_a.LoadStrip(400, strip, 4, 30));
    EXPECT_TRUE(m_a.IsLoaded());
}

// ---- The image check box ----

constexpr ui::COLORREF kUncheckedColour = ui::RGB(0, 200, 0);
constexpr ui::COLORREF kCheckedColour = ui::RGB(0, 0, 200);
constexpr ui::COLORREF kUncheckedDisabledColour = ui::RGB(90, 90, 90);
constexpr ui::COLORREF kCheckedDisabledColour = ui::RGB(60, 60, 160);
constexpr ui::COLORREF kCorner = ui::RGB(255, 0, 255);

// Reuses the owner, the pointer helpers and the click record. The two push buttons exist here too,
// but stay unskinned at their placeholder rectangles.
class CheckboxTest : public WBButtonTest {
protected:
    // 10 x 10 images of one colour, with a top-left pixel of kCorner.
    std::u16string Image(const std::string& name, ui::COLORREF colour) {
        const std::string path = m_dir.Path(name);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(WriteBmp(
            path, 10, 10, [colour](int x, int y) { return x == 0 && y == 0 ? kCorner : colour; }));
        return Utf8ToUtf16(path);
    }
    void SetUp() override {
        WBButtonTest::SetUp();
        ASSERT_TRUE(
            m_box.Create(u"label", kButtonStyle, ui::CRect(20, 150, 120, 170), &m_owner, 1016));
    }
    // Redraws first so that a change of state made just before is in the picture. The tests read
    // (5, 5) for the image's main colour and (0, 0) for its odd corner pixel.
    ui::COLORREF ImagePixel(int x, int y) {
        m_box.RedrawWindow();
        return PixelOf(Render(m_box), x, y);
    }
    CBmpCheckboxButton m_box;
};

TEST_F(CheckboxTest, ReleaseTogglesAndPicksTheImageOfTheState) {
    ASSERT_TRUE(m_box.LoadImages(Image("u.bmp", kUncheckedColour), Image("c.bmp", kCheckedColour),
                                 Image("ud.bmp", kUncheckedDisabledColour),
                                 Image("cd.bmp", kCheckedDisabledColour)));
    EXPECT_EQ(ImagePixel(5, 5), kUncheckedColour);
    // The box starts at (20, 150), so this is its own point (5, 5). A press and release there make
    // one toggle, with no pointer move needed first.
    Mouse(ui::WM_LBUTTONDOWN, {25, 155});
    Mouse(ui::WM_LBUTTONUP, {25, 155});
    EXPECT_EQ(m_box.GetChecked(), 1);
    EXPECT_EQ(ImagePixel(5, 5), kCheckedColour);
    EXPECT_EQ(m_owner.clicks, std::vector<int>{1016});
    m_box.EnableWindow(FALSE);
    EXPECT_EQ(ImagePixel(5, 5), kCheckedDisabledColour);
    m_box.EnableWindow(TRUE);
    // Any value other than 1 counts as unchecked and becomes 1.
    m_box.SetChecked(7);
    Mouse(ui::WM_LBUTTONDOWN, {25, 155});
    Mouse(ui::WM_LBUTTONUP, {25, 155});
    EXPECT_EQ(m_box.GetChecked(), 1);
    Mouse(ui::WM_LBUTTONDOWN, {25, 155});
    Mouse(ui::WM_LBUTTONUP, {25, 155});
    EXPECT_EQ(m_box.GetChecked(), 0);
    m_box.EnableWindow(FALSE);
    EXPECT_EQ(ImagePixel(5, 5), kUncheckedDisabledColour);
}

TEST_F(CheckboxTest, DisabledImagesNeedTheWholeSet) {
    // Only the two normal images are given, so a disabled box must fall back to the normal image
    // for its checked state.
    ASSERT_TRUE(m_box.LoadImages(Image("u.bmp", kUncheckedColour), Image("c.bmp", kCheckedColour)));
    m_box.EnableWindow(FALSE);
    EXPECT_EQ(ImagePixel(5, 5), kUncheckedColour);
    EXPECT_EQ(ImagePixel(0, 0), kCorner) << "copied unchanged without transparent drawing";
}

TEST_F(CheckboxTest, TransparentDrawingLeavesTheKeyColourOut) {
    const std::u16string unchecked = Image("u.bmp", kUncheckedColour);
    const std::u16string checked = Image("c.bmp", kCheckedColour);
    // Key 0 stands for the image's own top-left pixel colour.
    ASSERT_TRUE(m_box.LoadImages(unchecked, checked));
    m_box.SetTransparent(TRUE, 0);
    EXPECT_NE(ImagePixel(0, 0), kCorner);
    EXPECT_EQ(ImagePixel(5, 5), kUncheckedColour);

    // A box that has never shown its image: the keyed colour leaves its background as it was.
    CBmpCheckboxButton keyed;
    ASSERT_TRUE(keyed.Create(u"", kButtonStyle, ui::CRect(150, 150, 250, 170), &m_owner, 1017));
    ASSERT_TRUE(keyed.LoadImages(unchecked, checked));
    keyed.SetTransparent(TRUE, kUncheckedColour);
    keyed.RedrawWindow();
    const ui::Image image = Render(keyed);
    // With an explicit key the corner pixel is an ordinary colour again and must be drawn, while
    // the main colour is left out.
    EXPECT_EQ(PixelOf(image, 0, 0), kCorner);
    EXPECT_NE(PixelOf(image, 5, 5), kUncheckedColour);
}

TEST_F(CheckboxTest, NothingIsDrawnWithoutImages) {
    // The result is false as soon as one file fails, but the image that did load is kept and used.
    EXPECT_FALSE(m_box.LoadImages(Image("u.bmp", kUncheckedColour), u"/no/such.bmp"));
    // One image of the pair loaded: it is drawn.
    EXPECT_EQ(ImagePixel(5, 5), kUncheckedColour);
    CBmpCheckboxButton empty;
    ASSERT_TRUE(
        empty.Create(u"label", kButtonStyle, ui::CRect(150, 150, 250, 170), &m_owner, 1017));
    empty.RedrawWindow();
    const ui::Image image = Render(empty);
    EXPECT_NE(PixelOf(image, 5, 5), kUncheckedColour);
}

}  // namespace
