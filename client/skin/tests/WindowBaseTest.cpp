// The HTML window base on the headless backend: its states (loading, page, error skin,
// navigation error, offline), the messages it posts when it closes, and the keys it ignores.
#include <gtest/gtest.h>

#include "client/skin/tests/SkinWindowFixture.h"
#include "common/theme/ThemeCatalog.h"

namespace skinwnd {
namespace {

using ui::CRect;

// The query string matters: the error pattern "/error.html" has to be found inside the URL, not
// equal to it.
const std::u16string kPage = u"http://svc.test/coupon/101.html";
const std::u16string kErrorPage = u"http://svc.test/error.html?code=7";

class WindowBaseTest : public SkinWindowTest {
protected:
    void SetUp() override {
        SkinWindowTest::SetUp();
        // Both patterns are URL parts. The titles served below, "Coupon 101" and "Sorry", contain
        // neither, so the popup's title rules leave the skin alone and a change of skin in these
        // tests comes from the URL.
        host.SetPatterns({{u"error", u"/error.html"}, {u"coupon", u"/coupon/"}});
        Backend().AddPage(kPage, ui::headless::Page(u"Coupon 101"));
        Backend().AddPage(kErrorPage, ui::headless::Page(u"Sorry"));
    }

    static bool IsShown(const ui::CWnd& wnd) {
        return wnd.IsWindowVisible() && !ChildRect(wnd).IsRectEmpty();
    }
    // Centre of the window over the main window, within a pixel of rounding.
    static void ExpectCentredOverMain(const ui::CWnd& wnd) {
        const ui::CPoint centre = Centre(WindowRect(wnd));
        // The centre of kMainRect is (1044, 390), so a 420 x 320 window belongs at about (834,
        // 230).
        const ui::CPoint mainCentre = Centre(kMainRect);
        EXPECT_LE(std::abs(centre.x - mainCentre.x), 1);
        EXPECT_LE(std::abs(centre.y - mainCentre.y), 1);
    }
};

TEST_F(WindowBaseTest, OpensFramelessInTheLoadingStateSizedByItsSkin) {
    // OpenPopup itself collapses the browser to an empty rectangle and starts the offline timer,
    // as the main window does. The browser therefore stays hidden until the window gives it a
    // size.
    auto popup = OpenPopup(u"getTicket");
    EXPECT_EQ(popup->GetWindowText(), u"Pinvo-弹出窗口");
    EXPECT_EQ(popup->GetStyle() & (ui::WS_POPUP | ui::WS_CAPTION | ui::WS_THICKFRAME), 0u);
    EXPECT_EQ(WindowRect(*popup).Size(), ui::CSize(420, 320));
    ExpectCentredOverMain(*popup);
    EXPECT_TRUE(Backend().MessageBoxes().empty());

    // No Flash runtime: the small loading picture stands in, and the page stays hidden.
    EXPECT_FALSE(g_bFlashAvailable);
    // A zero handle means the Flash control has no window; the fixture's SetUp turned
    // g_bFlashAvailable off before the popup was created.
    EXPECT_EQ(popup->m_wndFlash.m_hWnd, 0u);
    EXPECT_TRUE(ChildRect(popup->m_wndBrowser).IsRectNull());
    EXPECT_FALSE(popup->m_btnErrorOk.IsWindowVisible());
    EXPECT_FALSE(popup->GetDlgItem(ui::IDOK)->IsWindowVisible());

    // Colour-keyed like every skinned window; the browser without border and scroll bars.
    ui::COLORREF key = 0;
    ui::BYTE alpha = 0;
    ui::DWORD flags = 0;
    ASSERT_TRUE(popup->GetLayeredWindowAttributes(&key, &alpha, &flags));
    EXPECT_EQ(key, ui::RGB(191, 7, 251));
    // Compared whole, not masked: a window that also set the alpha flag would fail here. The mask
    // window is the opposite case, with alpha and no key.
    EXPECT_EQ(flags, ui::LWA_COLORKEY);
    ASSERT_NE(ViewOf(*popup), nullptr);
    EXPECT_FALSE(ViewOf(*popup)->ThreeDBorder());
    EXPECT_FALSE(ViewOf(*popup)->ScrollBars());

    // Black, with the 140 x 64 loading picture centred: (140, 128) to (280, 192).
    const ui::Image image = Render(*popup);
    EXPECT_EQ(Rgb(image.At(5, 5)), kBlack);
    EXPECT_EQ(Rgb(image.At(140, 128)), kLoadingColour);
    // Right and bottom edges are exclusive, so (279, 191) is the last pixel of the picture and x =
    // 139 and x = 280 are the first ones outside it.
    EXPECT_EQ(Rgb(image.At(279, 191)), kLoadingColour);
    EXPECT_EQ(Rgb(image.At(139, 128)), kBlack);
    EXPECT_EQ(Rgb(image.At(280, 191)), kBlack);

    // With the network reachable a page that never completes keeps it loading.
    Backend().Advance(5000);
    EXPECT_TRUE(ChildRect(popup->m_wndBrowser).IsRectNull());
    EXPECT_FALSE(popup->m_btnErrorOk.IsWindowVisible());
}

TEST_F(WindowBaseTest, TopLevelDocumentCompleteShowsThePageAndEndsTheOfflineCheck) {
    auto popup = OpenPopup(u"getTicket");
    popup->m_wndBrowser.Navigate(kPage);
    // Completion is delivered from the backend's queue, so the browser has its new size only after
    // this call.
    Backend().RunPending();
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 420, 320));
    EXPECT_EQ(popup->GetPicPrefix(), u"getTicket");

