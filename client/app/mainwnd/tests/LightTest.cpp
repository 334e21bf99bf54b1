// The light state: hidden in the tray past [Configure] LightDelay, the main window lets go of
// its page and brings it back, behind the loading picture, when it is shown again.
#include <gtest/gtest.h>

#include "client/app/mainwnd/MainWndIds.h"
#include "client/app/mainwnd/tests/MainWndFixture.h"
#include "client/skin/PopupDlg.h"
#include "client/skin/WindowBase.h"

using namespace mainwndtest;
using namespace mainwnd;
using ui::headless::HeadlessBackend;

namespace {

constexpr int kLightDelayS = 60;
const std::u16string kSecondPage = u"http://svc.test/deals.html?page=2";

class MainWndLight : public MainWndTest {
protected:
    void SetUp() override {
        MainWndTest::SetUp();
        Configure(kLightDelayS);
    }
    void Configure(int lightDelay, int updateDelay = 300) {
        WriteFile("prog/Configure.ini",
                  "[Configure]\nTime=" + std::to_string(updateDelay) +
                      "\nAutoRunDefault=1\nLightDelay=" + std::to_string(lightDelay) + "\n");
    }
    // The index page shown, then the user's own page of the service in the main window.
    void ShowSecondPage(ui::headless::Page second = MakePage(u"Deals")) {
        ui.backend.AddPage(kSecondPage, std::move(second));
        CreateWithPage();
        dlg->GetBrowser().Navigate(kSecondPage);
        ui.backend.RunPending();
        ASSERT_TRUE(dlg->IsPageShown());
    }
    bool Visible() const { return (dlg->GetStyle() & ui::WS_VISIBLE) != 0; }
    void HideToTray() {
        dlg->SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
        ui.backend.RunPending();
        ASSERT_FALSE(Visible());
    }
    void TrayClick() {
        ui.backend.TrayMouse(dlg->m_hWnd, kTrayIconId, ui::WM_LBUTTONUP);
        ui.backend.RunPending();
    }
    // The picture under the loading picture's drawing rectangle.
    ui::COLORREF LoadingPixel() {
        const ui::CRect area = dlg->GetLoadingDrawRect();
        return Pixel(Render(), area.left + 4, area.top + 4);
    }
};

TEST_F(MainWndLight, PastTheDelayThePageGoesAndComesBackAtItsAddressBehindTheLoadingPicture) {
    ShowSecondPage();
    HideToTray();
    ui.backend.Advance(kLightDelayS * 1000 - 100);
    EXPECT_FALSE(dlg->IsLight()) << "light before the delay";
    ui.backend.Advance(200);
    ASSERT_TRUE(dlg->IsLight());
    EXPECT_TRUE(MainView()->IsReleased());
    const size_t loadsBefore = MainView()->Navigations().size();

    // Shown again (the tray's click, before the load has run), the window is loading: the
    // browser out of sight over the loading picture, and one load of the address it showed.
    dlg->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_LBUTTONUP);
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(dlg->IsLight());
    EXPECT_FALSE(dlg->IsPageShown());
    EXPECT_FALSE(dlg->IsPageError());
    EXPECT_TRUE(ChildRect(IDC_EXPLORER_MAIN).IsRectEmpty());
    ASSERT_EQ(MainView()->Navigations().size(), loadsBefore + 1);
    EXPECT_EQ(MainView()->Navigations().back(), kSecondPage);

    // The page completes: shown where it was, and the loading animation stops.
    ui.backend.RunPending();
    EXPECT_TRUE(dlg->IsPageShown());
    EXPECT_EQ(MainView()->GetLocationURL(), kSecondPage);
    EXPECT_EQ(ChildRect(IDC_EXPLORER_MAIN), dlg->GetBrowserRect());
    const bool frame = dlg->GetLoadingFrame();
    ui.backend.Advance(1000);
    EXPECT_EQ(dlg->GetLoadingFrame(), frame);

    // Hidden again, the delay starts again.
    HideToTray();
    ui.backend.Advance(kLightDelayS * 1000 + 100);
    EXPECT_TRUE(dlg->IsLight());
}