    // Timer 1 is stopped: going offline now changes nothing.
    g_bNetReachable.store(0);
    // Long enough for a tick: the offline test below needs just 200 ms after the flag drops to see
    // the button appear.
    Backend().Advance(1000);
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 420, 320));
    EXPECT_FALSE(popup->m_btnErrorOk.IsWindowVisible());
}

TEST_F(WindowBaseTest, FrameDocumentCompleteChangesNothing) {
    auto popup = OpenPopup(u"coupon");
    // The handler is called directly with a frame's dispatch in place of the view's own, because
    // that argument is what tells a frame from the page.
    auto* view = ViewOf(*popup);
    ASSERT_NE(view, nullptr);
    // A frame of the service's error page completing, while the page itself still loads.
    popup->OnDocumentComplete(CWindowBase::kBrowserId, view->FrameDispatch(0), kErrorPage);
    // The URL passed in matches the "error" entry. Had the frame counted as the page, the browser
    // would be uncovered and the window would have the 360 x 260 error skin.
    EXPECT_TRUE(ChildRect(popup->m_wndBrowser).IsRectNull());
    EXPECT_EQ(popup->GetPicPrefix(), u"coupon");
    EXPECT_EQ(WindowRect(*popup).Size(), ui::CSize(380, 320));
}

TEST_F(WindowBaseTest, NavigationErrorShowsTheErrorPictureAndButtonForGood) {
    for (const int status : {0, 404, 500}) {
        SCOPED_TRACE(status);
        const std::u16string url = u"http://svc.test/broken" + Utf8ToUtf16(std::to_string(status));
        if (status != 0)  // 0: no page answers at all
            Backend().AddPage(url, ui::headless::Page(u"Broken", status));
        // A fresh popup for each status, since the error state is final and would carry over to
        // the next round.
        auto popup = OpenPopup(u"getTicket");
        popup->m_wndBrowser.Navigate(url);
        Backend().RunPending();

        EXPECT_TRUE(popup->IsNavError());
        // The failed page's own completion does not uncover it.
        EXPECT_TRUE(ChildRect(popup->m_wndBrowser).IsRectNull());
        // (420 - 96) / 2 and (320 - 30) / 2 + 84 + 20.
        EXPECT_EQ(ChildRect(popup->m_btnErrorOk), CRect(162, 249, 258, 279));
        EXPECT_TRUE(popup->m_btnErrorOk.IsWindowVisible());

        // The error picture (260 x 84) centred at (80, 118), the button below it.
        const ui::Image image = Render(*popup);
        EXPECT_EQ(Rgb(image.At(80, 118)), kErrorColour);
        // The picture spans x from 80 to 339 and y from 118 to 201, because (420 - 260) / 2 = 80
        // and (320 - 84) / 2 = 118.
        EXPECT_EQ(Rgb(image.At(339, 201)), kErrorColour);
        EXPECT_EQ(Rgb(image.At(79, 118)), kBlack);
        // (210, 264) is the middle of the button's rectangle, (162, 249) to (258, 279).
        EXPECT_EQ(Rgb(image.At(210, 264)), kButtonColour);

        // Final: a later good page stays hidden behind the error.
        popup->m_wndBrowser.Navigate(kPage);
        Backend().RunPending();
        EXPECT_TRUE(ChildRect(popup->m_wndBrowser).IsRectNull());
    }
}

TEST_F(WindowBaseTest, ThemeWithoutErrorButtonShowsThePictureOnlyAndStillCloses) {
    // The theme file is rewritten here, so this has to come before the popup is created and reads
    // its pictures.
    RemovePicture("ERRORMSGOK");
    auto popup = OpenPopup(u"coupon");
    popup->m_wndBrowser.Navigate(u"http://svc.test/missing");
    Backend().RunPending();
    EXPECT_TRUE(popup->IsNavError());
    EXPECT_FALSE(popup->m_btnErrorOk.IsWindowVisible());
    // (190, 160) is the centre of the 380 x 320 coupon skin, where the error picture lies.
    EXPECT_EQ(Rgb(Render(*popup).At(190, 160)), kErrorColour);

    // With no button to press, the page's own close request has to work. It takes the same route
    // as the other closes and posts 0 for a coupon popup.
    EXPECT_TRUE(Backend().RequestClose(ViewOf(*popup)));
    Backend().RunPending();
    EXPECT_EQ(main.closed, std::vector<ui::WPARAM>{0});
}

TEST_F(WindowBaseTest, OfflineTickShowsTheButtonOverTheLoadingPictureAndStopsTimerOne) {
    auto popup = OpenPopup(u"getTicket");
    // Ticks pass here with the network still reachable, which shows that the button comes from the
    // flag and not from elapsed time.
    Backend().Advance(600);
    EXPECT_FALSE(popup->m_btnErrorOk.IsWindowVisible());

    g_bNetReachable.store(0);
    Backend().Advance(200);
    EXPECT_TRUE(popup->m_btnErrorOk.IsWindowVisible());
    // The same place as after a navigation error: (320 - 30) / 2 = 145, plus 84 and 20, gives 249,
    // even though the error picture is not drawn.
    EXPECT_EQ(ChildRect(popup->m_btnErrorOk), CRect(162, 249, 258, 279));
    EXPECT_TRUE(ChildRect(popup->m_wndBrowser).IsRectNull());
    EXPECT_FALSE(popup->IsNavError());
    // Not a navigation error: the loading picture stays, no error picture.
    const ui::Image image = Render(*popup);
    EXPECT_EQ(Rgb(image.At(210, 160)), kLoadingColour);
    // (100, 120) is inside the area the error picture would cover, from (80, 118), but outside the
    // loading picture, which starts at (140, 128). Black here rules the error picture out.
    EXPECT_EQ(Rgb(image.At(100, 120)), kBlack);

    // The timer has stopped: the browser put back stays where it is.
    popup->m_wndBrowser.MoveWindow(0, 0, 50, 50, TRUE);
    Backend().Advance(1000);
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 50, 50));
}

TEST_F(WindowBaseTest, ServiceErrorPageSwitchesToTheErrorSkin) {
    auto popup = OpenPopup(u"coupon");
    ASSERT_EQ(WindowRect(*popup).Size(), ui::CSize(380, 320));
    popup->m_wndBrowser.Navigate(kErrorPage);
    Backend().RunPending();
    EXPECT_EQ(popup->GetPicPrefix(), u"error");
    EXPECT_EQ(WindowRect(*popup).Size(), ui::CSize(360, 260));
    // This switch centres the window again, unlike a plain SwitchSkin call, which keeps the top
    // left corner. Left at its old corner, the smaller window would be off centre by 10 and 30
    // pixels.
    ExpectCentredOverMain(*popup);
    // Shown at once in the error skin.
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 360, 260));
    EXPECT_FALSE(popup->m_btnErrorOk.IsWindowVisible());
    EXPECT_TRUE(Backend().MessageBoxes().empty());
}

TEST_F(WindowBaseTest, ErrorPageAtTheLastNewWindowUrlKeepsItsSkin) {
    // Set before the page completes, because the URL is compared then. The fixture clears it for
    // every test.
    g_strLastNewWindowUrl = kErrorPage;
    auto popup = OpenPopup(u"coupon");
    popup->m_wndBrowser.Navigate(kErrorPage);
    Backend().RunPending();
    EXPECT_EQ(popup->GetPicPrefix(), u"coupon");
    EXPECT_EQ(WindowRect(*popup).Size(), ui::CSize(380, 320));
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 380, 320));
}