// What keeps the page: the page itself, a window shown again in time, the setting, a popup of
// the same page engine.
TEST_F(MainWndLight, ThePageStaysWhenItAsksOrTheWindowShowsInTimeOrTheSettingIsOff) {
    {
        SCOPED_TRACE("the page asks before it is left");
        ui::headless::Page form = MakePage(u"Form");
        form.asksToStay = true;
        ShowSecondPage(form);
        HideToTray();
        ui.backend.Advance(3 * kLightDelayS * 1000);
        EXPECT_FALSE(dlg->IsLight());
        dlg->WaitForProbe();
        dlg.reset();
    }
    {
        SCOPED_TRACE("shown again before the delay");
        ShowSecondPage();
        HideToTray();
        ui.backend.Advance(kLightDelayS * 1000 / 2);
        TrayClick();
        ui.backend.Advance(2 * kLightDelayS * 1000);
        EXPECT_FALSE(dlg->IsLight());
        EXPECT_TRUE(dlg->IsPageShown());
        dlg->WaitForProbe();
        dlg.reset();
    }
    {
        SCOPED_TRACE("LightDelay=0");
        Configure(0);
        ShowSecondPage();
        HideToTray();
        ui.backend.Advance(3600 * 1000);
        EXPECT_FALSE(dlg->IsLight());
        dlg->WaitForProbe();
        dlg.reset();
    }
}

// A popup hidden with the window goes light with it and comes back with it; one still on
// screen keeps the engine.
TEST_F(MainWndLight, APopupHiddenWithTheWindowGoesLightWithItAndOneOnScreenKeepsTheEngine) {
    const std::u16string coupon = u"http://svc.test/coupon/1.html";
    ui.backend.AddPage(coupon, MakePage(u"Coupon"));
    ShowSecondPage();
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), coupon),
              HeadlessBackend::NewWindowOutcome::Delivered);
    ui.backend.RunPending();
    CPopupDlg* popup = dlg->GetNewWindowWnd();
    ASSERT_NE(popup, nullptr);
    ui::headless::HeadlessWebView* popupView = ui.backend.ViewOf(popup->m_wndBrowser);
    ASSERT_NE(popupView, nullptr);

    // On screen (the window manager left it there): nothing goes.
    HideToTray();
    popup->ShowWindow(ui::SW_SHOW);
    ui.backend.Advance(kLightDelayS * 1000 + 100);
    EXPECT_FALSE(dlg->IsLight());
    EXPECT_FALSE(popupView->IsReleased());

    // Hidden with the window: both go, and both come back at their addresses.
    TrayClick();
    HideToTray();
    popup->ShowWindow(ui::SW_HIDE);
    ui.backend.Advance(kLightDelayS * 1000 + 100);
    EXPECT_TRUE(dlg->IsLight());
    EXPECT_TRUE(popupView->IsReleased());
    const size_t popupLoads = popupView->Navigations().size();
    TrayClick();
    EXPECT_FALSE(popupView->IsReleased());
    ASSERT_EQ(popupView->Navigations().size(), popupLoads + 1);
    EXPECT_EQ(popupView->Navigations().back(), coupon);
    EXPECT_TRUE(dlg->IsPageShown());
    EXPECT_EQ(dlg->GetNewWindowWnd(), popup);
}

TEST_F(MainWndLight, AFailedPageStaysFailedAndItsRetryLoadsTheIndexAgain) {
    ui.backend.AddPage(kIndex, MakePage(u"down", 503));
    ASSERT_TRUE(CreateWindow());
    ui.backend.RunPending();
    ASSERT_TRUE(dlg->IsPageError());
    HideToTray();
    ui.backend.Advance(kLightDelayS * 1000 + 100);
    ASSERT_TRUE(dlg->IsLight());
    TrayClick();
    EXPECT_TRUE(dlg->IsPageError());
    EXPECT_EQ(LoadingPixel(), kOfflineColour);
    EXPECT_TRUE(ChildVisible(IDC_BTN_ONLINE));

    ui.backend.AddPage(kIndex, MakePage(u"Pinvo"));
    dlg->SendMessage(ui::WM_COMMAND, IDC_BTN_ONLINE, 0);
    ui.backend.Advance(10);
    ui.backend.RunPending();
    EXPECT_FALSE(dlg->IsLight());
    EXPECT_TRUE(dlg->IsPageShown());
    EXPECT_EQ(MainView()->Navigations().back(), kIndex);
}

// The engine is the window's, not the page's: the update step runs on time while light.
TEST_F(MainWndLight, TheUpdateStepRunsWhileLight) {
    Configure(kLightDelayS, 2 * kLightDelayS);
    ShowSecondPage();
    HideToTray();
    ui.backend.Advance(kLightDelayS * 1000 + 100);
    ASSERT_TRUE(dlg->IsLight());
    EXPECT_EQ(log->starts, 0);
    ui.backend.Advance(kLightDelayS * 1000);
    EXPECT_EQ(log->starts, 1);
    EXPECT_TRUE(dlg->IsLight());
}

}  // namespace