TEST_F(WindowBaseTest, ErrorPatternIsMatchedByNameAndCase) {
    // Only the entry named "error" marks the error page; the pattern is case-sensitive.
    host.SetPatterns({{u"coupon", u"/error.html"}, {u"error", u"/ERROR.html"}});
    auto popup = OpenPopup(u"coupon");
    popup->m_wndBrowser.Navigate(kErrorPage);
    Backend().RunPending();
    EXPECT_EQ(popup->GetPicPrefix(), u"coupon");
    // The error skin would have made this 360 x 260.
    EXPECT_EQ(WindowRect(*popup).Size(), ui::CSize(380, 320));
}

TEST_F(WindowBaseTest, ClosingPostsWhichWindowClosedAndHidesTheMaskOnlyForPagePopups) {
    enum class Way { ErrorButton, PageClose, SystemClose, AltF4 };
    struct Case {
        const char16_t* prefix;
        // The WPARAM of WM_HTMLWND_CLOSED, by which the main window learns which popup has closed:
        // 1 for "getTicket", 2 for "clientVersion" and 0 for the other prefixes tried here.
        ui::WPARAM expected;
        bool hidesMask;
    };
    const Case cases[] = {{u"getTicket", 1, false},
                          {u"clientVersion", 2, false},
                          {u"abc", 0, true},
                          {u"coupon", 0, true}};
    for (const Case& c : cases) {
        for (Way way : {Way::ErrorButton, Way::PageClose, Way::SystemClose, Way::AltF4}) {
            SCOPED_TRACE(testing::Message()
                         << Utf16ToUtf8(c.prefix) << " way " << static_cast<int>(way));
            // The records and the mask are shared by all sixteen rounds, so each round empties the
            // first and shows the second again.
            main.closed.clear();
            main.closedLParams.clear();
            host.popupOpenCalls.clear();
            mask.ShowWindow(ui::SW_SHOW);
            auto popup = OpenPopup(c.prefix);
            switch (way) {
                case Way::ErrorButton:
                    // The button appears only in an error state, so a page that does not exist is
                    // loaded to bring it up.
                    popup->m_wndBrowser.Navigate(u"http://svc.test/missing");
                    Backend().RunPending();
                    ASSERT_TRUE(popup->m_btnErrorOk.IsWindowVisible());
                    Backend().Click(ScreenCentre(popup->m_btnErrorOk));
                    break;
                case Way::PageClose:
                    EXPECT_TRUE(Backend().RequestClose(ViewOf(*popup)));
                    break;
                case Way::SystemClose:
                    Backend().CloseFromDesktop(popup->m_hWnd);
                    break;
                case Way::AltF4:
                    // Alt+F4 goes to the foreground window, so the popup has to be that window
                    // first.
                    popup->SetForegroundWindow();
                    Backend().AltF4();
                    break;
            }
            // The closed message is posted, not sent, so the queue must run before the record is
            // read.
            Backend().RunPending();
            // The whole vector is compared, so a close that posted twice would fail as well.
            EXPECT_EQ(main.closed, std::vector<ui::WPARAM>{c.expected});
            EXPECT_EQ(main.closedLParams, std::vector<ui::LPARAM>{0});
            // Comparing with FALSE turns the BOOL into a bool that can be checked against
            // hidesMask.
            EXPECT_EQ(mask.IsWindowVisible() == FALSE, c.hidesMask);
            if (c.hidesMask)
                EXPECT_EQ(host.popupOpenCalls, std::vector<bool>{false});
            else
                EXPECT_TRUE(host.popupOpenCalls.empty());
            // The window goes out of sight until its owner deletes it.
            EXPECT_FALSE(popup->IsWindowVisible());
        }
    }
}

TEST_F(WindowBaseTest, EscapeAndEnterCloseOnlyThroughTheFocusedButton) {
    auto popup = OpenPopup(u"coupon");
    popup->m_wndBrowser.Navigate(u"http://svc.test/missing");
    Backend().RunPending();
    popup->SetForegroundWindow();
    ASSERT_EQ(ui::CWnd::GetForegroundWindow(), popup.get());
    popup->SetFocus();
    Backend().KeyPress(ui::VK_ESCAPE);
    Backend().KeyPress(ui::VK_RETURN);
    Backend().RunPending();
    EXPECT_TRUE(main.closed.empty());
    EXPECT_TRUE(popup->IsWindowVisible());
    EXPECT_TRUE(mask.m_hWnd != 0);
    // Escape on the focused error button still closes nothing; Return presses it, as a click.
    popup->m_btnErrorOk.SetFocus();
    Backend().KeyPress(ui::VK_ESCAPE);
    Backend().RunPending();
    EXPECT_TRUE(main.closed.empty());
    Backend().KeyPress(ui::VK_RETURN);
    Backend().RunPending();
    EXPECT_FALSE(main.closed.empty()) << "the focused button's press is the user's answer";
}

TEST_F(WindowBaseTest, MissingSkinIsReportedAndTheWindowStillGetsItsBrowser) {
    auto popup = OpenPopup(u"nosuch");
    // Exactly one box, raised while the window was being created. Creation still succeeds, as
    // OpenPopup expects.
    ASSERT_EQ(Backend().MessageBoxes().size(), 1u);
    const auto& box = Backend().MessageBoxes()[0];
    EXPECT_EQ(box.text, u"加载配置文件失败");
    EXPECT_EQ(box.caption, u"Pinvo");
    EXPECT_EQ(box.type & ui::MB_TYPEMASK, ui::MB_OK);
    ASSERT_NE(popup->m_hWnd, 0u);
    EXPECT_NE(popup->GetExStyle() & ui::WS_EX_LAYERED, 0u);
    ASSERT_NE(ViewOf(*popup), nullptr);
    EXPECT_FALSE(ViewOf(*popup)->ScrollBars());
}

TEST_F(WindowBaseTest, UnreadableStatusPictureLeavesPlainBlack) {
    // Only the bitmap goes; its entry in theme.xml stays. The picture is thus found in the theme
    // but cannot be loaded, and unlike a missing skin this is not reported.
    std::filesystem::remove(SkinFile("small_loading.bmp"));
    auto popup = OpenPopup(u"getTicket");
    EXPECT_TRUE(Backend().MessageBoxes().empty());
    const ui::Image image = Render(*popup);
    EXPECT_EQ(Rgb(image.At(210, 160)), kBlack);
    // Opaque black: the failed picture must not leave a transparent hole in the middle of the
    // window.
    EXPECT_EQ(Alpha(image.At(210, 160)), 255);
}

TEST_F(WindowBaseTest, SwitchSkinResizesInPlaceAndShowsThePage) {
    auto popup = OpenPopup(u"coupon");
    // Moved away from the centre first, so that a switch which centred the window again would be
    // noticed.
    popup->SetWindowPos(ui::HWND_TOP, 100, 80, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER);
    EXPECT_EQ(popup->SwitchSkin(u"shop"), 0);
    // The corner stays at (100, 80) and the shop skin's size is added: 100 + 460 = 560 and 80 +
    // 360 = 440.
    EXPECT_EQ(WindowRect(*popup), CRect(100, 80, 560, 440));
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 460, 360));
    EXPECT_EQ(popup->GetPicPrefix(), u"shop");

    // A skin that is not in the theme: the prefix changes, nothing else.
    EXPECT_EQ(popup->SwitchSkin(u"nosuch"), kResultSkinMissing);
    EXPECT_EQ(popup->GetPicPrefix(), u"nosuch");
    EXPECT_EQ(WindowRect(*popup), CRect(100, 80, 560, 440));
    // Creating a window with a missing skin shows a message box; switching to one reports it
    // through the return value alone.
    EXPECT_TRUE(Backend().MessageBoxes().empty());
}

TEST_F(WindowBaseTest, PressOnTheSurfaceMovesTheWindow) {
    auto popup = OpenPopup(u"coupon");
    const CRect before = WindowRect(*popup);
    // The browser is still collapsed, so this point near the corner belongs to the popup's own
    // surface and the press reaches the popup.
    const ui::CPoint from = ui::headless::HeadlessBackend::ScreenPoint(*popup, {10, 10});
    Backend().Drag(from, {from.x + 30, from.y + 25});
    EXPECT_EQ(WindowRect(*popup).TopLeft(), ui::CPoint(before.left + 30, before.top + 25));
}

}  // namespace
}  // namespace skinwnd
